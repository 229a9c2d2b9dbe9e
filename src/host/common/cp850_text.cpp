#include "host/common/cp850_text.h"

#include <iconv.h>

#include <array>
#include <cstdio>
#include <map>

namespace host {

namespace {

// UTF-8 for each of the 256 bytes, made once with the C library's converter. Without a CP850
// converter the upper half reads as '?', and no character above ASCII can be typed.
struct code_page_table {
    std::array<std::string, 256> utf8;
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

// Length of the UTF-8 sequence that starts with `lead`, or 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string cp850_to_utf8(std::string_view bytes) {
    const code_page_table& t = table();
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 && c != '\n' && c != '\r' && c != '\b' && c != '\t') continue;
        out += t.utf8[b];
    }
    return out;
}

std::string cp850_for_message(std::string_view bytes) {
    const code_page_table& t = table();
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += t.utf8[b];
        }
    }
    return out;
}

std::string utf8_to_cp850_dropping(std::string_view utf8) {
    const code_page_table& t = table();
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(utf8[i]));
        bool whole = n != 0 && i + n <= utf8.size();
        for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            ++i;  // a broken sequence costs its first byte
            continue;
        }
        if (n == 1) {
            out += utf8[i];
        } else if (const auto found = t.to_byte.find(utf8.substr(i, n)); found != t.to_byte.end()) {
            out += found->second;
        }
        i += n;
    }
    return out;
}

std::optional<std::string> utf8_to_cp850(std::string_view utf8) {
    const code_page_table& t = table();
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(utf8[i]));
        if (n == 0 || i + n > utf8.size()) return std::nullopt;
        if (n == 1) {
            out += utf8[i];
        } else {
            const auto found = t.to_byte.find(utf8.substr(i, n));
            if (found == t.to_byte.end()) return std::nullopt;
            out += found->second;
        }
        i += n;
    }
    return out;
}

}  // namespace host
