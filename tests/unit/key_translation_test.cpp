// Desktop key presses and typed text to PC key values.
#include "host/sdl/key_translation.h"

#include <gtest/gtest.h>

#include <SDL_keyboard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::key_action;
using host::key_outcome;

// The high byte is the scan code and the low byte the ASCII code: 0x1C0D is scan code 0x1C with
// 0x0D, carriage return. A low byte of 0 marks a key without ASCII, as in F1's 0x3B00.
key_outcome bios(std::uint16_t v) { return {key_action::bios_key, v}; }
// Both fields are compared in the loop below, so a row expecting this also requires the default
// bios value, not just the default action.
const key_outcome none{};
const key_outcome full_screen{key_action::toggle_full_screen, 0};

// Letters, digits and space must give none here because their text goes through
// bios_keys_for_text. If translate_key answered for them too, one press of M would enter two keys.
TEST(TranslateKey, TableOfKeysThatTypeNoText) {
    struct row {
        const char* name;
        // The keycode is what the layout puts on the key, the scan code is where the key sits. The
        // German row tells them apart: Z at the US Y position must still give 0x2C1A, so the
        // letter comes from sym. Keycode 0x43E is no Latin letter, so there the position J decides
        // and gives 0x240A.
        SDL_Keycode sym;
        SDL_Scancode scancode;
        // KMOD_NUM turns the keypad from cursor keys into digits, which then come as text, but
        // leaves the grey arrows alone. Ctrl with Alt or with KMOD_MODE must give none.
        std::uint16_t mod;
        key_outcome expected;
    };
    // Ctrl with a letter gives the letter's place in the alphabet as ASCII: M is the 13th, so
    // 0x0D. That equals Enter's ASCII, and the scan code, 0x32 against 0x1C, is what keeps the two
    // keys apart.
    const std::vector<row> rows = {
        {"Enter", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_NONE, bios(0x1C0D)},
        {"keypad Enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NONE, bios(0x1C0D)},
        {"keypad Enter with NumLock", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NUM, bios(0x1C0D)},
        {"Esc", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_NONE, bios(0x011B)},
        {"Backspace", SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, KMOD_NONE, bios(0x0E08)},
        {"Tab", SDLK_TAB, SDL_SCANCODE_TAB, KMOD_NONE, bios(0x0F09)},
        {"Shift+Tab", SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LSHIFT, bios(0x0F00)},
        {"F1", SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE, bios(0x3B00)},
        {"F2", SDLK_F2, SDL_SCANCODE_F2, KMOD_NONE, bios(0x3C00)},
        {"F9", SDLK_F9, SDL_SCANCODE_F9, KMOD_NONE, bios(0x4300)},
        {"F10", SDLK_F10, SDL_SCANCODE_F10, KMOD_NONE, bios(0x4400)},
        {"F11 is the window's", SDLK_F11, SDL_SCANCODE_F11, KMOD_NONE, full_screen},
        {"F12 is no PC key", SDLK_F12, SDL_SCANCODE_F12, KMOD_NONE, none},
        {"grey up", SDLK_UP, SDL_SCANCODE_UP, KMOD_NONE, bios(0x4800)},
        {"grey down", SDLK_DOWN, SDL_SCANCODE_DOWN, KMOD_NONE, bios(0x5000)},
        {"grey left", SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_NONE, bios(0x4B00)},
        {"grey right", SDLK_RIGHT, SDL_SCANCODE_RIGHT, KMOD_NONE, bios(0x4D00)},
        {"grey up with NumLock on", SDLK_UP, SDL_SCANCODE_UP, KMOD_NUM, bios(0x4800)},
        {"PgUp", SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, KMOD_NONE, bios(0x4900)},
        {"PgDn", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, KMOD_NONE, bios(0x5100)},
        {"Home", SDLK_HOME, SDL_SCANCODE_HOME, KMOD_NONE, bios(0x4700)},
        {"End", SDLK_END, SDL_SCANCODE_END, KMOD_NONE, bios(0x4F00)},
        {"Ins", SDLK_INSERT, SDL_SCANCODE_INSERT, KMOD_NONE, bios(0x5200)},
        {"Del", SDLK_DELETE, SDL_SCANCODE_DELETE, KMOD_NONE, bios(0x5300)},
        {"keypad 8 without NumLock", SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NONE, bios(0x4800)},
        {"keypad 2 without NumLock", SDLK_KP_2, SDL_SCANCODE_KP_2, KMOD_NONE, bios(0x5000)},
        {"keypad 4 without NumLock", SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NONE, bios(0x4B00)},
        {"keypad 6 without NumLock", SDLK_KP_6, SDL_SCANCODE_KP_6, KMOD_NONE, bios(0x4D00)},
        {"keypad 9 without NumLock", SDLK_KP_9, SDL_SCANCODE_KP_9, KMOD_NONE, bios(0x4900)},
        {"keypad 3 without NumLock", SDLK_KP_3, SDL_SCANCODE_KP_3, KMOD_NONE, bios(0x5100)},
        {"keypad 7 without NumLock", SDLK_KP_7, SDL_SCANCODE_KP_7, KMOD_NONE, bios(0x4700)},
        {"keypad 1 without NumLock", SDLK_KP_1, SDL_SCANCODE_KP_1, KMOD_NONE, bios(0x4F00)},
        {"keypad 0 without NumLock", SDLK_KP_0, SDL_SCANCODE_KP_0, KMOD_NONE, bios(0x5200)},
        {"keypad point without NumLock", SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KMOD_NONE, bios(0x5300)},
        {"keypad 5 without NumLock", SDLK_KP_5, SDL_SCANCODE_KP_5, KMOD_NONE, none},
        {"keypad 8 with NumLock types a digit", SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NUM, none},
        {"keypad point with NumLock types", SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KMOD_NUM, none},
        {"keypad plus types", SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, KMOD_NONE, none},
        {"Ctrl+M is Enter's ASCII on M's scan code", SDLK_m, SDL_SCANCODE_M, KMOD_LCTRL, bios(0x320D)},
        {"Ctrl+A", SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL, bios(0x1E01)},
        {"Ctrl+Z on the right Ctrl", SDLK_z, SDL_SCANCODE_Z, KMOD_RCTRL, bios(0x2C1A)},
        {"Ctrl+Shift+C", SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL | KMOD_LSHIFT, bios(0x2E03)},
        {"Ctrl+Z on a German layout (key at US Y)", SDLK_z, SDL_SCANCODE_Y, KMOD_LCTRL, bios(0x2C1A)},
        {"Ctrl on a non-Latin layout uses the US letter", 0x43E, SDL_SCANCODE_J, KMOD_LCTRL, bios(0x240A)},
        {"Ctrl+Alt+letter is the desktop's", SDLK_m, SDL_SCANCODE_M, KMOD_LCTRL | KMOD_LALT, none},
        {"AltGr+letter is the desktop's", SDLK_q, SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_MODE, none},
        {"Ctrl+digit is no control character", SDLK_1, SDL_SCANCODE_1, KMOD_LCTRL, none},
        {"letter comes as text", SDLK_m, SDL_SCANCODE_M, KMOD_NONE, none},
        {"capital letter comes as text", SDLK_m, SDL_SCANCODE_M, KMOD_LSHIFT, none},
        {"space comes as text", SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_NONE, none},
        {"digit comes as text", SDLK_7, SDL_SCANCODE_7, KMOD_NONE, none},
        {"Shift alone", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, none},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = host::translate_key(r.sym, r.scancode, r.mod);
        // The cast lets a failure print the action as a plain number.
        EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(r.expected.action));
        EXPECT_EQ(got.bios, r.expected.bios) << std::hex << "got 0x" << got.bios;
    }
}

