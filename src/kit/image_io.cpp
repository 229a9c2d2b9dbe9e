#include "kit/image_io.h"

// libjpeg's header needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "kit/lesson_text.h"

namespace kit {

namespace {

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::string size_text(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

bool too_large(std::int64_t width, std::int64_t height, image_read& result) {
    if (width > longest_image_side || height > longest_image_side)
        result.error = "the picture is " + size_text(width, height) + " pixels: import reads no side longer than " +
                       std::to_string(longest_image_side);
    else if (width * height > largest_image_pixels)
        result.error = "the picture is " + size_text(width, height) + " pixels, more than the " +
                       std::to_string(largest_image_pixels >> 20) + " megapixels import reads";
    return !result.error.empty();
}

image_read decode_png(std::string_view bytes, rgb_image& out) {
    image_read result;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        result.error = std::string("not a readable PNG: ") + image.message;
        png_image_free(&image);
        return result;
    }
    if (too_large(image.width, image.height, result)) {
        png_image_free(&image);
        return result;
    }
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // Black under transparent parts: composition goes onto what the buffer holds.
    out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        result.error = std::string("a damaged or truncated PNG: ") + image.message;
        png_image_free(&image);
        out = {};
        return result;
    }
    result.ok = true;
    return result;
}

struct jpeg_failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];
    bool ended_early;
};

[[noreturn]] void on_jpeg_error(j_common_ptr info) {
    auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
    (*info->err->format_message)(info, failure->message);
    std::longjmp(failure->jump, 1);
}

void on_jpeg_message(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
    if (info->err->msg_code == JWRN_JPEG_EOF) failure->ended_early = true;
    if (failure->warning[0] == '\0') (*info->err->format_message)(info, failure->warning);
}

// Decodes into `rows` (3 or 4 bytes a pixel, as the colour space gives); no C++ object lives
// between setjmp and the library's calls.
bool run_jpeg(std::string_view bytes, jpeg_failure& failure, std::vector<std::uint8_t>& rows, int& width,
              int& height, int& components, bool& inverted, image_read& result) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = on_jpeg_error;
    failure.manager.emit_message = on_jpeg_message;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (too_large(info.image_width, info.image_height, result)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    inverted = cmyk && info.saw_Adobe_marker;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    components = info.output_components;
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    rows.resize(stride * static_cast<std::size_t>(height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rows.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

image_read decode_jpeg(std::string_view bytes, rgb_image& out) {
    image_read result;
    jpeg_failure failure;
    std::memset(&failure, 0, sizeof failure);
    std::vector<std::uint8_t> rows;
    int width = 0, height = 0, components = 0;
    bool inverted = false;
    if (!run_jpeg(bytes, failure, rows, width, height, components, inverted, result)) {
        if (result.error.empty()) result.error = std::string("not a readable JPEG: ") + failure.message;
        return result;
    }
    if (failure.ended_early) {
        result.error = std::string("a truncated JPEG: ") + failure.warning;
        return result;
    }
    if (failure.warning[0] != '\0') result.warning = std::string("a damaged JPEG, read as far as it goes: ") + failure.warning;
    out.width = width;
    out.height = height;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (components == 3) {
        out.pixels = std::move(rows);
    } else {
        // CMYK as Adobe writes it (inverted when its marker says so): each channel is
        // (255 - C) * (255 - K) / 255 of white.
        out.pixels.resize(count * 3);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = rows.data() + 4 * i;
            const int k = inverted ? p[3] : 255 - p[3];
            for (int c = 0; c < 3; ++c) {
                const int ink = inverted ? p[c] : 255 - p[c];
                out.pixels[3 * i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((ink * k + 127) / 255);
            }
        }
    }
    result.ok = true;
    return result;
}

}  // namespace

image_read decode_image(std::string_view bytes, rgb_image& out) {
    out = {};
    if (bytes.size() >= sizeof png_signature && std::memcmp(bytes.data(), png_signature, sizeof png_signature) == 0)
        return decode_png(bytes, out);
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8 &&
        static_cast<unsigned char>(bytes[2]) == 0xFF)
        return decode_jpeg(bytes, out);
    image_read result;
    result.error = bytes.empty() ? "an empty file, not a picture" : "neither a PNG nor a JPEG picture";
    return result;
}

image_read read_image(const std::filesystem::path& path, rgb_image& out) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        image_read result;
        result.error = "a folder, not a picture";
        return result;
    }
    std::string bytes;
    if (!read_whole_file(path, bytes)) {
        image_read result;
        result.error = std::filesystem::exists(path, ec) ? "cannot be read" : "no such file";
        return result;
    }
    return decode_image(bytes, out);
}

}  // namespace kit
