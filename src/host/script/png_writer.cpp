/*
 * Turns 0x00RRGGBB pixels into an 8-bit RGB PNG in memory and, for write_png, puts those bytes in
 * a file. The pixels are first repacked to three bytes each and then handed to libpng. write_png
 * opens its target only after the encoding has succeeded, so a failed encoding leaves an existing
 * file as it was.
 */
#include "host/script/png_writer.h"

#include <png.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace host {

namespace {

std::vector<std::uint8_t> rgb_bytes(int width, int height, const std::uint32_t* pixels) {
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> rgb(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        // The shifts drop the top byte and give red, green, blue on a machine of any byte order:
        // 0x00123456 becomes 12 34 56.
        rgb[3 * i] = static_cast<std::uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(pixels[i]);
    }
    return rgb;
}

}  // namespace

bool encode_png(int width, int height, const std::uint32_t* pixels, std::string& png, std::string& error) {
    assert(width > 0 && height > 0 && pixels != nullptr);
    const std::vector<std::uint8_t> rgb = rgb_bytes(width, height, pixels);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // Room for the largest PNG these pixels can make, so that they are compressed once.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    png.resize(size);
    if (png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr) == 0) {
        error = std::string("cannot make the PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    // libpng has set `size` to the bytes really used, so this cuts off the unused rest of the
    // upper bound.
    png.resize(size);
    return true;
}

bool write_png(const std::filesystem::path& path, int width, int height, const std::uint32_t* pixels,
               std::string& error) {
    std::string png;
    if (!encode_png(width, height, pixels, png, error)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // Closing flushes the buffered bytes, so the one test after it covers a failed open, write or
    // flush.
    out.close();
    if (!out) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace host
