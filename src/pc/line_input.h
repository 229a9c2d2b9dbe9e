// DOS buffered line input: typed characters echoed on the console, Backspace edits, Enter ends.
#pragma once

#include <cstddef>

#include "pc/console.h"
#include "pc/keyboard.h"

namespace pc {

// Reads one line into `buffer` (capacity `size`, NUL included). Characters beyond size - 1 are
// refused (not stored, not echoed). Enter echoes a line end. Returns the number of characters.
std::size_t read_line(keyboard& kbd, console& con, char* buffer, std::size_t size);

}  // namespace pc
