// The script language: which lines become which commands, and how bad lines are reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/common/cp850_text.h"
#include "host/script/key_names.h"
#include "host/script/script.h"

namespace {

using host::button_action;
using host::command;
using pc::mouse_button;

struct good_case {
    const char* name;
    const char* line;
    command expected;
};

const std::vector<good_case>& good_cases() {
    static const std::vector<good_case> cases = {
        {"type_bare_trims_blanks", "type   John Smith  ", host::type_command{"John Smith"}},
        {"type_keeps_inner_quotes_when_bare", "type say \"hi\"", host::type_command{"say \"hi\""}},
        {"type_quoted_keeps_blanks", "type \"  two  \"", host::type_command{"  two  "}},
        {"type_quoted_escapes", R"(type "a\"b\\c")", host::type_command{"a\"b\\c"}},
        {"type_quoted_hash_is_text", "type \"# not a comment\"", host::type_command{"# not a comment"}},
        {"type_cp850_letter", "type \xC3\xA9t\xC3\xA9", host::type_command{"\x82t\x82"}},  // é is 82h
        {"indented_with_tab", "\t move 0 349", host::move_command{0, 349}},
        {"crlf_line_end", "move 639 0\r", host::move_command{639, 0}},
        {"key_named_in_order", "key Enter Esc Space Backspace Tab",
         host::key_command{{0x1C0D, 0x011B, 0x3920, 0x0E08, 0x0F09}}},
        {"key_kpenter_is_enter", "key KpEnter", host::key_command{{0x1C0D}}},
        {"key_arrows_pages", "key Up Down Left Right PgUp PgDn",
         host::key_command{{0x4800, 0x5000, 0x4B00, 0x4D00, 0x4900, 0x5100}}},
        {"key_home_end_ins_del", "key Home End Ins Del", host::key_command{{0x4700, 0x4F00, 0x5200, 0x5300}}},
        {"key_function_keys_ends", "key F1 F2 F9 F10", host::key_command{{0x3B00, 0x3C00, 0x4300, 0x4400}}},
        {"key_names_any_case", "key ENTER pgdn", host::key_command{{0x1C0D, 0x5100}}},
        {"key_ctrl_m_has_m_scan", "key Ctrl+M", host::key_command{{0x320D}}},
        {"key_ctrl_a_and_z", "key Ctrl+A ctrl+z", host::key_command{{0x1E01, 0x2C1A}}},
        {"key_capital_and_small_letter", "key H y", host::key_command{{0x2348, 0x1579}}},
        {"key_hash_is_a_character", "key #", host::key_command{{0x0423}}},
        {"key_hex_value", "key 0x4800 0xff 0X1", host::key_command{{0x4800, 0x00FF, 0x0001}}},
        {"press_left", "press left 10 20", host::button_command{button_action::press, mouse_button::left, 10, 20}},
        {"release_right", "release right 639 349",
         host::button_command{button_action::release, mouse_button::right, 639, 349}},
        {"click_middle_any_case", "click MIDDLE 0 0",
         host::button_command{button_action::click, mouse_button::middle, 0, 0}},
        {"wait_default", "wait", host::wait_command{}},
        {"wait_bound", "wait 250", host::wait_command{250}},
        {"snapshot_bare_path", "snapshot out/first screen.png", host::snapshot_command{"out/first screen.png"}},
        {"snapshot_quoted_path", "snapshot \" a.png\"", host::snapshot_command{" a.png"}},
        {"expect_quoted", "expect \"Do you wish\"", host::expect_command{"Do you wish"}},
        {"expect_bare", "expect Name:", host::expect_command{"Name:"}},
        {"expect_at_cell", "expect-at 3 25 \" Would\"", host::expect_at_command{3, 25, " Would"}},
        {"expect_at_text_reaches_last_column", "expect-at 79 1 \"ab\"", host::expect_at_command{79, 1, "ab"}},
        {"expect_pixel", "expect-pixel 639 349 15", host::expect_pixel_command{639, 349, 15}},
        {"expect_exit", "expect-exit 255", host::expect_exit_command{255}},
    };
    return cases;
}

