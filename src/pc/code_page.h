// The PC's character set, code page 850: each byte as UTF-8, and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The UTF-8 form of a code page 850 byte; "?" for a byte above 127 when the C library has no
// code page 850 converter.
const std::string& cp850_as_utf8(unsigned char byte);

// The code page 850 byte of one UTF-8 character, if the code page has it.
std::optional<char> cp850_byte_of(std::string_view utf8_character);

// Length of the UTF-8 sequence that starts with `lead`, or 0 for a byte that cannot start one.
std::size_t utf8_sequence_length(unsigned char lead);

// Length of the whole UTF-8 character at the start of `text`, or 0 when it is broken or cut off.
std::size_t utf8_character_length(std::string_view text);

}  // namespace pc
