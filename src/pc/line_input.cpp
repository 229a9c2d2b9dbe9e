// DOS buffered line input, bounded by the caller's buffer: the safe form of gets.
#include "pc/line_input.h"

#include <cassert>
#include <cstdint>

namespace pc {

std::size_t read_line(keyboard& kbd, console& con, char* buffer, std::size_t size) {
    assert(buffer != nullptr && size >= 1);
    std::size_t count = 0;
    for (;;) {
        const std::uint16_t value = kbd.bioskey(0);
        const auto ascii = static_cast<std::uint8_t>(value & 0xFF);
        if (ascii == 13) {
            con.write("\n");
            buffer[count] = '\0';
            return count;
        }
        if (ascii == 8) {
            if (count > 0) {
                --count;
                con.write("\b \b");
            }
            continue;
        }
        // Extended keys (ASCII 0) and the other control characters have no meaning here.
        if (ascii < 32) continue;
        // A full buffer refuses further characters, as DOS does when its line buffer is full.
        if (count + 1 >= size) continue;
        buffer[count++] = static_cast<char>(ascii);
        con.put(static_cast<char>(ascii));
    }
}

}  // namespace pc
