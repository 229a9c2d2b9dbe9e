/*
 * Turns the bytes of a PNG or JPEG into upright RGB pixels without transparency. decode_image
 * picks the decoder by the leading bytes, not by a file name, and afterwards turns the pixels as
 * the EXIF orientation asks; read_image puts the reading of a file in front of it. Picture
 * dimensions are tested as soon as the header is known, before the pixel buffer is allocated.
 * Decoding failures come back as text in the result. In the JPEG path they travel by longjmp to
 * run_jpeg, so whatever has to survive the jump belongs to its caller.
 */
#include "kit/image_io.h"

// libjpeg's header needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "kit/colour_space.h"
#include "kit/kit_files.h"

namespace kit {

namespace {

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::string size_text(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Whole bytes, big- or little-endian as the TIFF header says.
struct tiff_reader {
    std::string_view data;
    bool big_endian = false;
    // `at` is compared with the size before the subtraction, which is unsigned: at 12 in 10 bytes
    // would otherwise wrap round to a huge remainder. `v` is left alone on failure.
    bool read16(std::size_t at, unsigned& v) const {
        if (at > data.size() || data.size() - at < 2) return false;
        const auto b0 = static_cast<unsigned char>(data[at]), b1 = static_cast<unsigned char>(data[at + 1]);
        // Bytes 0x01 0x12 give 0x0112 big-endian and 0x1201 little-endian.
        v = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
        return true;
    }
    bool read32(std::size_t at, std::uint32_t& v) const {
        unsigned high = 0, low = 0;
        // Two 16-bit halves, where the byte order also decides which half comes first. The second
        // offset cannot overflow, as the first read has shown that at + 2 is within the data.
        if (!read16(at, big_endian ? high : low) || !read16(at + 2, big_endian ? low : high)) return false;
        v = std::uint32_t{high} << 16 | low;
        return true;
    }
};

// Returns true and sets the error when the picture is over a limit; `result.error` has to be empty
// on entry, since the answer is read from it. The 64-bit parameters keep the product from
// overflowing. The limit in the message is counted in units of 2^20 pixels.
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
    // libpng's simplified reader requires a zeroed struct with the version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Reads the header only; the pixels follow in png_image_finish_read, so the size can be
    // refused in between.
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        result.error = std::string("not a readable PNG: ") + image.message;
        png_image_free(&image);
        return result;
    }
    if (too_large(image.width, image.height, result)) {
        png_image_free(&image);
        return result;
    }
    // An alpha channel or a tRNS chunk: read with its alpha, to lay it on white.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Setting the format makes libpng convert what the file holds, such as grey, palette or 16-bit
    // samples, to 8-bit RGB or RGBA.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // PNG_IMAGE_SIZE goes by the format, so it has to come after the assignment above. The row
    // stride of 0 passed below means rows without padding, which the rest of the code counts on.
    std::vector<std::uint8_t> read(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, read.data(), 0, nullptr) == 0) {
        result.error = std::string("a damaged or truncated PNG: ") + image.message;
        png_image_free(&image);
        // Width and height were set already; clearing them keeps a failed read from leaving a size
        // without pixels.
        out = {};
        return result;
    }
    if (!alpha) {
        out.pixels = std::move(read);
    } else {
        // Mixed with white in linear light, as light from the two would mix.
        const std::size_t count = read.size() / 4;
        out.pixels.resize(count * 3);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = read.data() + 4 * i;
            const std::uint8_t a = p[3];
            // An alpha channel that is opaque throughout does not count as transparency. Opaque
            // pixels also keep their exact bytes below. Black at alpha 128 becomes 127 / 255 =
            // 0.498 in linear light, which is byte 187, where mixing the bytes themselves would
            // give 127.
            if (a != 255) result.had_transparency = true;
            for (std::size_t c = 0; c < 3; ++c)
                out.pixels[3 * i + c] =
                    a == 255 ? p[c] : linear_to_srgb((srgb_to_linear(p[c]) * a + (255.0f - a)) / 255.0f);
        }
    }
    result.ok = true;
    return result;
}

struct jpeg_failure {
    // Has to stay the first member: libjpeg hands back a pointer to the manager, and the callbacks
    // cast it to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // The first warning, empty as long as there is none.
    char warning[JMSG_LENGTH_MAX];
    bool ended_early;
    bool too_many_scans;
};

// The progress monitor knows the failure through the decompressor's error manager.
[[noreturn]] void stop_at_scan_limit(j_common_ptr info) {
    auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
    failure->too_many_scans = true;
    // Lands at the setjmp in run_jpeg, which destroys the decompressor and returns false.
    std::longjmp(failure->jump, 1);
}

void on_jpeg_progress(j_common_ptr info) {
    // Only a decompressor has the scan number read below, so the cast depends on this test.
    if (!info->is_decompressor) return;
    // The number of scans is not in the header, so it can be limited only while decoding runs.
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > largest_jpeg_scans) stop_at_scan_limit(info);
}

