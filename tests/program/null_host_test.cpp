// A host with no screen of its own, built on host::session alone: a student's whole session of
// the test lesson goes through the session's keys, text, buttons, wake-ups and end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "host/common/session.h"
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

TEST(NullHost, AStudentsWholeSession) {
    const fs::path lesson = fs::temp_directory_path() / ("pictutor-null-host-" + std::to_string(::getpid()));
    fs::remove_all(lesson);
    fs::copy(PICTUTOR_TEST_LESSON, lesson, fs::copy_options::recursive);
    fs::remove(lesson / "stulist.txt");
    fs::remove(lesson / "printer-output.txt");
    notes told;
    {
        null_host h(lesson, told);
        ASSERT_TRUE(h.session.wait_idle(5s));
        ASSERT_TRUE(h.type("Ann") && h.enter() && h.type("Lee") && h.enter() && h.type("y"));
        // The keyboard box's two questions, into the monitor and back, then quit with a printed copy.
        const std::tuple<mouse_button, int, int> clicks[] = {
            {mouse_button::left, 150, 175}, {mouse_button::left, 380, 170}, {mouse_button::right, 380, 170},
            {mouse_button::left, 380, 170}, {mouse_button::left, 340, 170}, {mouse_button::left, 340, 170},
            {mouse_button::left, 150, 60},  {mouse_button::left, 10, 10},   {mouse_button::left, 50, 10},
            {mouse_button::left, 100, 100}};
        for (const auto& [b, x, y] : clicks) ASSERT_TRUE(h.click(b, x, y)) << x << "," << y;
        ASSERT_EQ(h.session.text("y"), 1u);
        ASSERT_TRUE(h.session.wait_end(5s));
        EXPECT_EQ(h.session.status(), 0);
    }
    EXPECT_TRUE(told.end);
    EXPECT_GT(told.wake_ups, 0);
    EXPECT_NE(told.console.find("What is Your first name : Ann\n"), std::string::npos) << told.console;
    EXPECT_EQ(told.console.back(), '\n');
    EXPECT_EQ(read(lesson / "stulist.txt"), "Ann Lee  2.00, 2.00, 100.00 \r\n");
    EXPECT_NE(read(lesson / "printer-output.txt").find("Evaluation for Ann  Lee"), std::string::npos);
    fs::remove_all(lesson);
}

}  // namespace
