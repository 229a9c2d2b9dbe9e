// The script language of pictutor-play: one command a line, parsed whole before anything runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pc/mouse_driver.h"

namespace host {

// Texts of `type`, `expect` and `expect-at` are held as code page 850 bytes, as the console has them.
struct type_command {
    std::string text;
    friend bool operator==(const type_command&, const type_command&) = default;
};
struct key_command {
    std::vector<std::uint16_t> keys;  // BIOS values, in order
    friend bool operator==(const key_command&, const key_command&) = default;
};
struct move_command {
    int x = 0, y = 0;
    friend bool operator==(const move_command&, const move_command&) = default;
};
enum class button_action { press, release, click };
struct button_command {
    button_action action = button_action::click;
    pc::mouse_button button = pc::mouse_button::left;
    int x = 0, y = 0;
    friend bool operator==(const button_command&, const button_command&) = default;
};
struct wait_command {
    std::optional<int> timeout_ms;  // nothing: the run's default bound
    friend bool operator==(const wait_command&, const wait_command&) = default;
};
struct snapshot_command {
    std::string path;  // as written; UTF-8
    friend bool operator==(const snapshot_command&, const snapshot_command&) = default;
};
struct expect_command {
    std::string text;
    friend bool operator==(const expect_command&, const expect_command&) = default;
};
struct expect_at_command {
    int column = 1, row = 1;  // 1-based console cell
    std::string text;
    friend bool operator==(const expect_at_command&, const expect_at_command&) = default;
};
struct expect_pixel_command {
    int x = 0, y = 0, index = 0;
    friend bool operator==(const expect_pixel_command&, const expect_pixel_command&) = default;
};
struct expect_exit_command {
    int status = 0;
    friend bool operator==(const expect_exit_command&, const expect_exit_command&) = default;
};

using command = std::variant<type_command, key_command, move_command, button_command, wait_command,
                             snapshot_command, expect_command, expect_at_command, expect_pixel_command,
                             expect_exit_command>;

struct script_step {
    int line = 0;  // 1-based line of the script
    command what;
};

struct script {
    std::string name;  // how messages name the script
    std::vector<script_step> steps;
};

struct script_error {
    int line = 0;
    std::string message;
};

// "NAME:LINE: message", the form of every script message.
std::string script_message(std::string_view name, int line, std::string_view message);

struct parse_result {
    std::optional<script> parsed;   // set when every line was good
    std::optional<script_error> error;  // the first bad line
};

// Parses a whole script (UTF-8; LF or CR LF line ends). Blank lines and lines whose first
// non-blank character is '#' are skipped.
parse_result parse_script(std::string_view text, std::string name);

// One line on its own: nothing for a blank or comment line, else the command or the message.
std::variant<std::monostate, command, std::string> parse_line(std::string_view line);

// Bounds the parser enforces.
inline constexpr int max_wait_ms = 3'600'000;

}  // namespace host
