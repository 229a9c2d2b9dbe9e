/*
 * Builds BIOS key values, scan code in the high byte and character in the low, for typed text and
 * for Ctrl chords. chord_letter gives the lower-case letter that ctrl_letter_key needs, or 0,
 * which must not be passed on to it.
 */
#include "host/common/key_input.h"

#include "host/common/cp850_text.h"
#include "pc/keyboard.h"

namespace host {

char chord_letter(char layout_letter, char us_letter) {
    if (layout_letter >= 'a' && layout_letter <= 'z') return layout_letter;
    if (layout_letter >= 'A' && layout_letter <= 'Z') return static_cast<char>(layout_letter - 'A' + 'a');
    if (us_letter >= 'a' && us_letter <= 'z') return us_letter;
    return 0;
}

std::uint16_t ctrl_letter_key(char letter) {
    const auto scan = static_cast<std::uint16_t>(pc::bios_key_for_char(static_cast<std::uint8_t>(letter)) & 0xFF00);
    // The low byte becomes 1 to 26 in place of the letter: 'c' gives 3.
    return static_cast<std::uint16_t>(scan | (letter - 'a' + 1));
}

std::uint16_t key_for_character(std::uint8_t cp850) { return pc::bios_key_for_char(cp850); }

std::vector<std::uint16_t> bios_keys_for_text(std::string_view utf8) {
    std::vector<std::uint16_t> keys;
    for (const char c : utf8_to_cp850_dropping(utf8)) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        keys.push_back(key_for_character(byte));
    }
    return keys;
}

}  // namespace host
