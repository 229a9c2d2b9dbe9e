// A host with no screen of its own, built on host::session alone: a student's whole session of
// the test lesson goes through the session's keys, text, buttons, wake-ups and end, with the
// program on its own thread and again inline on the host's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "host/common/session.h"
#include "pc/display.h"
#include "pc/keyboard.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pc::mouse_button;

// What the host was told; read once its session is gone.
struct notes {
    std::atomic<int> wake_ups{0};
    std::atomic<bool> end{false};
    std::string console;  // written on the program thread
};

// The whole host: it counts wake-ups, keeps the console and hears the end.
struct null_host {
    host::session session;

    null_host(const fs::path& lesson, notes& n)
        : session([&] {
              host::session_config c;
              c.lesson_folder = lesson;
              c.console_sink = [&n](std::string_view bytes) { n.console.append(bytes); };
              c.on_change = [&n] { ++n.wake_ups; };
              c.on_end = [&n] { n.end = true; };
              return c;
          }()) {
        session.start();
    }

    // Input, then the program's next wait for more.
    bool type(std::string_view cp850) { return session.text(cp850) == cp850.size() && session.wait_idle(5s); }
    bool enter() { return session.key(pc::key::enter) && session.wait_idle(5s); }
    bool click(mouse_button b, int x, int y) {
        session.button(b, true, x, y);
        session.button(b, false, x, y);
        return session.wait_idle(5s);
    }
};

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The student's part: sign in, the keyboard box's two questions, into the monitor and back, then
// quit with a printed copy. Each step is one input the program takes before it waits again.
std::vector<std::function<void(host::session&)>> students_steps() {
    std::vector<std::function<void(host::session&)>> steps = {
        [](host::session& s) { s.text("Ann"); }, [](host::session& s) { s.key(pc::key::enter); },
        [](host::session& s) { s.text("Lee"); }, [](host::session& s) { s.key(pc::key::enter); },
        [](host::session& s) { s.text("y"); }};
    const std::tuple<mouse_button, int, int> clicks[] = {
        {mouse_button::left, 150, 175}, {mouse_button::left, 380, 170}, {mouse_button::right, 380, 170},
        {mouse_button::left, 380, 170}, {mouse_button::left, 340, 170}, {mouse_button::left, 340, 170},
        {mouse_button::left, 150, 60},  {mouse_button::left, 10, 10},   {mouse_button::left, 50, 10},
        {mouse_button::left, 100, 100}};
    for (const auto& [b, x, y] : clicks)
        steps.push_back([b = b, x = x, y = y](host::session& s) {
            s.button(b, true, x, y);
            s.button(b, false, x, y);
        });
    steps.push_back([](host::session& s) { s.text("y"); });  // the printed copy
    return steps;
}

struct outcome {
    std::optional<int> status;
    pc::frame last_screen;
    std::string stulist, printed;
};

// Both runs use the same folder, one after the other: the printer's message names it.
fs::path fresh_lesson() {
    const fs::path lesson = fs::temp_directory_path() / ("pictutor-null-host-" + std::to_string(::getpid()));
    fs::remove_all(lesson);
    fs::copy(PICTUTOR_TEST_LESSON, lesson, fs::copy_options::recursive);
    fs::remove(lesson / "stulist.txt");
    fs::remove(lesson / "printer-output.txt");
    return lesson;
}

void check_the_session(const outcome& got, const notes& told) {
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(told.end);
    EXPECT_GT(told.wake_ups, 0);
    EXPECT_NE(told.console.find("What is Your first name : Ann\n"), std::string::npos) << told.console;
    EXPECT_EQ(told.console.back(), '\n');
    EXPECT_EQ(got.stulist, "Ann Lee  2.00, 2.00, 100.00 \r\n");
    EXPECT_NE(got.printed.find("Evaluation for Ann  Lee"), std::string::npos);
}

outcome run_threaded(notes& told) {
    const fs::path lesson = fresh_lesson();
    outcome got;
    {
        null_host h(lesson, told);
        EXPECT_TRUE(h.session.wait_idle(5s));
        const auto steps = students_steps();
        for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
            steps[i](h.session);
            EXPECT_TRUE(h.session.wait_idle(5s)) << "step " << i;
        }
        steps.back()(h.session);
        EXPECT_TRUE(h.session.wait_end(5s));
        got.status = h.session.status();
        h.session.copy_frame(got.last_screen);
    }
    got.stulist = read(lesson / "stulist.txt");
    got.printed = read(lesson / "printer-output.txt");
    fs::remove_all(lesson);
    return got;
}

TEST(NullHost, AStudentsWholeSession) {
    notes told;
    const outcome got = run_threaded(told);
    check_the_session(got, told);
}

// No thread of the session's: the program runs on the test's thread, and the host takes its
// turns inside the program's waits, giving the next input whenever the program rests idle.
TEST(NullHost, TheSameSessionInlineOnTheHostsThreadEndsAlike) {
    notes threaded_notes;
    const outcome threaded = run_threaded(threaded_notes);

    const fs::path lesson = fresh_lesson();
    notes told;
    outcome got;
    {
        const auto steps = students_steps();
        std::size_t next = 0;
        int turns = 0;
        host::session* running = nullptr;
        host::session_config c;
        c.lesson_folder = lesson;
        c.console_sink = [&told](std::string_view bytes) { told.console.append(bytes); };
        c.on_change = [&told] { ++told.wake_ups; };
        c.on_end = [&told] { told.end = true; };
        c.yield = [&](std::optional<std::chrono::milliseconds>) {
            if (++turns > 100000) {
                ADD_FAILURE() << "the program keeps waiting with nothing to do";
                running->switch_off();
                return;
            }
            if (running->idle() && next < steps.size()) steps[next++](*running);
        };
        host::session s(c);
        running = &s;
        EXPECT_THROW(s.start(), std::logic_error) << "a session with a yield has no thread to start";
        got.status = s.run_here();
        EXPECT_EQ(next, steps.size());
        EXPECT_EQ(s.status(), got.status);
        s.copy_frame(got.last_screen);
    }
    got.stulist = read(lesson / "stulist.txt");
    got.printed = read(lesson / "printer-output.txt");
    fs::remove_all(lesson);

    check_the_session(got, told);
    EXPECT_EQ(told.console, threaded_notes.console);
    EXPECT_EQ(got.printed, threaded.printed);
    EXPECT_TRUE(got.last_screen.pixels == threaded.last_screen.pixels) << "the last screens differ";
}

}  // namespace
