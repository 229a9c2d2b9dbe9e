#include "host/sdl/key_translation.h"

#include <SDL_keyboard.h>

#include "pc/keyboard.h"

namespace host {

namespace {

key_outcome bios(std::uint16_t value) { return {key_action::bios_key, value}; }

// The keypad's second meanings, which it has while NumLock is off.
key_outcome keypad_without_numlock(SDL_Scancode scancode) {
    switch (scancode) {
        case SDL_SCANCODE_KP_8: return bios(pc::key::up);
        case SDL_SCANCODE_KP_2: return bios(pc::key::down);
        case SDL_SCANCODE_KP_4: return bios(pc::key::left);
        case SDL_SCANCODE_KP_6: return bios(pc::key::right);
        case SDL_SCANCODE_KP_9: return bios(pc::key::page_up);
        case SDL_SCANCODE_KP_3: return bios(pc::key::page_down);
        case SDL_SCANCODE_KP_7: return bios(pc::key::home);
        case SDL_SCANCODE_KP_1: return bios(pc::key::end);
        case SDL_SCANCODE_KP_0: return bios(pc::key::insert);
        case SDL_SCANCODE_KP_PERIOD: return bios(pc::key::del);
        default: return {};
    }
}

bool is_keypad_digit_or_point(SDL_Scancode scancode) {
    return (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_0) || scancode == SDL_SCANCODE_KP_PERIOD;
}

// The letter a Ctrl chord is about: the key's letter on the desktop's layout, or for layouts
// whose letters are not Latin, the letter at that place on the US layout. 0 when none.
char chord_letter(SDL_Keycode sym, SDL_Scancode scancode) {
    const char layout_letter = sym >= SDLK_a && sym <= SDLK_z ? static_cast<char>(sym) : 0;
    const char us_letter = scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z
                               ? static_cast<char>('a' + (scancode - SDL_SCANCODE_A))
                               : 0;
    return host::chord_letter(layout_letter, us_letter);
}

}  // namespace

key_outcome translate_key(SDL_Keycode sym, SDL_Scancode scancode, std::uint16_t modifiers) {
    if (is_keypad_digit_or_point(scancode)) {
        // With NumLock on these type digits, which come as text.
        if (modifiers & KMOD_NUM) return {};
        return keypad_without_numlock(scancode);
    }
    if (scancode == SDL_SCANCODE_KP_ENTER || sym == SDLK_KP_ENTER) return bios(pc::key::enter);

    switch (sym) {
        case SDLK_RETURN: return bios(pc::key::enter);
        case SDLK_ESCAPE: return bios(pc::key::escape);
        case SDLK_BACKSPACE: return bios(pc::key::backspace);
        case SDLK_TAB: return bios((modifiers & KMOD_SHIFT) ? std::uint16_t{0x0F00} : pc::key::tab);
        case SDLK_UP: return bios(pc::key::up);
        case SDLK_DOWN: return bios(pc::key::down);
        case SDLK_LEFT: return bios(pc::key::left);
        case SDLK_RIGHT: return bios(pc::key::right);
        case SDLK_PAGEUP: return bios(pc::key::page_up);
        case SDLK_PAGEDOWN: return bios(pc::key::page_down);
        case SDLK_HOME: return bios(pc::key::home);
        case SDLK_END: return bios(pc::key::end);
        case SDLK_INSERT: return bios(pc::key::insert);
        case SDLK_DELETE: return bios(pc::key::del);
        case SDLK_F11: return {key_action::toggle_full_screen, 0};
        default: break;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F10) {
        return bios(static_cast<std::uint16_t>(pc::key::f1 + ((sym - SDLK_F1) << 8)));
    }

    // Ctrl with a letter types a control character, which the desktop gives as no text. With Alt
    // or AltGr held the chord is the desktop's (or a third-level character), not the PC's.
    if ((modifiers & KMOD_CTRL) && !(modifiers & (KMOD_ALT | KMOD_MODE))) {
        if (const char letter = chord_letter(sym, scancode)) return bios(ctrl_letter_key(letter));
    }
    // Space, letters, digits and punctuation: their characters come as text.
    return {};
}

}  // namespace host