[[noreturn]] void on_jpeg_error(j_common_ptr info) {
    // libjpeg requires that this handler never return; its default one ends the process. The
    // message is formatted before the jump, while the decompressor still exists.
    auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
    (*info->err->format_message)(info, failure->message);
    std::longjmp(failure->jump, 1);
}

void on_jpeg_message(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    auto* failure = reinterpret_cast<jpeg_failure*>(info->err);
    // At a premature end libjpeg only warns and fills in the rest of the picture. The flag lets
    // decode_jpeg refuse such a file instead of accepting the filling.
    if (info->err->msg_code == JWRN_JPEG_EOF) failure->ended_early = true;
    // Later warnings do not overwrite the first.
    if (failure->warning[0] == '\0') (*info->err->format_message)(info, failure->warning);
}

// Decodes into `rows` (3 or 4 bytes a pixel, as the colour space gives); no C++ object lives
// between setjmp and the library's calls.
bool run_jpeg(std::string_view bytes, jpeg_failure& failure, std::vector<std::uint8_t>& rows, int& width,
              int& height, int& components, bool& inverted, int& orientation, image_read& result) {
    jpeg_decompress_struct info;
    // Zeroed so that jpeg_destroy_decompress finds no memory manager, and has nothing to release,
    // if creating the decompressor fails.
    std::memset(&info, 0, sizeof info);
    jpeg_progress_mgr progress;
    std::memset(&progress, 0, sizeof progress);
    progress.progress_monitor = on_jpeg_progress;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = on_jpeg_error;
    failure.manager.emit_message = on_jpeg_message;
    // Set before the first library call that can fail, as on_jpeg_error jumps here. The same
    // `info` is still in scope at that point, so its memory can be released.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // Set after the creation, which clears the struct except for a few fields such as `err`.
    info.progress = &progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    // Has to come before jpeg_read_header, or the APP1 markers are skipped. 0xFFFF is longer than
    // any marker's data, so none is cut short.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    // The first APP1 that holds EXIF data; its bytes belong to the library, read here.
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            // The orientation is kept as a number, because the marker's bytes go away with the
            // decompressor.
            orientation = exif_orientation(std::string_view(reinterpret_cast<const char*>(m->data), m->data_length));
            break;
        }
    // Tested before jpeg_start_decompress, which for a progressive file sets up buffers for the
    // whole picture.
    if (too_large(info.image_width, info.image_height, result)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so these pictures leave here with
    // 4 components and decode_jpeg does the last step.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    inverted = cmyk && info.saw_Adobe_marker;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    components = info.output_components;
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    // The buffer is the caller's, so a jump out of the loop below skips no destructor and the
    // memory is still released.
    rows.resize(stride * static_cast<std::size_t>(height));
    // jpeg_read_scanlines advances output_scanline itself, which ends the loop and also places the
    // next row.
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
    // Zeroing empties both messages and clears both flags; the callbacks and the tests below rely
    // on that.
    std::memset(&failure, 0, sizeof failure);
    std::vector<std::uint8_t> rows;
    int width = 0, height = 0, components = 0, orientation = 1;
    bool inverted = false;
    // `result.error` is already set if the size was refused. Otherwise the reason is the scan
    // limit or libjpeg's own message.
    if (!run_jpeg(bytes, failure, rows, width, height, components, inverted, orientation, result)) {
        if (failure.too_many_scans)
            result.error = "a progressive JPEG of more than " + std::to_string(largest_jpeg_scans) +
                           " scans (encoders write about ten): not read, as decoding it would take very long";
        else if (result.error.empty())
            result.error = std::string("not a readable JPEG: ") + failure.message;
        return result;
    }
    result.orientation = orientation;
    // `out` has not been touched yet, so a truncated file leaves it empty. Other damage is passed
    // on as a warning along with the picture.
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
            // After this `k` and `ink` say how much light is left, 255 for no ink, whichever way
            // the file stores them.
            const int k = inverted ? p[3] : 255 - p[3];
            for (int c = 0; c < 3; ++c) {
                const int ink = inverted ? p[c] : 255 - p[c];
                // Adding 127 rounds to the nearest value: 200 and 128 give (25600 + 127) / 255 =
                // 100.
                out.pixels[3 * i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((ink * k + 127) / 255);
            }
        }
    }
    result.ok = true;
    return result;
}

// The data of a PNG's eXIf chunk, or nothing. Chunks are walked by their lengths only: a PNG
// that decoded has sound ones.
std::string_view png_exif(std::string_view bytes) {
    // A PNG that decoded is longer than its signature, so the unsigned subtraction in the loop
    // does not wrap.
    std::size_t at = sizeof png_signature;
    // 12 bytes are the least a chunk takes: length, type and checksum, 4 each.
    while (bytes.size() - at >= 12) {
        const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
        const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        const std::string_view type = bytes.substr(at + 4, 4);
        // Besides stopping at a bad length, this keeps `at` within the data, on which the loop's
        // subtraction depends.
        if (length > bytes.size() - at - 12) break;
        if (type == "eXIf") return bytes.substr(at + 8, length);
        if (type == "IEND") break;
        // A 13-byte IHDR at 8 leads to the next chunk at 8 + 12 + 13 = 33.
        at += 12 + std::size_t{length};
    }
    return {};
}

