// One run of the program on the stand-in PC, as every host starts, feeds, watches and ends it.
// A host gives input and reads the screen through this small surface; everything it is told
// comes through the two notifications of session_config.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "host/common/run_record.h"
#include "pc/display.h"
#include "pc/machine.h"
#include "pc/mouse_driver.h"
#include "pc/printer.h"
#include "pc/processor.h"

namespace host {

// What every host gives a run of the program: the machine's options (the lesson folder, the
// mouse driver and graphics adapter fitted, where printed reports go: empty means a
// pc::file_spooler appending to printer-output.txt in the lesson folder), its console and entry.
struct program_options : pc::machine_options {
    // Gets every byte the program writes on the console (code page 850), on the program thread;
    // at the end of the run it is given a line end if the last line lacked one.
    std::function<void(std::string_view)> console_sink;
    // The program's entry; empty means pictutor::run_program. Tests of the host itself and the
    // benchmarks give a small one of their own.
    std::function<void()> entry;
    // Gets the run's answer record once the run has ended, on a thread of the session's, just
    // before on_end. Empty: no record is kept.
    std::function<void(const run_record&)> on_record;
    // The record's clock; empty means the system's.
    record_clock clock;
};

struct session_config : program_options {
    // The screen or the mouse cursor changed. Called on the program thread under the display's
    // lock: it must only wake the host, never call back into the session.
    std::function<void()> on_change;
    // The program has ended and its status is known. Called once, on a thread of the session's,
    // just after wait_end() starts returning true; it has returned when the session is gone.
    std::function<void()> on_end;
    // Runs the program on the calling thread (run_here) instead of its own: each of its waits
    // calls this, with no lock held, to hand control to the host until input may have come or
    // `bound` passed (nothing: no bound; the machine's waits give none, and yield again after a
    // turn that brought no input). Empty: the program gets its own thread (start()).
    pc::program_yield yield;
};

// The machine's fonts, read once per process. Throws pc::font_error when one cannot be loaded.
std::shared_ptr<const pc::machine_fonts> session_fonts();

// Writes console bytes to standard output as UTF-8, flushed (a console_sink for terminals).
void console_to_stdout(std::string_view cp850);

// Builds the machine and binds the program to it; start() runs the program on its own thread,
// run_here() on the host's.
// Only one session exists at a time (the program has one binding): a second one throws
// std::logic_error. Throws pc::font_error when a font cannot be loaded.
class session {
public:
    explicit session(session_config config);
    ~session();  // switches the machine off, waits for the program's thread, unbinds
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // One of these, once. start() runs the program on its own thread (no yield configured);
    // run_here() runs it on this thread to its end (yield configured), the host taking its turns
    // inside the yield, and returns its status as status() would; on_end has been called by then.
    void start();
    std::optional<int> run_here();

    // The keyboard: false when the BIOS buffer is full (the key is lost, as on the PC). text()
    // gives each character of typed UTF-8 text as its key (bios_keys_for_text: characters code
    // page 850 lacks and control characters have none) and returns how many the buffer took.
    bool key(std::uint16_t bios_value);
    std::size_t text(std::string_view utf8);

    // The pointing device, in screen pixels; the driver keeps the cursor in its ranges.
    void pointer_move(int x, int y);
    void button(pc::mouse_button b, bool down, int x, int y);
    void button(pc::mouse_button b, bool down);  // where the cursor is

    // The screen as the program drew it, and the mouse cursor to draw over it.
    void copy_frame(pc::frame& into) const;
    std::uint64_t frame_generation() const;
    pc::mouse_cursor_view cursor() const;

    // Ends a program that still runs: its blocked calls unwind and nothing more is written.
    void switch_off();
    // True while the ended program's report is on its way to the printer.
    bool printing() const;

    // Until the program waits for input with everything given so far taken in. False on
    // time-out, and when the program has ended.
    bool wait_idle(std::chrono::milliseconds bound);
    // The same without waiting: the program waits for input with everything given so far taken
    // in, or it has ended.
    bool idle() const;
    bool ended() const;
    // The exit status once ended; nothing while it runs, or when it was switched off.
    std::optional<int> status();
    // Until the program has ended (bounded: false when it still runs).
    bool wait_end(std::chrono::milliseconds bound);
    void wait_end();

    // The answer record so far (on_record set): read it on the program's thread while the
    // program runs inline (a host's yield), or once the run has ended. Nullptr without one.
    const run_record* record() const { return record_ ? &record_->record() : nullptr; }

    pc::machine& machine() { return *machine_; }
    const pc::machine& machine() const { return *machine_; }

private:
    void watch();
    void finish(std::optional<int> status);

    session_config config_;
    std::unique_ptr<pc::machine> machine_;
    std::unique_ptr<record_keeper> record_;
    std::unique_ptr<pc::processor> processor_;
    std::thread watcher_;
    mutable std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;  // the watcher has the status
    std::optional<int> status_;
};

}  // namespace host
