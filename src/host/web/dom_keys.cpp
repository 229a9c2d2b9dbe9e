#include "host/web/dom_keys.h"

#include <cctype>
#include <string>
#include <vector>

#include "host/common/key_input.h"
#include "pc/keyboard.h"

namespace host {

namespace {

dom_key_outcome bios(std::uint16_t value) { return {dom_key_action::bios_key, value}; }

struct named_key {
    std::string_view name;
    std::uint16_t value;
};

constexpr named_key named_keys[] = {
    {"Enter", pc::key::enter},       {"Escape", pc::key::escape},       {"Esc", pc::key::escape},
    {"Backspace", pc::key::backspace}, {"ArrowUp", pc::key::up},        {"Up", pc::key::up},
    {"ArrowDown", pc::key::down},    {"Down", pc::key::down},           {"ArrowLeft", pc::key::left},
    {"Left", pc::key::left},         {"ArrowRight", pc::key::right},    {"Right", pc::key::right},
    {"PageUp", pc::key::page_up},    {"PageDown", pc::key::page_down},  {"Home", pc::key::home},
    {"End", pc::key::end},           {"Insert", pc::key::insert},       {"Delete", pc::key::del},
    {"Del", pc::key::del},
};

// The number of UTF-8 characters in `s` (0 for malformed text).
std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return 0;
        i += len;
    }
    return n;
}

// The letter a Ctrl chord is about: the key's own Latin letter, or for layouts whose letters are
// not Latin, the letter at that place on the US layout. 0 when none.
char chord_letter(std::string_view key, std::string_view code) {
    const char layout_letter = key.size() == 1 ? key[0] : 0;
    const char us_letter = code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z'
                               ? static_cast<char>(code[3] - 'A' + 'a')
                               : 0;
    return host::chord_letter(layout_letter, us_letter);
}

}  // namespace

dom_key_outcome translate_dom_key(std::string_view key, std::string_view code, unsigned modifiers) {
    // The system's and the browser's chords (Cmd, Windows key) are not the PC's.
    if (modifiers & dom_modifier::meta) return {};
    const bool ctrl = (modifiers & dom_modifier::ctrl) != 0;
    const bool alt = (modifiers & dom_modifier::alt) != 0;

    for (const named_key& k : named_keys)
        if (key == k.name) return bios(k.value);
    // Tab moves the page's focus, so that a keyboard alone can leave the screen for the page's
    // buttons; the lesson has no use for it (typed into a name, it only spoils the class list).
    if (key == "Tab") return {};
    if (key == "F11") return {dom_key_action::toggle_full_screen, 0};
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
        key.substr(1).find_first_not_of("0123456789") == std::string_view::npos) {
        const int n = std::stoi(std::string(key.substr(1)));
        if (n >= 1 && n <= 10) return bios(static_cast<std::uint16_t>(pc::key::f1 + ((n - 1) << 8)));
        return {};  // F12 and beyond: no PC key
    }

    // Ctrl with a letter types a control character, except the browser's own chords that a
    // student needs on any page: reload, address bar, new tab, close tab. (Ctrl with +, - and
    // 0, the zoom, has no control character and stays the browser's too.)
    if (ctrl && !alt) {
        if (const char letter = chord_letter(key, code)) {
            if (std::string_view("rltw").find(letter) != std::string_view::npos) return {};
            return bios(ctrl_letter_key(letter));
        }
        return {};
    }
    // Alt alone is the browser's (its menus). Ctrl with Alt is AltGr where it types a character of
    // the layout's third level ("@" on a German layout), which goes to the program as typed;
    // with a plain letter or digit it is a desktop chord.
    if (alt && !ctrl) return {};
    if (ctrl && alt && key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return {};

    // A key that types one character: that character, when code page 850 has it.
    if (utf8_length(key) != 1) return {};  // "Shift", "Dead", "Unidentified", ...
    const std::vector<std::uint16_t> typed = bios_keys_for_text(key);
    if (typed.size() != 1) return {};
    return bios(typed[0]);
}

}  // namespace host
