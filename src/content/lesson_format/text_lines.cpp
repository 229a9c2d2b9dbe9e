#include "content/lesson_format/text_lines.h"

#include <string>

namespace pictutor {

namespace {

struct memory_source {
    std::string_view bytes;
    std::size_t next = 0;

    int get() { return next < bytes.size() ? static_cast<unsigned char>(bytes[next++]) : -1; }
    void put_back(int) { --next; }  // only ever the byte just read
    std::size_t skip_text() {
        const std::size_t from = next;
        while (next < bytes.size() && classify_byte(static_cast<unsigned char>(bytes[next])) == byte_class::text) ++next;
        return next - from;
    }
};

}  // namespace

std::vector<text_line> read_text_lines(std::string_view bytes, std::uint8_t Lim, std::size_t max_lines) {
    std::vector<text_line> lines;
    memory_source in{bytes};
    std::vector<unsigned char> bfr(std::max<std::size_t>(Lim, 1));
    unsigned char eol[3];
    while (lines.size() < max_lines) {
        const std::size_t from = in.next;
        const std::int16_t length = read_text_line(in, bfr.data(), Lim, eol);
        if (length < 0) break;
        text_line line;
        line.length = length;
        // What was taken, less the line end (a Ctrl-Z is given back, so it was not taken).
        std::size_t ending = std::char_traits<char>::length(reinterpret_cast<const char*>(eol));
        if (ending > 0 && classify_byte(eol[ending - 1]) == byte_class::ctrl_z) --ending;
        line.whole_length = in.next - from - ending;
        line.stored.assign(reinterpret_cast<const char*>(bfr.data()),
                           std::min<std::size_t>(static_cast<std::size_t>(length), Lim > 0 ? Lim - 1u : 0u));
        line.eol = reinterpret_cast<const char*>(eol);
        line.number = static_cast<int>(lines.size()) + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace pictutor
