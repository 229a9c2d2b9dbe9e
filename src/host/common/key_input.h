// Keys and typed text to the PC keyboard's key values (BIOS scan code high, ASCII low), the same
// for every host: Ctrl with a letter, and text typed as characters.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace host {

// The letter a Ctrl chord is about: the key's own Latin letter on the layout (either case), or
// for layouts whose letters are not Latin, the letter at that place on the US layout (lower
// case). 0 when neither is a letter.
char chord_letter(char layout_letter, char us_letter);

// Ctrl with `letter` (a-z): the control character it types, with the letter key's scan code.
std::uint16_t ctrl_letter_key(char letter);

// The key that types this code page 850 character.
std::uint16_t key_for_character(std::uint8_t cp850);

// Typed text (UTF-8) to key values, one per character; characters that code page 850 lacks and
// control characters are dropped.
std::vector<std::uint16_t> bios_keys_for_text(std::string_view utf8);

}  // namespace host
