// What the fuzz targets share: one lesson folder per process, the fuzz input split into an input
// tape and a file, the program's start-up, and the two ways a target runs the program's routines
// (on the calling thread when they never wait, on a script session when they do).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "../support/lesson_builder.h"
#include "../support/machines.h"
#include "control/state.h"
#include "host/script/script_session.h"
#include "mouse/gmouscur.h"
#include "mouse/mouse.h"
#include "pc/keyboard.h"
#include "pc/mouse_driver.h"
#include "pc/runtime.h"
#include "screen/platform.h"

namespace fuzzing {

// Reported as a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

// The lesson folder of this process; made at the first use, removed when the process ends.
inline const testing_support::lesson_folder& lesson() {
    static const testing_support::lesson_folder folder("fuzz");
    return folder;
}

// The image set TOP as the dialogues find it: the EGA palette, a help text, box 1 (the question
// box Q1) and a picture of one pixel, which costs the least to draw. The file named `except` is
// the target's own and is left alone.
inline void write_top_image_set(const std::string& except = "") {
    const testing_support::lesson_folder& l = lesson();
    if (except != "TOP.pal")
        l.write("TOP.pal", pictutor::encode_palette(pictutor::ega_default_palette));
    if (except != "TOP.dat") {
        l.write("TOP.dat", testing_support::box_record({"record0", 0, 0, 639, 349, 0}) +
                               testing_support::box_record({"Q1", 100, 50, 200, 150, 0}));
    }
    // Extent words 0 and 0, four plane bytes and the trailing word.
    if (except != "TOP.pic") l.write("TOP.pic", std::string(10, '\0'));
    if (except != "TOP.hlp") l.write("TOP.hlp", "Help for TOP\r\n");
}

// The fuzz input: its first byte gives the length of the input tape (at most 63 steps), the
// steps follow, and the rest is the lesson file.
struct fuzz_input {
    std::string_view tape;
    std::string_view file;
};

inline fuzz_input split_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t steps = std::min<std::size_t>(data[0] & 63u, size - 1);
    return {std::string_view(bytes + 1, steps), std::string_view(bytes + 1 + steps, size - 1 - steps)};
}

// The program's start-up up to its graphics: cursor shapes, the mouse driver reset with the
// release handler connected (and disconnected again whichever way the program ends), the event
// record in place; outname the first image set.
inline void start_up() {
    using namespace pictutor;
    initGCurs();
    mReset();
    const far_address task = far_address_of(&handler);
    mInstTask(release_any_button, FP_SEG(task), FP_OFF(task));
    pictutor::atexit([] { mReset(); });
    theEvents = far_pointer<EVENTREC>(MK_FP(_psp(), 0xC0));
    std::strcpy(outname, "TOP");
    std::strcpy(filelist[0], "top");
}

inline void enter_graphics() {
    int graphdriver = pictutor::driver;
    int graphmode = pictutor::mode;
    pictutor::initgraph(&graphdriver, &graphmode, pictutor::path);
    if (pictutor::graphresult() != 0) fail("graphics mode was not entered");
}

// Runs `routine` after the start-up on a new machine, on the calling thread: for routines that
// never wait for input. The end through "cant open file " is one of the ways they may end.
inline void run_on_this_thread(const std::function<void()>& routine) {
    testing_support::bound_machine bound(lesson().path());
    try {
        start_up();
        enter_graphics();
        routine();
    } catch (const pc::program_exit& e) {
        if (e.status != 1) fail("the program ended with a status other than 1");
    }
}

// One step of the tape for a dialogue: Enter, PgDn, an arrow key, or a left or right click in
// the row `click_row` at column 320 + 10 k (k 0-31), across the dialogue's buttons.
inline void play_step(host::script_session& session, std::uint8_t step, int click_row) {
    static constexpr std::uint16_t keys[] = {pc::key::enter, pc::key::page_down, pc::key::up,
                                             pc::key::down,  pc::key::left,      pc::key::right};
    const int what = step & 7;
    if (what < 6) {
        session.key(keys[what]);
        return;
    }
    const int column = 320 + 10 * (step >> 3);
    session.click(what == 6 ? pc::mouse_button::left : pc::mouse_button::right, column, click_row);
}

// A session whose program runs `body` after the start-up. Every step goes in once the program
// waits with all before it taken in, so the run is the same each time; steps that are left once
// the program has ended are dropped, and a program still waiting after the last one is switched
// off.
class dialogue_run {
public:
    explicit dialogue_run(std::function<void()> body) {
        host::session_options options;
        options.lesson_folder = lesson().path();
        options.wait_bound = std::chrono::milliseconds(5000);
        options.entry = [body = std::move(body)] {
            start_up();
            body();
        };
        session_.emplace(options);
    }

    // False once the program has ended. A program that neither ends nor waits for input within
    // the bound is reported as a hang.
    bool wait() {
        if (session_->wait_idle()) return true;
        if (!session_->ended()) fail("the program neither waits for input nor ends");
        return false;
    }

    host::script_session& session() { return *session_; }

    // Switches off a program that still waits, and checks how an ended one ended: by returning,
    // or with status 1 after "cant open file ".
    void finish() {
        if (!session_->ended()) session_->switch_off();
        const std::optional<int> status = session_->status();
        if (status.has_value() && *status != 0 && *status != 1) fail("the program ended with an unexpected status");
    }

private:
    std::optional<host::script_session> session_;
};

}  // namespace fuzzing
