/*
 * Plays a parsed script against a session, with one step_runner overload for each kind of command.
 * An overload returns nothing on success or a message on failure; run_script adds the script name
 * and line, switches the program off and stops there. Mouse steps and screen checks first settle,
 * that is, wait until the program has taken the earlier input, while key steps only queue their
 * keys. expect-exit waits for the program's end instead.
 */
#include "host/script/script_runner.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "host/common/cp850_text.h"

namespace host {

namespace {

std::string quote_text(std::string_view cp850) { return "\"" + cp850_for_message(cp850) + "\""; }

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// One step; a failure comes back as its message.
class step_runner {
public:
    explicit step_runner(script_session& s) : s_(s) {}

    std::optional<std::string> operator()(const type_command& c) {
        // Checked before any key is sent, so that a program that ended earlier is reported with
        // its status. An end or a full buffer met while sending is told by keys_refused.
        if (auto e = input_refused("type")) return e;
        if (!s_.type(c.text)) return keys_refused("type");
        return std::nullopt;
    }

    std::optional<std::string> operator()(const key_command& c) {
        if (auto e = input_refused("key")) return e;
        for (std::uint16_t k : c.keys) {
            // Keys before the refused one have already been delivered and are not taken back.
            if (!s_.key(k)) return keys_refused("key");
        }
        return std::nullopt;
    }

    // The mouse keeps no queue: one release overwrites the last in the event record. So, as a
    // student looks at the screen before using the mouse, mouse steps first wait until the
    // program has taken what came before. Keys are typed ahead into the BIOS buffer.
    std::optional<std::string> operator()(const move_command& c) {
        if (auto e = settle(s_.options().wait_bound, "move")) return e;
        // This must follow settle, which also succeeds when the program has ended; tested the
        // other way round, an end during the wait would go unnoticed and the move would count as
        // done.
        if (auto e = input_refused("move")) return e;
        s_.move(c.x, c.y);
        return std::nullopt;
    }

    std::optional<std::string> operator()(const button_command& c) {
        const char* name = c.action == button_action::press ? "press" : c.action == button_action::release ? "release"
                                                                                                           : "click";
        if (auto e = settle(s_.options().wait_bound, name)) return e;
        if (auto e = input_refused(name)) return e;
        switch (c.action) {
            case button_action::press: s_.press(c.button, c.x, c.y); break;
            case button_action::release: s_.release(c.button, c.x, c.y); break;
            case button_action::click: s_.click(c.button, c.x, c.y); break;
        }
        return std::nullopt;
    }

    std::optional<std::string> operator()(const wait_command& c) {
        // On a program that has already ended this succeeds, since settle treats the end as
        // nothing left to wait for.
        return settle(c.timeout_ms ? std::chrono::milliseconds(*c.timeout_ms) : s_.options().wait_bound, "wait");
    }

    std::optional<std::string> operator()(const snapshot_command& c) {
        // No input_refused here or in the expect steps: the last screen can still be read and
        // checked after the program has ended.
        if (auto e = settle(s_.options().wait_bound, "snapshot")) return e;
        std::string error;
        if (!s_.snapshot(std::filesystem::u8path(c.path), error)) return "snapshot: " + error;
        return std::nullopt;
    }

    std::optional<std::string> operator()(const expect_command& c) {
        if (auto e = settle(s_.options().wait_bound, "expect")) return e;
        const std::string screen = s_.console_text();
        std::string shown;
        int row = 0;
        // The <= lets the part after the last '\n' be looked at even when it is empty. For "ab\n",
        // start goes 0, 3, 4: row 1 is "ab", row 2 is empty, and 4 is past the size of 3.
        for (std::size_t start = 0; start <= screen.size();) {
            ++row;
            std::size_t nl = screen.find('\n', start);
            if (nl == std::string::npos) nl = screen.size();
            const std::string_view line(screen.data() + start, nl - start);
            // The search stays within one row and uses the untrimmed line, so a text that ends in
            // blanks can match, but one that wraps onto the next row cannot.
            if (line.find(c.text) != std::string_view::npos) return std::nullopt;
            // Blank rows are left out of the message but still counted, so the row numbers shown
            // are the real ones.
            if (!trim_right(line).empty())
                shown += "\n  row " + std::to_string(row) + ": " + cp850_for_message(trim_right(line));
            start = nl + 1;
        }
        return "expect: no console row contains " + quote_text(c.text) +
               (shown.empty() ? std::string("; the console is blank") : "; the console shows:" + shown);
    }

