// How DOS matched a file name: the name cut to 8 characters and the extension to 3, letters
// compared without regard to case in code page 850.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

// A code page 850 byte as DOS upper-cased it in file names: a-z and the accented small
// letters that have a capital in the code page (0x82 e acute becomes 0x90 E acute).
unsigned char dos_upper(unsigned char c);
std::string dos_upper(std::string_view cp850_name);

// The name as DOS cut it: at most 8 characters before the dot and 3 after it. Nothing for a
// name DOS had no short form of (no characters before the dot, or more than one dot).
std::optional<std::string> dos_short_name(std::string_view name);

// A file name of the host's folder as code page 850: UTF-8 names are converted when every
// character has a byte in the code page; any other name is taken byte for byte.
std::string host_name_as_cp850(std::string_view host_name);

}  // namespace pc