// A character passes through two steps: UTF-8 to its code page 850 byte, then that byte to a key
// value. The two bytes C3 A9 become 0x82, which no US key types, so the scan code is 0 and the
// value 0x0082.
TEST(BiosKeysForText, OneKeyPerCharacterInCodePage850) {
    struct row {
        const char* name;
        std::string utf8;
        std::vector<std::uint16_t> expected;
    };
    // The literal "a\xE2\x82\xAC" "b" is split because a hex escape takes in every hex digit that
    // follows, and b is one. Enter and Tab have their own rows in the key table, so their control
    // characters in text must add nothing.
    const std::vector<row> rows = {
        {"small letter", "a", {0x1E61}},
        {"capital letter", "A", {0x1E41}},
        {"space", " ", {0x3920}},
        {"digit", "1", {0x0231}},
        {"keypad digit text is the main-block digit", "8", {0x0938}},
        {"accented letter has no scan code", "\xC3\xA9", {0x0082}},
        {"sharp s", "\xC3\x9F", {0x00E1}},
        {"euro sign is not in the code page", "\xE2\x82\xAC", {}},
        {"unrepresentable between two letters", "a\xE2\x82\xAC" "b", {0x1E61, 0x3062}},
        {"several characters in one event", "Hi!", {0x2348, 0x1769, 0x0221}},
        {"control characters are dropped", "\r\t\x7f", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Comparing whole vectors checks count and order too: the euro sign between a and b must
        // leave no gap value behind.
        EXPECT_EQ(host::bios_keys_for_text(r.utf8), r.expected);
    }
}

}  // namespace