// The picture as its orientation says it is seen: 2 mirrored, 3 turned half round, 4 flipped,
// 5 mirrored along the diagonal, 6 turned a quarter right, 7 along the other diagonal, 8 a
// quarter left.
rgb_image upright(const rgb_image& in, int orientation) {
    // Orientations 5 to 8 swap the sides.
    const bool across = orientation >= 5;
    rgb_image out;
    out.width = across ? in.height : in.width;
    out.height = across ? in.width : in.height;
    out.pixels.resize(in.pixels.size());
    const int w = in.width, h = in.height;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Works backwards, from each output pixel to the source pixel it shows, so no output
            // pixel is left out. For 6 and a 4 x 3 source, the output is 3 x 4: its top left comes
            // from source (0, 2), the bottom left, and its top right from source (0, 0).
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
                default: break;
            }
            const std::size_t from = (static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(sx)) * 3;
            const std::size_t to = (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)) * 3;
            std::memcpy(out.pixels.data() + to, in.pixels.data() + from, 3);
        }
    return out;
}

}  // namespace

image_read decode_image(std::string_view bytes, rgb_image& out) {
    // Cleared first, so that a refused input does not leave an earlier picture in `out`.
    out = {};
    image_read result;
    if (bytes.size() > largest_image_file_bytes) {
        result.error = std::to_string(bytes.size()) + " bytes, more than the " + std::to_string(largest_image_file_bytes >> 20) +
                       " MiB import reads";
        return result;
    }
    // The length is tested first, as memcmp would read past the end of a shorter input.
    if (bytes.size() >= sizeof png_signature && std::memcmp(bytes.data(), png_signature, sizeof png_signature) == 0) {
        result = decode_png(bytes, out);
        // libpng does not apply the orientation. decode_jpeg reports its own, having the markers
        // at hand.
        if (result.ok) result.orientation = exif_orientation(png_exif(bytes));
    } else if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
               static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
        result = decode_jpeg(bytes, out);
    } else {
        result.error = bytes.empty() ? "an empty file, not a picture" : "neither a PNG nor a JPEG picture";
        return result;
    }
    // upright builds a new picture, so reading from and assigning to `out` is possible here;
    // orientation 1 spares the copy.
    if (result.ok && result.orientation != 1) out = upright(out, result.orientation);
    return result;
}

image_read read_image(const std::filesystem::path& path, rgb_image& out) {
    out = {};
    std::string bytes;
    read_rules rules;
    // The limit is given to the reader too, so that it can refuse an oversized file without
    // decode_image being reached.
    rules.max_bytes = largest_image_file_bytes;
    if (std::string why = read_file(path, bytes, rules); !why.empty()) {
        image_read result;
        result.error = std::move(why);
        return result;
    }
    return decode_image(bytes, out);
}

// Returns 1, upright as stored, for data that is missing, damaged or out of range: a bad
// orientation never makes a picture unreadable.
int exif_orientation(std::string_view exif) {
    // JPEG markers carry this prefix, a PNG's eXIf chunk starts with the TIFF header. It has to
    // go, because TIFF offsets count from that header. The length 6 is given since the text
    // contains zero bytes.
    if (exif.size() >= 6 && exif.substr(0, 6) == std::string_view("Exif\0\0", 6)) exif.remove_prefix(6);
    tiff_reader tiff{exif};
    if (exif.substr(0, 2) == "MM")
        tiff.big_endian = true;
    else if (exif.substr(0, 2) != "II")
        return 1;
    unsigned magic = 0, entries = 0;
    std::uint32_t ifd = 0;
    if (!tiff.read16(2, magic) || magic != 42 || !tiff.read32(4, ifd) || !tiff.read16(ifd, entries)) return 1;
    for (unsigned i = 0; i < entries; ++i) {
        // The entries follow a 2-byte count and take 12 bytes each: with the directory at 8, entry
        // 1 is at 8 + 2 + 12 = 22.
        const std::size_t entry = std::size_t{ifd} + 2 + 12 * std::size_t{i};
        unsigned tag = 0, type = 0, value = 0;
        std::uint32_t count = 0;
        // A count larger than the data ends here, at the first entry that cannot be read.
        if (!tiff.read16(entry, tag) || !tiff.read16(entry + 2, type) || !tiff.read32(entry + 4, count)) return 1;
        if (tag != 0x0112) continue;
        // A SHORT, held in the entry itself.
        if (type != 3 || count != 1 || !tiff.read16(entry + 8, value) || value < 1 || value > 8) return 1;
        return static_cast<int>(value);
    }
    return 1;
}

}  // namespace kit
