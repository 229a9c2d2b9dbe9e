// The program on the stand-in PC without a window: input given from the calling thread, and
// everything a check needs read back (screen, console, exit status).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/session.h"
#include "pc/display.h"
#include "pc/machine.h"
#include "pc/mouse_driver.h"
#include "pc/printer.h"

namespace host {

struct session_options : program_options {
    // Longest wait for the program to take its input, to end, or to make room for keys.
    std::chrono::milliseconds wait_bound{5000};
};

// A host::session driven from the calling thread with bounded waits. Only one session exists at
// a time: the program's platform layer is bound to one machine.
class script_session {
public:
    // Builds the machine, binds the program to it and starts the program thread. Throws
    // pc::font_error when a font of the machine cannot be loaded, std::logic_error while
    // another session exists.
    explicit script_session(session_options options = {});
    ~script_session();  // switches the machine off, joins the program thread, unbinds
    script_session(const script_session&) = delete;
    script_session& operator=(const script_session&) = delete;

    pc::machine& machine() { return session_->machine(); }
    const session_options& options() const { return options_; }

    // Keys into the BIOS buffer: each character of `cp850_text` as its key. When the buffer is
    // full the program is given up to the wait bound to take keys; false when a key could not
    // be delivered (buffer still full, or the program ended).
    bool type(std::string_view cp850_text);
    bool key(std::uint16_t bios_value);

    // The pointing device; positions are screen pixels.
    void move(int x, int y);
    void press(pc::mouse_button button, int x, int y);
    void release(pc::mouse_button button, int x, int y);
    void click(pc::mouse_button button, int x, int y);  // press, then release, at (x, y)

    // Until the program waits for input with everything given so far taken in. False on
    // time-out, and when the program has ended (see ended()).
    bool wait_idle();
    bool wait_idle(std::chrono::milliseconds bound);

    // Until the program has ended, bounded; its exit status, or nothing if it still runs.
    std::optional<int> wait_exit();
    std::optional<int> wait_exit(std::chrono::milliseconds bound);

    bool ended() const;
    std::optional<int> status();  // the exit status once ended

    // The screen as shown: the visual page's palette indices with the mouse cursor applied
    // (in graphics mode, where the driver draws it), and the palette.
    pc::frame frame() const;
    // The same as an RGB PNG; false with a message in `error`.
    bool snapshot(const std::filesystem::path& path, std::string& error) const;
    std::string console_text() const;  // the 25 console rows joined with '\n'

    // Ends a program that still runs; blocked calls on its thread unwind. Idempotent.
    void switch_off();

private:
    bool push_key(std::uint16_t value);

    session_options options_;
    std::unique_ptr<session> session_;
};

}  // namespace host
