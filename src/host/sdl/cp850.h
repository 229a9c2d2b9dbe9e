// Text between the desktop (UTF-8) and the PC's code page 850, through the C library's iconv.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Named apart from the script host's table-driven conversions, which treat control bytes
// differently.
namespace host::cp850 {

// The C library cannot convert to or from code page 850 (its conversion modules are missing).
struct unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Characters that code page 850 has no byte for, and bytes that are not UTF-8, are dropped.
std::string from_utf8(std::string_view utf8);

// Every byte of code page 850 stands for a character, so nothing is lost this way.
std::string to_utf8(std::string_view bytes);

}  // namespace host::cp850
