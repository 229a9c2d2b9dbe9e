// Key names of the script language and the BIOS key values (scan code, ASCII code) they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// Enter, KpEnter, Esc, Space, Backspace, Tab, F1-F10, Up, Down, Left, Right, PgUp, PgDn, Home,
// End, Ins, Del and Ctrl+A-Ctrl+Z, in any case; one printable character (UTF-8, code page 850),
// case kept; or a value written 0xHHHH. Nothing for anything else.
std::optional<std::uint16_t> key_by_name(std::string_view name);

}  // namespace host
