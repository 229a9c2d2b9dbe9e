// Bitmap fonts from their glyph rows, however the rows were read.
#include "pc/bitmap_font.h"

#include <string>
#include <utility>

namespace pc {

namespace {
constexpr int glyph_count = 256;
}  // namespace

bitmap_font bitmap_font::from_rows(int height, std::vector<std::uint8_t> rows) {
    if (height < 1 || rows.size() != static_cast<std::size_t>(glyph_count) * static_cast<std::size_t>(height)) {
        throw font_error("glyph table must hold 256 glyphs of " + std::to_string(height) + " rows");
    }
    bitmap_font font;
    font.height_ = height;
    font.rows_ = std::move(rows);
    return font;
}

}  // namespace pc
