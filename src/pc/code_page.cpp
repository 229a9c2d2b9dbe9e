/*
 * Translates between code page 850 and UTF-8 through one table built on first use, and measures
 * UTF-8 characters from their lead byte. ASCII maps to itself in both directions without the
 * converter; only the upper 128 bytes depend on it.
 */
#include "pc/code_page.h"

#include <iconv.h>

#include <array>
#include <map>

namespace pc {

namespace {

// Made once with the C library's converter.
struct code_page_table {
    std::array<std::string, 256> utf8;
    // Holds just the upper bytes that converted, so the "?" placeholder never leads back to one of
    // them. std::less<> lets find take a string_view without building a string.
    std::map<std::string, char, std::less<>> to_byte;

    code_page_table() {
        for (int b = 0; b < 128; ++b) utf8[static_cast<std::size_t>(b)] = std::string(1, static_cast<char>(b));
        iconv_t cd = iconv_open("UTF-8", "CP850");
        for (int b = 128; b < 256; ++b) {
            std::string& out = utf8[static_cast<std::size_t>(b)];
            out = "?";
            if (cd == reinterpret_cast<iconv_t>(-1)) continue;
            char in = static_cast<char>(b);
            char buffer[8];
            char* in_ptr = &in;
            std::size_t in_left = 1;
            char* out_ptr = buffer;
            std::size_t out_left = sizeof buffer;
            if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1)) {
                out.assign(buffer, static_cast<std::size_t>(out_ptr - buffer));
                to_byte.emplace(out, static_cast<char>(b));
            }
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

const code_page_table& table() {
    static const code_page_table t;
    return t;
}

}  // namespace

const std::string& cp850_as_utf8(unsigned char byte) { return table().utf8[byte]; }

std::optional<char> cp850_byte_of(std::string_view utf8_character) {
    if (utf8_character.size() == 1 && static_cast<unsigned char>(utf8_character[0]) < 0x80) return utf8_character[0];
    const auto& to_byte = table().to_byte;
    const auto found = to_byte.find(utf8_character);
    if (found == to_byte.end()) return std::nullopt;
    return found->second;
}

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 would exceed
    // U+10FFFF, so they give 0, as do continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

std::size_t utf8_character_length(std::string_view text) {
    if (text.empty()) return 0;
    const std::size_t n = utf8_sequence_length(static_cast<unsigned char>(text[0]));
    // Checked before the loop so that it can't index past the view: 0xE2 0x82 alone needs 3 bytes,
    // has 2, and gives 0.
    if (n == 0 || n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace pc
