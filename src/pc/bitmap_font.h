// PC bitmap fonts (PSF1 files of 256 glyphs, 8 pixels wide), as the BIOS and the graphics library draw them.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pc {

// A font file that is missing, short or not PSF1: the message names the file and the fault.
struct font_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class bitmap_font {
public:
    // Reads a PSF1 file, gzip-compressed or plain. Throws font_error. Desktop builds only (zlib);
    // the browser's build has the packed fonts.
    static bitmap_font load_psf(const std::string& path, int expected_height);
    // From raw glyph rows: 256 glyphs of `height` bytes each (tests).
    static bitmap_font from_rows(int height, std::vector<std::uint8_t> rows);

    int height() const { return height_; }
    // Row `y` of glyph `code`; bit 7 is the leftmost pixel.
    std::uint8_t row(std::uint8_t code, int y) const {
        return rows_[static_cast<std::size_t>(code) * static_cast<std::size_t>(height_) + static_cast<std::size_t>(y)];
    }

private:
    int height_ = 0;
    std::vector<std::uint8_t> rows_;
};

}  // namespace pc
