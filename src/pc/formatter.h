// printf-style formatting as the old C run time did it, malformed conversions included.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace pc {

// Conversions: d i u x X o c s f e E g G % with the flags - + space # 0, a width and a precision
// (both may be *), and the size letters h l L. A conversion that does not parse (for instance a
// per-cent sign at the end of the format) stops the formatting: the format from that per-cent
// sign to its end is copied to the output unchanged.
std::string format_va(const char* format, std::va_list args);
std::string format(const char* format, ...);

// vsprintf into a buffer of `capacity` bytes: never writes past it; the text is cut to
// capacity - 1 characters and NUL-terminated. Returns the length of the whole formatted text.
int format_into(char* buffer, std::size_t capacity, const char* format, std::va_list args);

}  // namespace pc
