/*
 * Collects the lines of a text in memory, calling read_text_line until it returns -1 or max_lines
 * are held.
 */
#include "content/lesson_format/text_lines.h"

#include <string>

namespace pictutor {

std::vector<text_line> read_text_lines(std::string_view bytes, std::uint8_t Lim, std::size_t max_lines) {
    std::vector<text_line> lines;
    memory_text_source in{bytes};
    // One byte at least, since the closing NUL is written even when Lim is 0.
    std::vector<unsigned char> bfr(std::max<std::size_t>(Lim, 1));
    unsigned char eol[3];
    while (lines.size() < max_lines) {
        const std::size_t from = in.next;
        const std::int16_t length = read_text_line(in, bfr.data(), Lim, eol);
        if (length < 0) break;
        text_line line;
        line.length = length;
        line.whole_length = whole_line_length(in.next - from, eol);
        // The length counts the whole line, so it is capped: 80 characters read with Lim 50 store
        // 49.
        line.stored.assign(reinterpret_cast<const char*>(bfr.data()),
                           std::min<std::size_t>(static_cast<std::size_t>(length), Lim > 0 ? Lim - 1u : 0u));
        line.eol = reinterpret_cast<const char*>(eol);
        line.number = static_cast<int>(lines.size()) + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace pictutor
