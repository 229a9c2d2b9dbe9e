// Copying NUL-terminated text between the program's fixed-size fields.
#pragma once

#include <cstddef>
#include <cstring>

namespace pictutor {

// Copies the text of `from` (a field of `from_size` bytes that may lack its NUL) into `to`, cut
// to fit and always NUL-terminated.
template <std::size_t To, std::size_t From>
void copy_text(char (&to)[To], const char (&from)[From]) {
    static_assert(To > 0);
    std::size_t n = strnlen(from, From);
    if (n > To - 1) n = To - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace pictutor
