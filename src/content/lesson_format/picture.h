// Pictures of the .pic file: the bitmap of the 321 x 201 picture area in the EGA driver's
// layout (two words width-1 and height-1; per row, four plane rows of intensity, red, green,
// blue, leftmost pixel in the top bit; one trailing word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pictutor {

constexpr int picture_width = 321;   // x 0 to 320
constexpr int picture_height = 201;  // y 0 to 200
// Bytes of a bitmap of that size, as imagesize(0, 0, 320, 200) gives them.
constexpr std::size_t bitmap_bytes(int width, int height) {
    return 4 + 4 * static_cast<std::size_t>((width + 7) / 8) * static_cast<std::size_t>(height) + 2;
}
constexpr std::size_t picture_bytes = bitmap_bytes(picture_width, picture_height);
static_assert(picture_bytes == 32970);

// Palette indices 0-15, row by row from the top left.
struct bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;  // width * height
};

// The bitmap the bytes hold: nothing when they are shorter than its extent words claim (the
// trailing word is not needed).
std::optional<bitmap> decode_bitmap(std::string_view bytes);
std::string encode_bitmap(const bitmap& image);

// What the picture load draws from a .pic file: its first picture_bytes bytes, colour 0 where
// data is missing, the picture area's extent when the file is too short to have its own.
// Nothing when its extent words claim more than that (the load then draws nothing).
std::optional<bitmap> picture_as_loaded(std::string_view pic_bytes);

}  // namespace pictutor
