// The one reader of the lessons' text lines: CR LF, LF and CR end a line, Ctrl-Z ends the text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/platform.h"

namespace pictutor {

// One stored text line of the help and title tables.
struct fileline {
    unsigned char workarea[50];
};

// The run time's stream as the line reader's byte source.
struct stream_source {
    stream* fp;
    int get() { return fgetc(fp); }
    void put_back(int c) { ungetc(c, fp); }
    std::size_t skip_text() { return fskipline(fp); }
};

// Reads one line into bfr (at most Lim - 1 characters and a NUL; the rest of a longer line is
// passed over), the line-end bytes met into eolbfr (at least 3 bytes). Returns the length of
// the whole line, 0 for an empty line, -1 at the end of the text.
std::int16_t getln(unsigned char* bfr, std::uint8_t Lim, unsigned char* eolbfr, stream* fp);

}  // namespace pictutor
