// Desktop keys to the key values of the PC keyboard: BIOS scan code high, ASCII low.
#pragma once

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/common/key_input.h"

namespace host {

enum class key_action {
    none,                // nothing for the program (the key's character comes as text, or no PC key)
    bios_key,            // put `bios` into the keyboard buffer
    toggle_full_screen,  // the window's own key, never seen by the program
};

struct key_outcome {
    key_action action = key_action::none;
    std::uint16_t bios = 0;
    friend bool operator==(key_outcome, key_outcome) = default;
};

// A key press. Keys that type a character give `none`: their character arrives as text input
// and goes through bios_keys_for_text, so each key reaches the program once.
key_outcome translate_key(SDL_Keycode sym, SDL_Scancode scancode, std::uint16_t modifiers);

// Typed text goes through host::bios_keys_for_text (key_input.h), as in every host.

}  // namespace host
