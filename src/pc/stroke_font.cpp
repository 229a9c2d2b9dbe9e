// The stroked font from its glyphs, and its size table.
#include "pc/stroke_font.h"

#include <algorithm>
#include <utility>

namespace pc {

stroke_font stroke_font::from_glyphs(std::array<stroke_glyph, 256> glyphs) {
    stroke_font font;
    font.glyphs_ = std::move(glyphs);
    return font;
}

stroke_scale stroke_size_scale(int size) {
    static constexpr stroke_scale table[10] = {{3, 5}, {2, 3}, {3, 4}, {1, 1}, {4, 3},
                                               {5, 3}, {2, 1}, {5, 2}, {3, 1}, {4, 1}};
    // Keeps the index within 0 to 9: size 0 is treated as 1 (3/5), size 12 as 10 (4/1).
    const int clamped = std::clamp(size, 1, 10);
    return table[clamped - 1];
}

int stroke_text_height(int size) {
    const stroke_scale s = stroke_size_scale(size);
    // Multiplying first keeps the fraction in integer arithmetic: size 1 gives 93 / 5 = 18, size 5
    // gives 124 / 3 = 41.
    return 31 * s.num / s.den;
}

}  // namespace pc
