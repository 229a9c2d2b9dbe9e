#include "content/line_reader.h"

#include <algorithm>

namespace pictutor {

namespace {
constexpr int end_of_file = -1;
constexpr int lf = 10;
constexpr int cr = 13;
constexpr int ctrl_z = 26;

// Bytes are classed by their low seven bits, so 138, 141 and 154 end lines and text too.
int byte_class(int c) { return c == end_of_file ? end_of_file : (c & 127); }
}  // namespace

std::int16_t getln(unsigned char* bfr, std::uint8_t Lim, unsigned char* eolbfr, stream* fp) {
    int length = 0;
    int stored = 0;
    int c = fgetc(fp);
    while (byte_class(c) != end_of_file && byte_class(c) != lf && byte_class(c) != cr && byte_class(c) != ctrl_z) {
        if (stored < Lim - 1) {
            bfr[stored++] = static_cast<unsigned char>(c);
            if (length < INT16_MAX) ++length;
        } else {
            // The buffer is full: the rest of the line is passed over in one go, however long.
            const std::size_t passed = 1 + fskipline(fp);
            length = static_cast<int>(std::min<std::size_t>(INT16_MAX, static_cast<std::size_t>(length) + passed));
        }
        c = fgetc(fp);
    }
    bfr[stored] = '\0';

    int eol = 0;
    switch (byte_class(c)) {
    case lf: eolbfr[eol++] = static_cast<unsigned char>(c); break;
    case cr: {
        eolbfr[eol++] = static_cast<unsigned char>(c);
        const int next = fgetc(fp);
        if (byte_class(next) == lf)
            eolbfr[eol++] = static_cast<unsigned char>(next);
        else if (next != end_of_file)
            ungetc(next, fp);
        break;
    }
    case ctrl_z:
        // Pushed back, so that every later call meets it first and the text stays ended.
        eolbfr[eol++] = static_cast<unsigned char>(c);
        ungetc(c, fp);
        break;
    default: break;
    }
    eolbfr[eol] = '\0';

    if (length > 0) return static_cast<std::int16_t>(length);
    if (eol == 0 || byte_class(eolbfr[0]) == ctrl_z) return -1;
    return 0;
}

}  // namespace pictutor
