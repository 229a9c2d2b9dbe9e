/*
 * Turns one key name of a script into a 16-bit BIOS value, scan code in the high byte and
 * character code in the low one. The forms are tried in a fixed order: single character,
 * hexadecimal value, table name, function key, Ctrl with a letter. The single character is looked
 * at before the name is lower-cased, which is why its case counts and that of the names does not.
 */
#include "host/script/key_names.h"

#include <array>
#include <charconv>
#include <string>

#include "host/common/cp850_text.h"
#include "pc/keyboard.h"

namespace host {

namespace {

// Names in the table must be lower case, as they are compared with the lowered input.
struct named_key {
    std::string_view name;
    std::uint16_t value;
};

// The keypad's Enter gives the same value as the main Enter on the BIOS read the program uses.
constexpr std::array<named_key, 16> named_keys{{
    {"enter", pc::key::enter},
    {"kpenter", pc::key::enter},
    {"esc", pc::key::escape},
    {"space", pc::key::space},
    {"backspace", pc::key::backspace},
    {"tab", pc::key::tab},
    {"up", pc::key::up},
    {"down", pc::key::down},
    {"left", pc::key::left},
    {"right", pc::key::right},
    {"pgup", pc::key::page_up},
    {"pgdn", pc::key::page_down},
    {"home", pc::key::home},
    {"end", pc::key::end},
    {"ins", pc::key::insert},
    {"del", pc::key::del},
}};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<std::uint16_t> key_by_name(std::string_view name) {
    if (name.empty()) return std::nullopt;

    // One character: the key that types it.
    if (const auto byte = utf8_to_cp850(name); byte && byte->size() == 1) {
        // Unsigned, because where char is signed the codes from 128 up would be negative and be
        // refused as controls.
        const auto c = static_cast<std::uint8_t>((*byte)[0]);
        if (c <= 32 || c == 127) return std::nullopt;  // blanks and controls have names
        return pc::bios_key_for_char(c);
    }

    // The length limits leave one to four digits, so the value fits 16 bits.
    if (name.size() >= 3 && name.size() <= 6 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        const std::string_view digits = name.substr(2);
        for (char c : digits) {
            if (!is_hex_digit(c)) return std::nullopt;
        }
        unsigned value = 0;
        // The digits were checked above, so the conversion takes them whole and its result needs
        // no test.
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        return static_cast<std::uint16_t>(value);
    }

    const std::string key = lower(name);
    for (const named_key& k : named_keys) {
        if (k.name == key) return k.value;
    }

    // F1-F10: scan codes 3Bh-44h, no ASCII code.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
        int n = 0;
        const auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
        // The end test refuses "f1x", and the test for a leading zero refuses "f01", which would
        // otherwise pass as F1.
        if (ec == std::errc{} && end == key.data() + key.size() && n >= 1 && n <= 10 && key[1] != '0') {
            // The scan code sits in the high byte, so F10 is F1 plus 0900h.
            return static_cast<std::uint16_t>(pc::key::f1 + ((n - 1) << 8));
        }
        return std::nullopt;
    }

    // Ctrl+letter: the control code (letter - 64) with the letter's own scan code.
    if (key.size() == 6 && key.starts_with("ctrl+") && key[5] >= 'a' && key[5] <= 'z') {
        const auto upper = static_cast<std::uint8_t>(key[5] - 'a' + 'A');
        const auto scan = static_cast<std::uint16_t>(pc::bios_key_for_char(upper) & 0xFF00);
        // For Ctrl+C the low byte is 67 - 64 = 3.
        return static_cast<std::uint16_t>(scan | (upper - 64));
    }
    return std::nullopt;
}

}  // namespace host