TEST(ScriptParser, GoodLinesGiveTheirCommands) {
    for (const good_case& c : good_cases()) {
        SCOPED_TRACE(c.name);
        const auto parsed = host::parse_line(c.line);
        const command* got = std::get_if<command>(&parsed);
        if (got == nullptr) {
            const std::string* message = std::get_if<std::string>(&parsed);
            ADD_FAILURE() << "not a command: " << (message ? *message : std::string("(skipped)"));
            continue;
        }
        EXPECT_EQ(got->index(), c.expected.index());
        EXPECT_TRUE(*got == c.expected);
    }
}

struct bad_case {
    const char* name;
    const char* script;
    int line;
    const char* message;
};

TEST(ScriptParser, BadLinesNameTheLineAndTheFault) {
    const std::vector<bad_case> cases = {
        {"unknown_command", "wait\nklick left 1 2\n", 2, "unknown command \"klick\""},
        {"command_names_are_lower_case", "Wait\n", 1, "unknown command \"Wait\""},
        {"type_without_text", "type   \n", 1, "type: missing TEXT"},
        {"type_empty_quotes", "type \"\"\n", 1, "type: empty TEXT"},
        {"unterminated_quote", "# c\n\ntype \"abc\n", 3, "type: unterminated quote"},
        {"quote_ends_in_backslash", "expect \"abc\\\"\n", 1, "expect: unterminated quote"},
        {"unknown_escape", "type \"a\\nb\"\n", 1, "type: bad escape \"\\n\" (only \\\" and \\\\)"},
        {"text_after_quotes", "type \"a\" b\n", 1, "type: extra argument \"b\" after the quoted text"},
        {"character_outside_cp850", "type \xE2\x82\xAC\n", 1,
         "type: TEXT has a character that code page 850 lacks (or is not UTF-8)"},
        {"broken_utf8", "expect \"\xC3\"\n", 1, "expect: TEXT has a character that code page 850 lacks (or is not UTF-8)"},
        {"key_without_names", "key\n", 1, "key: missing key name"},
        {"unknown_key_name", "key Enter Entr\n", 1, "key: unknown key name \"Entr\""},
        {"f11_is_no_key", "key F11\n", 1, "key: unknown key name \"F11\""},
        {"f0_is_no_key", "key F01\n", 1, "key: unknown key name \"F01\""},
        {"ctrl_digit_is_no_key", "key Ctrl+1\n", 1, "key: unknown key name \"Ctrl+1\""},
        {"hex_too_long", "key 0x12345\n", 1, "key: unknown key name \"0x12345\""},
        {"hex_bad_digit", "key 0x12G4\n", 1, "key: unknown key name \"0x12G4\""},
        {"hex_without_digits", "key 0x\n", 1, "key: unknown key name \"0x\""},
        {"move_missing_y", "move 10\n", 1, "move: missing Y"},
        {"move_extra_argument", "move 1 2 3\n", 1, "move: extra argument \"3\""},
        {"move_bad_number", "move 1x 2\n", 1, "move: bad number \"1x\" for X"},
        {"x_past_right_edge", "move 640 0\n", 1, "move: X must be 0 to 639, not 640"},
        {"y_past_bottom_edge", "click left 0 350\n", 1, "click: Y must be 0 to 349, not 350"},
        {"negative_x", "press left -1 0\n", 1, "press: X must be 0 to 639, not -1"},
        {"huge_number", "move 99999999999999999999 0\n", 1, "move: X must be 0 to 639, not 99999999999999999999"},
        {"bad_button", "click centre 1 2\n", 1, "click: bad button \"centre\" (left, right or middle)"},
        {"missing_button", "release\n", 1, "release: missing BUTTON"},
        {"wait_zero", "wait 0\n", 1, "wait: MS must be 1 to 3600000, not 0"},
        {"wait_bad_number", "wait soon\n", 1, "wait: bad number \"soon\" for MS"},
        {"wait_extra", "wait 10 20\n", 1, "wait: extra argument \"20\""},
        {"snapshot_without_file", "snapshot\n", 1, "snapshot: missing FILE"},
        {"expect_at_column_0", "expect-at 0 1 \"a\"\n", 1, "expect-at: COL must be 1 to 80, not 0"},
        {"expect_at_row_26", "expect-at 1 26 \"a\"\n", 1, "expect-at: ROW must be 1 to 25, not 26"},
        {"expect_at_missing_text", "expect-at 1 2\n", 1, "expect-at: missing TEXT"},
        {"expect_at_past_column_80", "expect-at 80 1 \"ab\"\n", 1, "expect-at: TEXT runs past column 80"},
        {"expect_pixel_index_16", "expect-pixel 0 0 16\n", 1, "expect-pixel: INDEX must be 0 to 15, not 16"},
        {"expect_exit_missing", "expect-exit\n", 1, "expect-exit: missing N"},
        {"expect_exit_256", "expect-exit 256\n", 1, "expect-exit: N must be 0 to 255, not 256"},
        {"last_line_without_line_end", "wait\nwait x", 2, "wait: bad number \"x\" for MS"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        const host::parse_result r = host::parse_script(c.script, "t.play");
        EXPECT_FALSE(r.parsed.has_value());
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->line, c.line);
        EXPECT_EQ(r.error->message, c.message);
    }
}

