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

// The largest picture read: in pixels (width times height), and on either side. 64 Mi pixels
// holds the full-resolution photographs of today's cameras and phones (61 and 50 megapixels);
// decoded, such a picture takes up to 256 MB (4 bytes a pixel), and it is refused from its
// header, before any of that is taken.
constexpr std::int64_t largest_image_pixels = std::int64_t{1} << 26;
constexpr std::int64_t longest_image_side = 65535;
// The largest file read: a JPEG of 64 Mi pixels at the highest quality stays well below it.
constexpr std::uint64_t largest_image_file_bytes = std::uint64_t{256} << 20;
// A progressive JPEG's scans: encoders write about ten, each scan costs a pass over the whole
// picture's coefficients, and a file repeating scans thousands of times would take minutes.
constexpr int largest_jpeg_scans = 100;

// What reading a picture gives: the pixels, or a message that says why not. A JPEG that
// decodes despite damage comes with a warning.
struct image_read {
    bool ok = false;
    std::string error;
    std::string warning;
    int orientation = 1;        // the EXIF orientation applied (1: none, 6: turned a quarter right, ...)
    bool had_transparency = false;  // transparent parts were laid on white
};

// PNG or JPEG, told apart by their first bytes (not the file name), with every bound above
// applied, turned upright as its EXIF orientation says (a JPEG's APP1, a PNG's eXIf).
// Transparent parts of a PNG are laid on white, as a picture with them is seen on a page.
image_read decode_image(std::string_view bytes, rgb_image& out);
// The same from a file: a regular file only, refused at once beyond largest_image_file_bytes.
image_read read_image(const std::filesystem::path& path, rgb_image& out);

// The orientation (1-8) an EXIF block gives ("Exif\0\0" and TIFF data, as in a JPEG's APP1,
// or the TIFF data alone, as in a PNG's eXIf chunk); 1 when it gives none or is damaged.
int exif_orientation(std::string_view exif);

}  // namespace kit
