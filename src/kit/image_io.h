// Pictures an author brings: PNG and JPEG files read into 8-bit sRGB pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // R, G, B bytes, row by row from the top left
};

// The largest picture read: in pixels (width times height), and on either side.
constexpr std::int64_t largest_image_pixels = std::int64_t{1} << 26;
constexpr std::int64_t longest_image_side = 65535;

// What reading a picture gives: the pixels, or a message that says why not. A JPEG that
// decodes despite damage comes with a warning.
struct image_read {
    bool ok = false;
    std::string error;
    std::string warning;
};

// PNG or JPEG, told apart by their first bytes (not the file name). Transparent parts of a
// PNG are laid on black.
image_read decode_image(std::string_view bytes, rgb_image& out);
image_read read_image(const std::filesystem::path& path, rgb_image& out);

}  // namespace kit
