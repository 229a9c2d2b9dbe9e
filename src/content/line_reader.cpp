#include "content/line_reader.h"

#include "content/lesson_format/text_lines.h"

namespace pictutor {

namespace {

// The run time's stream as the line reader's byte source.
struct stream_source {
    stream* fp;
    int get() { return fgetc(fp); }
    void put_back(int c) { ungetc(c, fp); }
    std::size_t skip_text() { return fskipline(fp); }
};

}  // namespace

std::int16_t getln(unsigned char* bfr, std::uint8_t Lim, unsigned char* eolbfr, stream* fp) {
    stream_source in{fp};
    return read_text_line(in, bfr, Lim, eolbfr);
}

}  // namespace pictutor
