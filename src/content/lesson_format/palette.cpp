#include "content/lesson_format/palette.h"

#include <algorithm>

#include "content/lesson_format/words.h"

namespace pictutor {

palette_values decode_palette(std::string_view bytes, const palette_values& previous) {
    palette_values out = previous;
    const std::size_t whole = std::min(bytes.size(), palette_bytes) / 2;
    for (std::size_t i = 0; i < whole; ++i)
        out[i] = read_le16(reinterpret_cast<const unsigned char*>(bytes.data()) + 2 * i);
    return out;
}

std::string encode_palette(const palette_values& palette) {
    std::string out;
    for (std::int16_t v : palette) append_le16(out, v);
    return out;
}

colour_roles choose_colour_roles(const palette_values& palette) {
    colour_roles r;
    r.shown = palette;
    // Strict, signed comparisons: the lowest index holding the extreme wins, but 15 stays the
    // light colour while it holds the largest value.
    for (std::int16_t i = 0; i < 16; ++i) {
        if (palette[static_cast<std::size_t>(i)] > palette[static_cast<std::size_t>(r.white)]) r.white = i;
        if (palette[static_cast<std::size_t>(i)] < palette[static_cast<std::size_t>(r.black)]) r.black = i;
    }
    if (palette[static_cast<std::size_t>(r.white)] < 63) {
        r.light_raised = true;
        r.shown[15] = 63;
        r.white = 15;
        // Entry 15 was the darkest and is now the light colour: the dark role goes to the
        // darkest of the others, or light and dark drawing would be the same colour.
        if (r.black == 15) {
            r.black = 0;
            for (std::int16_t i = 1; i < 15; ++i)
                if (palette[static_cast<std::size_t>(i)] < palette[static_cast<std::size_t>(r.black)]) r.black = i;
        }
    }
    if (r.shown[static_cast<std::size_t>(r.black)] > 0) {
        r.dark_lowered = true;
        r.shown[static_cast<std::size_t>(r.black)] = 0;
    }
    return r;
}

}  // namespace pictutor
