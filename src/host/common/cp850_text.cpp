/*
 * Turns code page 850 bytes into UTF-8 and back one character at a time, with the pc functions
 * doing each single mapping. Towards UTF-8 the two functions differ in how they treat control
 * bytes; towards code page 850 they differ in whether a character that cannot be converted is
 * skipped or ends the conversion.
 */
#include "host/common/cp850_text.h"

#include <cstdio>

#include "pc/code_page.h"

namespace host {

std::string cp850_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Unsigned first: where char is signed, a byte such as 0x82 would be negative, count as
        // below 32 and be dropped.
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 && c != '\n' && c != '\r' && c != '\b' && c != '\t') continue;
        out += pc::cp850_as_utf8(b);
    }
    return out;
}

std::string cp850_for_message(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += pc::cp850_as_utf8(b);
        }
    }
    return out;
}

std::string utf8_to_cp850_dropping(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t n = pc::utf8_character_length(utf8.substr(i));
        if (n == 0) {
            ++i;  // a broken sequence costs its first byte
            continue;
        }
        // A character the code page lacks is stepped over whole, all n bytes of it.
        if (const auto byte = pc::cp850_byte_of(utf8.substr(i, n))) out += *byte;
        i += n;
    }
    return out;
}

std::optional<std::string> utf8_to_cp850(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t n = pc::utf8_character_length(utf8.substr(i));
        if (n == 0) return std::nullopt;
        const auto byte = pc::cp850_byte_of(utf8.substr(i, n));
        if (!byte) return std::nullopt;
        out += *byte;
        i += n;
    }
    return out;
}

}  // namespace host
