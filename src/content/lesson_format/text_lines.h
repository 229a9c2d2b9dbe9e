// The lessons' text lines as the program reads them: CR LF, a lone LF and a lone CR end a line,
// Ctrl-Z ends the text, each byte classed by its low seven bits; a line keeps what fits its
// buffer and the rest is passed over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pictutor {

enum class byte_class { text, lf, cr, ctrl_z, end_of_text };

// A byte 0-255, or -1 for the end of the file.
constexpr byte_class classify_byte(int c) {
    if (c < 0) return byte_class::end_of_text;
    switch (c & 0x7F) {
        case 10: return byte_class::lf;
        case 13: return byte_class::cr;
        case 26: return byte_class::ctrl_z;
        default: return byte_class::text;
    }
}

// One line from `in` into bfr (at most Lim - 1 characters and a NUL), the line-end bytes met into
// eolbfr (at least 3 bytes, NUL-terminated). The length of the whole line, 0 for an empty line,
// -1 at the end of the text. `in` gives bytes with get() (-1 at the end), takes one back with
// put_back(c), and passes over text bytes up to the next line end with skip_text().
template <class Source>
std::int16_t read_text_line(Source& in, unsigned char* bfr, std::uint8_t Lim, unsigned char* eolbfr) {
    constexpr int longest = std::numeric_limits<std::int16_t>::max();
    int length = 0;
    int stored = 0;
    int c = in.get();
    while (classify_byte(c) == byte_class::text) {
        if (stored < Lim - 1) {
            bfr[stored++] = static_cast<unsigned char>(c);
            if (length < longest) ++length;
        } else {
            // The buffer is full: the rest of the line is passed over in one go, however long.
            const std::size_t passed = 1 + in.skip_text();
            length = static_cast<int>(std::min<std::size_t>(longest, static_cast<std::size_t>(length) + passed));
        }
        c = in.get();
    }
    bfr[stored] = '\0';

    int eol = 0;
    switch (classify_byte(c)) {
        case byte_class::lf: eolbfr[eol++] = static_cast<unsigned char>(c); break;
        case byte_class::cr: {
            eolbfr[eol++] = static_cast<unsigned char>(c);
            const int next = in.get();
            if (classify_byte(next) == byte_class::lf)
                eolbfr[eol++] = static_cast<unsigned char>(next);
            else if (next >= 0)
                in.put_back(next);
            break;
        }
        case byte_class::ctrl_z:
            // Given back, so that every later call meets it first and the text stays ended.
            eolbfr[eol++] = static_cast<unsigned char>(c);
            in.put_back(c);
            break;
        default: break;
    }
    eolbfr[eol] = '\0';

    if (length > 0) return static_cast<std::int16_t>(length);
    if (eol == 0 || classify_byte(eolbfr[0]) == byte_class::ctrl_z) return -1;
    return 0;
}

// One line as read with a buffer of Lim bytes.
struct text_line {
    std::string stored;   // the characters kept, at most Lim - 1 (a NUL among them ends the shown text)
    int length = 0;       // of the whole line, counted to 32767 at most as the program counts it
    std::size_t whole_length = 0;  // of the whole line, however long: for telling an author
    std::string eol;      // the line-end bytes met
    int number = 0;       // counted from 1
    bool cut(std::uint8_t Lim) const { return length > Lim - 1; }
    std::string shown() const { return stored.substr(0, stored.find('\0')); }
};

// Bytes in memory as read_text_line's source; `position()` is how far it has read.
struct memory_text_source {
    std::string_view bytes;
    std::size_t next = 0;

    int get() { return next < bytes.size() ? static_cast<unsigned char>(bytes[next++]) : -1; }
    void put_back(int) { --next; }  // only ever the byte just read
    std::size_t skip_text() {
        const std::size_t from = next;
        while (next < bytes.size() && classify_byte(static_cast<unsigned char>(bytes[next])) == byte_class::text) ++next;
        return next - from;
    }
    std::size_t position() const { return next; }
};

// The length of a whole line whose reading took `taken` bytes, line end included: a Ctrl-Z
// that ended it was given back, so it was not taken.
inline std::size_t whole_line_length(std::size_t taken, const unsigned char* eol) {
    std::size_t ending = std::char_traits<char>::length(reinterpret_cast<const char*>(eol));
    if (ending > 0 && classify_byte(eol[ending - 1]) == byte_class::ctrl_z) --ending;
    return taken - ending;
}

// The lines of `bytes` up to the end of the text, as the program reads them with that buffer;
// at most `max_lines` of them.
std::vector<text_line> read_text_lines(std::string_view bytes, std::uint8_t Lim,
                                       std::size_t max_lines = std::numeric_limits<std::size_t>::max());

}  // namespace pictutor
