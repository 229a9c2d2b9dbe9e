// Sixteen of the EGA's 64 colours for a picture, and the picture in them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "content/lesson_format/palette.h"
#include "kit/colour_space.h"
#include "kit/resample.h"

namespace kit {

// 16 EGA colour values (0-63), as the screen shows them.
using shown_colours = std::array<std::uint8_t, 16>;

// The palette that fits `picture` (its pixels' CIELAB values in `labs`) best when dithered.
// The program always shows its darkest entry as 0 and some entry as 63, so these two are in
// it: entry 0 holds 0 (the dark colour), entry 15 holds 63 (the light colour). The 14 others
// are added greedily, each the one that lowers most the cost of drawing the picture's colours
// as dithers of two palette colours (the distance to their mix plus the pattern's noise, in
// CIELAB). Entry 13, the program's accent (the answers panel behind black text, the outline of
// a chosen box, the help frame on white), gets the chosen colour farthest from both black and
// white; the rest go up in lightness. A picture drawn in at most 16 EGA colours, black and
// white among them or not, gets exactly its own colours.
pictutor::palette_values choose_palette(const linear_picture& picture, const std::vector<lab>& labs);

// A palette index for each pixel: the nearest colour in CIELAB, with Floyd-Steinberg error
// diffusion in linear light (serpentine, 92% of each error passed on) when `dither`.
std::vector<std::uint8_t> map_to_palette(const linear_picture& picture, const std::vector<lab>& labs,
                                         const shown_colours& colours, bool dither);

struct colour_error {
    double mean = 0;
    double worst = 0;
};
struct error_figures {
    colour_error pixel;     // CIELAB delta E (CIE76) of each pixel drawn against the picture
    colour_error smoothed;  // the same after a 3 x 3 box blur of both, as dithering is seen
};
error_figures measure_error(const linear_picture& picture, const std::vector<lab>& labs,
                            const std::vector<std::uint8_t>& indices, const shown_colours& colours);

}  // namespace kit
