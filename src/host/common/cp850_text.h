// Code page 850 (the console's characters) to and from UTF-8 (scripts and the terminal).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Console bytes as UTF-8 for a terminal. Line ends, carriage returns, backspaces and tabs pass
// as they are; other control bytes below 32 are dropped, since a terminal would act on them.
std::string cp850_to_utf8(std::string_view bytes);

// The same for a message: every byte shown, control bytes as "\xHH".
std::string cp850_for_message(std::string_view bytes);

// UTF-8 text as code page 850 bytes; nothing when the text is not valid UTF-8 or has a
// character that code page 850 lacks.
std::optional<std::string> utf8_to_cp850(std::string_view utf8);

// Typed text as code page 850 bytes: characters that code page 850 lacks, and bytes that are
// not UTF-8, are left out.
std::string utf8_to_cp850_dropping(std::string_view utf8);

}  // namespace host
