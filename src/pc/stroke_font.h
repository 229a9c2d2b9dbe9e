// The triplex stroked font, built from a Hershey font file and scaled to the graphics library's sizes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/bitmap_font.h"

namespace pc {

// One glyph: polylines in font units, x from the left edge, y up from the baseline.
struct stroke_glyph {
    int advance = 0;
    std::vector<std::vector<std::array<int, 2>>> strokes;
    friend bool operator==(const stroke_glyph&, const stroke_glyph&) = default;
};

class stroke_font {
public:
    // Loads a .jhf Hershey font file. Throws font_error naming the file. Desktop builds only
    // (libhersheyfont); the browser's build has the packed fonts.
    static stroke_font load_jhf(const std::string& path);
    static stroke_font from_glyphs(std::array<stroke_glyph, 256> glyphs);

    const stroke_glyph& glyph(std::uint8_t code) const { return glyphs_[code]; }

    // Font units from the top of the cell (cap line) to the baseline, and below it.
    static constexpr int cap_units = 21;
    static constexpr int descent_units = 7;

private:
    std::array<stroke_glyph, 256> glyphs_{};
};

// The graphics library's stroked sizes 1 to 10 scale its 31-unit cell by these fractions.
struct stroke_scale {
    int num, den;
};
stroke_scale stroke_size_scale(int size);
// Text height in pixels of the stroked font at `size`: 31 units scaled, rounded down.
int stroke_text_height(int size);

}  // namespace pc