TEST(ScriptParser, WholeScriptKeepsLineNumbersAndSkipsCommentsAndBlanks) {
    const host::parse_result r =
        host::parse_script("\xEF\xBB\xBF# sign in\n\n  # indented comment\ntype Ann\r\nkey Enter\n\nwait", "s");
    ASSERT_TRUE(r.parsed.has_value()) << r.error->message;
    EXPECT_EQ(r.parsed->name, "s");
    ASSERT_EQ(r.parsed->steps.size(), 3u);
    EXPECT_EQ(r.parsed->steps[0].line, 4);
    EXPECT_TRUE(r.parsed->steps[0].what == command{host::type_command{"Ann"}});
    EXPECT_EQ(r.parsed->steps[1].line, 5);
    EXPECT_EQ(r.parsed->steps[2].line, 7);
    EXPECT_TRUE(r.parsed->steps[2].what == command{host::wait_command{}});
}

TEST(ScriptParser, FirstBadLineStopsTheParse) {
    const host::parse_result r = host::parse_script("wait\nbogus\nmove 1\n", "s");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->line, 2);
    EXPECT_EQ(host::script_message("s", r.error->line, r.error->message), "s:2: unknown command \"bogus\"");
}

TEST(KeyNames, ControlLettersUseTheLettersScanCode) {
    // Each Ctrl+letter must carry the scan code of the letter's key, so the program that tells
    // keys apart by ASCII code sees 1-26 and a program reading scan codes sees the letter.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        SCOPED_TRACE(letter);
        const auto ctrl = host::key_by_name(std::string("Ctrl+") + letter);
        const auto plain = host::key_by_name(std::string(1, letter));
        ASSERT_TRUE(ctrl && plain);
        EXPECT_EQ(*ctrl & 0xFF, letter - 64);
        EXPECT_EQ(*ctrl >> 8, *plain >> 8);
    }
}

TEST(CodePage850, ConsoleBytesReachTheTerminalAsUtf8) {
    struct row {
        const char* name;
        std::string cp850, utf8;
    };
    const std::vector<row> rows = {
        {"ascii_unchanged", "Name: Ann", "Name: Ann"},
        {"accented_letters", "\x82\x87\x9A", "\xC3\xA9\xC3\xA7\xC3\x9C"},  // é ç Ü
        {"box_drawing", "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
        {"line_controls_kept", "a\r\nb\bc\td", "a\r\nb\bc\td"},
        {"other_controls_dropped", std::string("x\x07y\x1Bz\x01", 7) + std::string(1, '\0'), "xyz"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(host::cp850_to_utf8(r.cp850), r.utf8);
    }
}

TEST(CodePage850, ScriptTextGoesBackToTheSameBytes) {
    std::string all;
    for (int b = 32; b < 256; ++b) all += static_cast<char>(b);
    const std::optional<std::string> back = host::utf8_to_cp850(host::cp850_to_utf8(all));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
    EXPECT_FALSE(host::utf8_to_cp850("\xE2\x82\xAC").has_value());  // the euro sign came after code page 850
}

}  // namespace
