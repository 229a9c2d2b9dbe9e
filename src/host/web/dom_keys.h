// Browser key presses (KeyboardEvent key, code and modifiers) to the PC keyboard's key values,
// as the desktop window gives them: the same keys for the same presses.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// KeyboardEvent's modifier flags, as the page passes them.
namespace dom_modifier {
constexpr unsigned shift = 1;
constexpr unsigned ctrl = 2;
constexpr unsigned alt = 4;
constexpr unsigned meta = 8;
}  // namespace dom_modifier

enum class dom_key_action {
    none,                // nothing for the program: the page leaves the key to the browser
    bios_key,            // put `bios` into the keyboard buffer
    toggle_full_screen,  // F11: the page's own key, never seen by the program
};

struct dom_key_outcome {
    dom_key_action action = dom_key_action::none;
    std::uint16_t bios = 0;
    friend bool operator==(dom_key_outcome, dom_key_outcome) = default;
};

// A keydown. `key` is KeyboardEvent.key in UTF-8 ("Enter", "ArrowUp", "a", "é"), `code` its
// KeyboardEvent.code ("KeyA", "Numpad8"). A key that types one character of code page 850 gives
// that character's key; the keypad gives what its key value says (the browser has applied
// NumLock already).
dom_key_outcome translate_dom_key(std::string_view key, std::string_view code, unsigned modifiers);

}  // namespace host
