/*
 * Converts text between UTF-8 and code page 850, decodes single UTF-8 sequences, and wraps the
 * kit's file reading and writing so that an empty result from those calls becomes true.
 */
#include "kit/lesson_text.h"

#include "host/common/cp850_text.h"
#include "kit/kit_files.h"

namespace kit {

std::optional<std::string> text_as_cp850(std::string_view utf8) { return host::utf8_to_cp850(utf8); }

std::string cp850_as_text(std::string_view cp850) { return host::cp850_to_utf8(cp850); }

utf8_character decode_utf8(std::string_view text) {
    utf8_character c;
    if (text.empty()) return c;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // Leads 0xC0 and 0xC1 are refused since they could only begin overlong forms; 0xF5 to 0xF7
    // pass, so a value beyond U+10FFFF still gets a length to step over.
    if (lead < 0x80) {
        n = 1;
        cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        return c;
    }
    if (text.size() < n) return c;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        if ((b & 0xC0) != 0x80) return c;
        // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = cp << 6 | (b & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return c;  // overlong
    c.length = n;
    c.code_point = cp;
    c.is_character = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    return c;
}

bool read_whole_file(const std::filesystem::path& path, std::string& bytes, std::uint64_t max_bytes) {
    read_rules rules;
    rules.max_bytes = max_bytes;
    return read_file(path, bytes, rules).empty();
}

bool write_whole_file(const std::filesystem::path& path, std::string_view bytes) { return write_file(path, bytes).empty(); }

}  // namespace kit
