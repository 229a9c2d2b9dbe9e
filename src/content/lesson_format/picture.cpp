/*
 * Turns a planar bitmap into one palette index per pixel and back. Both directions walk row,
 * plane, then pixel and share plane_bits, so they must change together. picture_as_loaded first
 * copies the file into a zeroed buffer of fixed size and leaves the check of the extents to
 * decode_bitmap.
 */
#include "content/lesson_format/picture.h"

#include <algorithm>

#include "content/lesson_format/words.h"

namespace pictutor {

namespace {

// Indexed by a plane's place in the row: a pixel set in the first and last planes gets 8 + 1 = 9.
constexpr int plane_bits[4] = {3, 2, 1, 0};  // intensity, red, green, blue

// The cast back to unsigned keeps FFFF at 65535 instead of -1, so a decoded width or height is at
// least 1. The caller makes sure that two bytes exist at the offset.
unsigned word_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(read_le16(reinterpret_cast<const unsigned char*>(bytes.data()) + at));
}

}  // namespace

std::optional<bitmap> decode_bitmap(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    bitmap out;
    out.width = static_cast<int>(word_at(bytes, 0)) + 1;
    out.height = static_cast<int>(word_at(bytes, 2)) + 1;
    // Tested before the allocation, and it bounds the reads below. The 2 is the trailing word: 321
    // x 201 needs 4 + 4 * 41 * 201 = 32968 bytes.
    if (bitmap_bytes(out.width, out.height) - 2 > bytes.size()) return std::nullopt;
    // Rounded up to whole bytes: 321 pixels take 41, the last holding a single pixel.
    const auto row_bytes = static_cast<std::size_t>((out.width + 7) / 8);
    out.indices.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + 4;
    for (int y = 0; y < out.height; ++y) {
        const unsigned char* row = data + static_cast<std::size_t>(y) * 4 * row_bytes;
        std::uint8_t* pixels = out.indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width);
        for (int plane = 0; plane < 4; ++plane) {
            const unsigned char* bits = row + static_cast<std::size_t>(plane) * row_bytes;
            // Pixel 10 is in byte 1 under mask 0x20. Each plane adds its own bit, so the indices
            // must start at 0.
            for (int x = 0; x < out.width; ++x)
                if (bits[x / 8] & (0x80 >> (x % 8))) pixels[x] = static_cast<std::uint8_t>(pixels[x] | (1 << plane_bits[plane]));
        }
    }
    return out;
}

std::string encode_bitmap(const bitmap& image) {
    const auto row_bytes = static_cast<std::size_t>((image.width + 7) / 8);
    // Zeroed because the loops write only set bits; unused bits at a row's end and the trailing
    // word stay 0.
    std::string out(bitmap_bytes(image.width, image.height), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    const auto put_word = [&](std::size_t at, int value) {
        bytes[at] = static_cast<unsigned char>(value & 0xFF);
        bytes[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    };
    put_word(0, image.width - 1);
    put_word(2, image.height - 1);
    for (int y = 0; y < image.height; ++y) {
        unsigned char* row = bytes + 4 + static_cast<std::size_t>(y) * 4 * row_bytes;
        const std::uint8_t* pixels = image.indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
        for (int plane = 0; plane < 4; ++plane) {
            unsigned char* bits = row + static_cast<std::size_t>(plane) * row_bytes;
            for (int x = 0; x < image.width; ++x)
                if ((pixels[x] >> plane_bits[plane]) & 1) bits[x / 8] = static_cast<unsigned char>(bits[x / 8] | (0x80 >> (x % 8)));
        }
    }
    return out;
}

std::optional<bitmap> picture_as_loaded(std::string_view pic_bytes) {
    std::string buffer(picture_bytes, '\0');
    std::copy_n(pic_bytes.begin(), std::min(pic_bytes.size(), picture_bytes), buffer.begin());
    // Even 1 to 3 bytes of a header are overwritten whole. 320 is stored as 40 01, while 200 fits
    // in its low byte.
    if (pic_bytes.size() < 4) {
        buffer[0] = static_cast<char>((picture_width - 1) & 0xFF);
        buffer[1] = static_cast<char>((picture_width - 1) >> 8);
        buffer[2] = static_cast<char>(picture_height - 1);
        buffer[3] = 0;
    }
    return decode_bitmap(buffer);
}

}  // namespace pictutor
