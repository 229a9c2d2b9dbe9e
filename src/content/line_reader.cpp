/*
 * Wraps the run time's stream as a byte source and leaves the line splitting to read_text_line.
 */
#include "content/line_reader.h"

#include "content/lesson_format/text_lines.h"

namespace pictutor {

std::int16_t getln(unsigned char* bfr, std::uint8_t Lim, unsigned char* eolbfr, stream* fp) {
    stream_source in{fp};
    return read_text_line(in, bfr, Lim, eolbfr);
}

}  // namespace pictutor
