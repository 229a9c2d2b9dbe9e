/*
 * Turns script text into commands with their line numbers, or into the first error. parse_script
 * cuts the text into lines, parse_line strips each one and splits off the command name, and
 * parse_command reads the arguments through a line_parser. Each read consumes the front of the
 * same view, so the order of the calls is the argument order of the language. A bad argument
 * throws line_error, which parse_line catches and returns as a message.
 */
#include "host/script/script.h"

#include <charconv>
#include <utility>

#include "host/common/cp850_text.h"
#include "host/script/key_names.h"
#include "pc/console.h"
#include "pc/display.h"

namespace host {

namespace {

// A bad line: the parser stops at the first one.
struct line_error {
    std::string message;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The next blank-separated word of `rest`, which moves past it.
std::string_view next_word(std::string_view& rest) {
    rest = trim(rest);
    std::size_t n = 0;
    while (n < rest.size() && !is_blank(rest[n])) ++n;
    const std::string_view word = rest.substr(0, n);
    rest.remove_prefix(n);
    return word;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

class line_parser {
public:
    // Both views point into the caller's text, so a parser must not outlive the line it reads.
    line_parser(std::string_view name, std::string_view rest) : name_(name), rest_(rest) {}

    [[noreturn]] void fail(const std::string& what) const { throw line_error{std::string(name_) + ": " + what}; }

    int number(const char* what, int min, int max) {
        const std::string_view word = next_word(rest_);
        if (word.empty()) fail(std::string("missing ") + what);
        long long value = 0;
        // from_chars stops at the first character that does not fit, so "12abc" would give 12;
        // comparing `end` with the end of the word refuses it.
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        // A number too big for long long leaves `value` at 0, which could pass the range test. It
        // is put just outside the range instead, so that the user gets the range message: a huge X
        // becomes max_x + 1. The LL keeps that sum from overflowing int.
        if (ec == std::errc::result_out_of_range) value = (word.front() == '-') ? min - 1LL : max + 1LL;
        else if (ec != std::errc{} || end != word.data() + word.size())
            fail("bad number \"" + std::string(word) + "\" for " + what);
        if (value < min || value > max) {
            fail(std::string(what) + " must be " + std::to_string(min) + " to " + std::to_string(max) + ", not " +
                 std::string(word));
        }
        return static_cast<int>(value);
    }

    pc::mouse_button button() {
        const std::string_view word = next_word(rest_);
        if (word.empty()) fail("missing BUTTON");
        // Button names match in any case, unlike command names, which parse_command compares
        // exactly.
        const std::string b = lower(word);
        if (b == "left") return pc::mouse_button::left;
        if (b == "right") return pc::mouse_button::right;
        if (b == "middle") return pc::mouse_button::middle;
        fail("bad button \"" + std::string(word) + "\" (left, right or middle)");
    }

    // The rest of the line as text: quoted (keeping blanks, with \" and \\) or bare (trimmed).
    std::string raw_text(const char* what) {
        const std::string_view s = trim(rest_);
        // A text argument takes the whole rest of the line, which is why parse_command does not
        // call end() after one.
        rest_ = {};
        if (s.empty()) fail(std::string("missing ") + what);
        // In bare text, quotes and backslashes are ordinary characters, so a "b" is kept just as
        // written.
        if (s.front() != '"') return std::string(s);
        std::string out;
        std::size_t i = 1;
        for (;; ++i) {
            if (i >= s.size()) fail("unterminated quote");
            const char c = s[i];
            if (c == '"') break;
            if (c == '\\') {
                if (i + 1 >= s.size()) fail("unterminated quote");
                // This steps onto the escaped character and the loop's own ++i steps past it, so
                // an escaped quote does not end the text.
                const char e = s[++i];
                if (e != '"' && e != '\\') fail(std::string("bad escape \"\\") + e + "\" (only \\\" and \\\\)");
                out += e;
            } else {
                out += c;
            }
        }
        const std::string_view after = trim(s.substr(i + 1));
        if (!after.empty()) fail("extra argument \"" + std::string(after) + "\" after the quoted text");
        // Only the quoted form can get here empty, from "". It is refused because an empty text
        // would be found in any console row and the check would pass without testing anything.
        if (out.empty()) fail(std::string("empty ") + what);
        return out;
    }

    // Console text: code page 850, as typed or as the console holds it.
    std::string console_text(const char* what) {
        std::string utf8 = raw_text(what);
        std::optional<std::string> bytes = utf8_to_cp850(utf8);
        if (!bytes) fail(std::string(what) + " has a character that code page 850 lacks (or is not UTF-8)");
        return std::move(*bytes);
    }

    key_command keys() {
        key_command k;
        // Reads to the end of the line, so no end() is needed: each further word is either a key
        // name or an error.
        for (std::string_view word = next_word(rest_); !word.empty(); word = next_word(rest_)) {
            const std::optional<std::uint16_t> value = key_by_name(word);
            if (!value) fail("unknown key name \"" + std::string(word) + "\"");
            k.keys.push_back(*value);
        }
        if (k.keys.empty()) fail("missing key name");
        return k;
    }

    bool at_end() const { return trim(rest_).empty(); }

    // Call this after the last argument of a command with a fixed number of them; without it,
    // surplus words would be accepted silently.
    void end() const {
        const std::string_view extra = trim(rest_);
        if (!extra.empty()) fail("extra argument \"" + std::string(extra) + "\"");
    }

private:
    std::string_view name_;
    std::string_view rest_;
};

constexpr int max_x = pc::screen_width - 1;
constexpr int max_y = pc::screen_height - 1;

command parse_command(std::string_view name, std::string_view rest) {
    line_parser p(name, rest);
    if (name == "type") return type_command{p.console_text("TEXT")};
    if (name == "key") return p.keys();
    if (name == "move") {
        move_command m;
        // X and Y are read in separate statements because, as arguments of one call, their order
        // of evaluation would be unspecified and the two could be swapped.
        m.x = p.number("X", 0, max_x);
        m.y = p.number("Y", 0, max_y);
        p.end();
        return m;
    }
    if (name == "press" || name == "release" || name == "click") {
        button_command b;
        b.action = name == "press" ? button_action::press : name == "release" ? button_action::release
                                                                                 : button_action::click;
        b.button = p.button();
        b.x = p.number("X", 0, max_x);
        b.y = p.number("Y", 0, max_y);
        p.end();
        return b;
    }
    if (name == "wait") {
        wait_command w;
        // Without a number timeout_ms stays unset, and the runner then uses the session's own
        // bound.
        if (!p.at_end()) w.timeout_ms = p.number("MS", 1, max_wait_ms);
        p.end();
        return w;
    }
    // The path stays UTF-8, since it names a file and is never compared with console bytes.
    if (name == "snapshot") return snapshot_command{p.raw_text("FILE")};
    if (name == "expect") return expect_command{p.console_text("TEXT")};
    if (name == "expect-at") {
        expect_at_command e;
        e.column = p.number("COL", 1, pc::console_columns);
        e.row = p.number("ROW", 1, pc::console_rows);
        e.text = p.console_text("TEXT");
        // Code page 850 has one byte for each character, so size() counts cells. With 80 columns,
        // COL 79 leaves 80 - 79 + 1 = 2 cells, and a text of three characters is refused here
        // instead of failing at each run.
        if (e.text.size() > static_cast<std::size_t>(pc::console_columns - e.column + 1))
            p.fail("TEXT runs past column " + std::to_string(pc::console_columns));
        return e;
    }
    if (name == "expect-pixel") {
        expect_pixel_command e;
        e.x = p.number("X", 0, max_x);
        e.y = p.number("Y", 0, max_y);
        e.index = p.number("INDEX", 0, 15);
        p.end();
        return e;
    }
    if (name == "expect-exit") {
        expect_exit_command e{p.number("N", 0, 255)};
        p.end();
        return e;
    }
    // Thrown directly, because fail() would put the unknown name in front of the message a second
    // time.
    throw line_error{"unknown command \"" + std::string(name) + "\""};
}

}  // namespace

std::string script_message(std::string_view name, int line, std::string_view message) {
    return std::string(name) + ":" + std::to_string(line) + ": " + std::string(message);
}

std::variant<std::monostate, command, std::string> parse_line(std::string_view line) {
    // trim() does not count a carriage return as blank, so with CR LF line ends it would otherwise
    // stick to the last word.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = trim(line);
    // A '#' starts a comment only as the first non-blank character; in "type a # b" it belongs to
    // the text.
    if (rest.empty() || rest.front() == '#') return std::monostate{};
    const std::string_view name = next_word(rest);
    try {
        return parse_command(name, rest);
    } catch (const line_error& e) {
        return e.message;
    }
}

parse_result parse_script(std::string_view text, std::string name) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark some editors write
    script s;
    s.name = std::move(name);
    int line_number = 0;
    while (!text.empty()) {
        // Skipped lines count too, so the numbers in messages match those an editor shows.
        ++line_number;
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // A final line end adds no extra line: "wait\n" leaves an empty view after one turn, and
        // the loop stops.
        text = (nl == std::string_view::npos) ? std::string_view{} : text.substr(nl + 1);
        auto parsed = parse_line(line);
        if (auto* message = std::get_if<std::string>(&parsed)) {
            // The steps gathered so far are dropped, so a script with any bad line yields nothing
            // to run.
            return parse_result{std::nullopt, script_error{line_number, std::move(*message)}};
        }
        if (auto* c = std::get_if<command>(&parsed)) s.steps.push_back({line_number, std::move(*c)});
    }
    return parse_result{std::move(s), std::nullopt};
}

}  // namespace host
