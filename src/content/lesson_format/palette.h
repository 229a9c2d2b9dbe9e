// Palettes of the .pal file, and the colour roles a palette gives the drawing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pictutor {

// Sixteen signed 16-bit little-endian values; entry i is the EGA colour (0-63) index i shows.
using palette_values = std::array<std::int16_t, 16>;
constexpr std::size_t palette_bytes = 32;

// The EGA's own palette after a mode set.
constexpr palette_values ega_default_palette = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// The palette as the program reads a .pal file: every whole entry the file holds replaces that
// of `previous` (the palette shown before); a short file leaves the rest, bytes past 32 and an
// odd last byte are ignored.
palette_values decode_palette(std::string_view bytes, const palette_values& previous);
std::string encode_palette(const palette_values& palette);

// Which indices draw the light, dark and accent colours, and how the palette is adjusted for
// them: entry 15 becomes 63 when nothing reaches 63, and the darkest entry becomes 0 when it
// is above 0.
struct colour_roles {
    std::int16_t white = 15;
    std::int16_t black = 0;
    std::int16_t middle = 13;
    bool light_raised = false;   // entry 15 set to 63 and made the light colour
    bool dark_lowered = false;   // entry `black` shown as 0
    palette_values shown{};      // the colours on the screen, after both adjustments
};
colour_roles choose_colour_roles(const palette_values& palette);

}  // namespace pictutor
