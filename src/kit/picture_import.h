// An author's picture as a lesson picture: fitted to the picture area, put into 16 EGA colours,
// ready to be written as STEM.pic and STEM.pal.
#pragma once

#include <optional>

#include "content/lesson_format/palette.h"
#include "content/lesson_format/picture.h"
#include "kit/image_io.h"
#include "kit/quantize.h"
#include "kit/resample.h"

namespace kit {

struct import_options {
    fit_mode fit = fit_mode::crop;
    // A fixed palette (values 0-63), or nothing to choose one for the picture.
    std::optional<pictutor::palette_values> palette;
    bool dither = true;
};

struct imported_picture {
    pictutor::bitmap picture;         // 321 x 201 palette indices
    pictutor::palette_values palette; // what STEM.pal holds: the program shows it unchanged
    shown_colours colours{};          // the colours the picture was drawn in
    error_figures error;
};

// The picture is drawn in the colours the program shows for the palette (its colour roles
// applied), and the palette written is those colours, so that loading it changes nothing.
imported_picture import_picture(const rgb_image& source, const import_options& options);

// The colours the program shows for a palette that is loaded: its colour roles applied, each
// value as the EGA's palette register keeps it.
shown_colours colours_shown(const pictutor::palette_values& palette);

}  // namespace kit
