// The old run time's printf engine: each conversion is parsed here, then the C library formats
// the one value; a conversion that does not parse ends formatting and is copied out as written.
#include "pc/formatter.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace pc {

namespace {

struct conversion {
    std::string flags;
    bool has_width = false;
    int width = 0;
    bool has_precision = false;
    int precision = 0;
    char size = 0;  // 'h', 'l', 'L' or 0
    char kind = 0;
};

bool is_flag(char c) { return c != '\0' && std::strchr("-+ #0", c) != nullptr; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int read_number(const char*& p) {
    long value = 0;
    while (is_digit(*p)) {
        value = std::min(value * 10 + (*p - '0'), 1'000'000L);  // a width beyond this is nonsense
        ++p;
    }
    return static_cast<int>(value);
}

// The conversion for the C library: the parsed flags, '*' for width and precision (passed
// as arguments), the length letter for the type actually passed, and the conversion letter.
std::string conversion_for_library(const conversion& conv, const char* length) {
    std::string directive = "%" + conv.flags;
    if (conv.has_width) directive += '*';
    if (conv.has_precision) directive += ".*";
    directive += length;
    directive += conv.kind;
    return directive;
}

template <class T>
void append_one(std::string& out, const conversion& conv, const char* length, T value) {
    const std::string directive = conversion_for_library(conv, length);
    auto print = [&](char* into, std::size_t room) {
        if (conv.has_width && conv.has_precision)
            return std::snprintf(into, room, directive.c_str(), conv.width, conv.precision, value);
        if (conv.has_width) return std::snprintf(into, room, directive.c_str(), conv.width, value);
        if (conv.has_precision) return std::snprintf(into, room, directive.c_str(), conv.precision, value);
        return std::snprintf(into, room, directive.c_str(), value);
    };
    const int length_needed = print(nullptr, 0);
    if (length_needed <= 0) return;
    const std::size_t old_size = out.size();
    out.resize(old_size + static_cast<std::size_t>(length_needed) + 1);
    print(out.data() + old_size, static_cast<std::size_t>(length_needed) + 1);
    out.resize(old_size + static_cast<std::size_t>(length_needed));
}

// Parses one conversion after its per-cent sign and formats it. False when it does not parse;
// nothing is appended then.
bool convert(const char*& p, std::va_list& args, std::string& out) {
    conversion conv;
    while (is_flag(*p)) conv.flags += *p++;
    if (*p == '*') {
        ++p;
        conv.has_width = true;
        conv.width = va_arg(args, int);
    } else if (is_digit(*p)) {
        conv.has_width = true;
        conv.width = read_number(p);
    }
    if (*p == '.') {
        ++p;
        conv.has_precision = true;
        if (*p == '*') {
            ++p;
            conv.precision = va_arg(args, int);
        } else {
            conv.precision = read_number(p);
        }
    }
    if (*p == 'h' || *p == 'l' || *p == 'L') conv.size = *p++;
    conv.kind = *p;
    switch (conv.kind) {
        case 'd':
        case 'i': {
            if (conv.size == 'l' || conv.size == 'L') {
                append_one(out, conv, "l", va_arg(args, long));
            } else {
                const int value = va_arg(args, int);
                // The old int was 16 bits wide; 'h' asks for that width.
                append_one(out, conv, "", conv.size == 'h' ? static_cast<int>(static_cast<std::int16_t>(value)) : value);
            }
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            if (conv.size == 'l' || conv.size == 'L') {
                append_one(out, conv, "l", va_arg(args, unsigned long));
            } else {
                const unsigned value = va_arg(args, unsigned);
                append_one(out, conv, "",
                           conv.size == 'h' ? static_cast<unsigned>(static_cast<std::uint16_t>(value)) : value);
            }
            break;
        }
        case 'c':
            append_one(out, conv, "", va_arg(args, int) & 0xFF);
            break;
        case 's': {
            const char* text = va_arg(args, const char*);
            append_one(out, conv, "", text != nullptr ? text : "(null)");
            break;
        }
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if (conv.size == 'L')
                append_one(out, conv, "L", va_arg(args, long double));
            else
                append_one(out, conv, "", va_arg(args, double));
            break;
        case '%':
            out += '%';
            break;
        default:  // the end of the format, or a conversion letter this run time does not know
            return false;
    }
    ++p;
    return true;
}

}  // namespace

std::string format_va(const char* format, std::va_list args) {
    assert(format != nullptr);
    std::string out;
    std::va_list ap;
    va_copy(ap, args);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        if (!convert(p, ap, out)) {
            out += start;
            break;
        }
    }
    va_end(ap);
    return out;
}

std::string format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string out = format_va(format, args);
    va_end(args);
    return out;
}

int format_into(char* buffer, std::size_t capacity, const char* format, std::va_list args) {
    const std::string text = format_va(format, args);
    if (capacity > 0) {
        assert(buffer != nullptr);
        const std::size_t kept = std::min(text.size(), capacity - 1);
        std::memcpy(buffer, text.data(), kept);
        buffer[kept] = '\0';
    }
    return static_cast<int>(text.size());
}

}  // namespace pc
