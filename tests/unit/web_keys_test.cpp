// Browser key presses to PC key values: the same values the desktop window gives for the same
// presses (tests/unit/key_translation_test.cpp has the desktop's table).
#include "host/web/dom_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using host::dom_key_action;
using host::dom_key_outcome;
namespace mod = host::dom_modifier;

dom_key_outcome bios(std::uint16_t v) { return {dom_key_action::bios_key, v}; }
const dom_key_outcome none{};
const dom_key_outcome full_screen{dom_key_action::toggle_full_screen, 0};

TEST(TranslateDomKey, TableOfPresses) {
    struct row {
        const char* name;
        const char* key;
        const char* code;
        unsigned modifiers;
        dom_key_outcome expected;
    };
    const std::vector<row> rows = {
        {"Enter", "Enter", "Enter", 0, bios(0x1C0D)},
        {"keypad Enter", "Enter", "NumpadEnter", 0, bios(0x1C0D)},
        {"Esc", "Escape", "Escape", 0, bios(0x011B)},
        {"Backspace", "Backspace", "Backspace", 0, bios(0x0E08)},
        {"Tab moves the page's focus", "Tab", "Tab", 0, none},
        {"Shift+Tab moves it back", "Tab", "Tab", mod::shift, none},
        {"F1", "F1", "F1", 0, bios(0x3B00)},
        {"F2", "F2", "F2", 0, bios(0x3C00)},
        {"F10", "F10", "F10", 0, bios(0x4400)},
        {"F11 is the page's", "F11", "F11", 0, full_screen},
        {"F12 is no PC key", "F12", "F12", 0, none},
        {"up", "ArrowUp", "ArrowUp", 0, bios(0x4800)},
        {"down", "ArrowDown", "ArrowDown", 0, bios(0x5000)},
        {"left", "ArrowLeft", "ArrowLeft", 0, bios(0x4B00)},
        {"right", "ArrowRight", "ArrowRight", 0, bios(0x4D00)},
        {"PgUp", "PageUp", "PageUp", 0, bios(0x4900)},
        {"PgDn", "PageDown", "PageDown", 0, bios(0x5100)},
        {"Home", "Home", "Home", 0, bios(0x4700)},
        {"End", "End", "End", 0, bios(0x4F00)},
        {"Ins", "Insert", "Insert", 0, bios(0x5200)},
        {"Del", "Delete", "Delete", 0, bios(0x5300)},
        {"keypad 8 without NumLock is up", "ArrowUp", "Numpad8", 0, bios(0x4800)},
        {"keypad 3 without NumLock is PgDn", "PageDown", "Numpad3", 0, bios(0x5100)},
        {"keypad point without NumLock is Del", "Delete", "NumpadDecimal", 0, bios(0x5300)},
        {"keypad 5 without NumLock", "Clear", "Numpad5", 0, none},
        {"keypad 8 with NumLock is the digit", "8", "Numpad8", 0, bios(0x0938)},
        {"keypad plus", "+", "NumpadAdd", 0, bios(0x0D2B)},
        {"Ctrl+M is Enter's ASCII on M's scan code", "m", "KeyM", mod::ctrl, bios(0x320D)},
        {"Ctrl+A", "a", "KeyA", mod::ctrl, bios(0x1E01)},
        {"Ctrl+Shift+C", "C", "KeyC", mod::ctrl | mod::shift, bios(0x2E03)},
        {"Ctrl+Z on a German layout (key at US Y)", "z", "KeyY", mod::ctrl, bios(0x2C1A)},
        {"Ctrl on a non-Latin layout uses the US letter", "\xD0\xBE", "KeyJ", mod::ctrl, bios(0x240A)},
        {"Ctrl+digit is no control character", "1", "Digit1", mod::ctrl, none},
        {"Ctrl+R reloads the page", "r", "KeyR", mod::ctrl, none},
        {"Ctrl+Shift+R reloads it afresh", "R", "KeyR", mod::ctrl | mod::shift, none},
        {"Ctrl+L goes to the address bar", "l", "KeyL", mod::ctrl, none},
        {"Ctrl+T opens a tab", "t", "KeyT", mod::ctrl, none},
        {"Ctrl+W closes the tab", "w", "KeyW", mod::ctrl, none},
        {"Ctrl+W on a non-Latin layout too", "\xD1\x86", "KeyW", mod::ctrl, none},
        {"Ctrl+Tab changes tabs", "Tab", "Tab", mod::ctrl, none},
        {"Ctrl+plus zooms in", "+", "Equal", mod::ctrl | mod::shift, none},
        {"Ctrl+equals zooms in", "=", "Equal", mod::ctrl, none},
        {"Ctrl+minus zooms out", "-", "Minus", mod::ctrl, none},
        {"Ctrl+0 resets the zoom", "0", "Digit0", mod::ctrl, none},
        {"Cmd+R is the browser's", "r", "KeyR", mod::meta, none},
        {"Ctrl+Alt+letter is the desktop's", "m", "KeyM", mod::ctrl | mod::alt, none},
        {"AltGr types its character", "@", "KeyQ", mod::ctrl | mod::alt, bios(0x0340)},
        {"Alt+letter is the browser's", "f", "KeyF", mod::alt, none},
        {"Cmd+letter is the browser's", "c", "KeyC", mod::meta, none},
        {"letter", "m", "KeyM", 0, bios(0x326D)},
        {"capital letter", "M", "KeyM", mod::shift, bios(0x324D)},
        {"space", " ", "Space", 0, bios(0x3920)},
        {"digit", "1", "Digit1", 0, bios(0x0231)},
        {"accented letter has no scan code", "\xC3\xA9", "Digit2", 0, bios(0x0082)},
        {"sharp s", "\xC3\x9F", "Minus", 0, bios(0x00E1)},
        {"euro sign is not in the code page", "\xE2\x82\xAC", "KeyE", 0, none},
        {"dead key", "Dead", "BracketLeft", 0, none},
        {"Shift alone", "Shift", "ShiftLeft", mod::shift, none},
        {"unidentified", "Unidentified", "", 0, none},
        {"malformed text", "\xC3", "KeyA", 0, none},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = host::translate_dom_key(r.key, r.code, r.modifiers);
        EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(r.expected.action));
        EXPECT_EQ(got.bios, r.expected.bios) << std::hex << "got 0x" << got.bios;
    }
}

}  // namespace