    std::optional<std::string> operator()(const expect_at_command& c) {
        if (auto e = settle(s_.options().wait_bound, "expect-at")) return e;
        // Kept in a named string because `from` below is a view into it.
        const std::string row = s_.machine().con.row_text(c.row);
        // The column is 1-based, so column 5 skips 4 bytes. The min keeps substr from throwing
        // when the row is shorter than that; `from` is then empty and the step fails with an empty
        // reading.
        const std::string_view from =
            std::string_view(row).substr(std::min(row.size(), static_cast<std::size_t>(c.column - 1)));
        if (from.starts_with(c.text)) return std::nullopt;
        return "expect-at: column " + std::to_string(c.column) + ", row " + std::to_string(c.row) + " reads " +
               quote_text(trim_right(from)) + ", expected " + quote_text(c.text);
    }

    std::optional<std::string> operator()(const expect_pixel_command& c) {
        if (auto e = settle(s_.options().wait_bound, "expect-pixel")) return e;
        const pc::frame f = s_.frame();
        // Pixels are stored row by row. In graphics mode the frame includes the mouse cursor, so a
        // cursor lying over (x, y) is what gets compared.
        const int shown = f.pixels[static_cast<std::size_t>(c.y * pc::screen_width + c.x)];
        if (shown == c.index) return std::nullopt;
        return "expect-pixel: (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") shows index " +
               std::to_string(shown) + ", expected " + std::to_string(c.index);
    }

    std::optional<std::string> operator()(const expect_exit_command& c) {
        const std::optional<int> status = s_.wait_exit();
        if (!status) {
            // wait_exit gives nothing both when the time runs out and when an ended program has no
            // status, so ended() tells the two apart.
            if (s_.ended()) return std::string("expect-exit: the program was switched off");
            return "expect-exit: the program still runs after " + bound_text(s_.options().wait_bound);
        }
        if (*status != c.status)
            return "expect-exit: the program ended with status " + std::to_string(*status) + ", expected " +
                   std::to_string(c.status);
        return std::nullopt;
    }

private:
    static std::string bound_text(std::chrono::milliseconds bound) { return std::to_string(bound.count()) + " ms"; }

    std::optional<std::string> input_refused(const char* what) {
        if (!s_.ended()) return std::nullopt;
        const std::optional<int> status = s_.status();
        return std::string(what) + ": the program has already ended" +
               (status ? " with status " + std::to_string(*status) : std::string());
    }

    std::string keys_refused(const char* what) {
        // A refused key has two causes, and the end is tested first because the buffer message
        // would be misleading for a program that is gone.
        if (s_.ended()) return std::string(what) + ": the program ended before it took all the keys";
        return std::string(what) + ": the keyboard buffer stayed full for " + bound_text(s_.options().wait_bound) +
               ": the program takes no keys";
    }

    // Until the program has taken everything given so far (or has ended).
    std::optional<std::string> settle(std::chrono::milliseconds bound, const char* what) {
        // wait_idle is false on a time-out and also when the program has ended; only the time-out
        // is a failure here. Callers that need a running program must check for the end
        // themselves.
        if (s_.wait_idle(bound) || s_.ended()) return std::nullopt;
        return std::string(what) + ": timed out after " + bound_text(bound) +
               " waiting for the program to take its input";
    }

    script_session& s_;
};

}  // namespace

int run_script(const script& s, script_session& session, std::ostream& errors) {
    step_runner runner(session);
    for (const script_step& step : s.steps) {
        if (std::optional<std::string> failure = std::visit(runner, step.what)) {
            errors << script_message(s.name, step.line, *failure) << '\n';
            session.switch_off();
            return status_script_failed;
        }
    }
    // The last input gets its effect before the end, so a run's result does not depend on timing.
    session.wait_idle();
    // A time-out of the last wait is not a failure. The end is tested before switch_off, so that
    // only a program that ended earlier gives its own status, or 0 if it has none.
    if (session.ended()) return session.status().value_or(0);
    session.switch_off();
    return 0;
}

}  // namespace host
