// Runs the whole program on the stand-in PC in a lesson folder of the test's own, with helpers
// for what a student does and what a test reads back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "host/script/script_session.h"
#include "pc/keyboard.h"
#include "pc/mouse_driver.h"
#include "../support/lesson_builder.h"

namespace testing_support {

class program_test : public ::testing::Test {
protected:
    program_test() : lesson("program") {
        lesson.write("intro.txt", "Test lesson\r\nsecond line\r\nthird line\r\n");
    }

    // Starts the program; it stops in the sign-in at the first-name prompt.
    void start(bool mouse = true, bool graphics = true) {
        host::session_options options;
        options.lesson_folder = lesson.path();
        options.mouse_installed = mouse;
        options.graphics_adapter = graphics;
        session = std::make_unique<host::script_session>(options);
    }

    // The names the sign-in gives.
    static constexpr const char* first_name = "Ann";
    static constexpr const char* last_name = "Lee";

    // From the first-name prompt: types both names; the program then waits at the question-mode
    // prompt.
    void type_names() {
        ASSERT_TRUE(session->wait_idle());
        for (const char* name : {first_name, last_name}) {
            ASSERT_TRUE(session->type(name));
            ASSERT_TRUE(session->key(pc::key::enter));
            ASSERT_TRUE(session->wait_idle()) << console();
        }
    }

    // Starts and signs in; the program then waits in its loop.
    void start_in_loop(bool questions = false) {
        start();
        type_names();
        if (HasFatalFailure()) return;
        session->key(questions ? 0x1579 /* y */ : 0x316E /* n */);
        ASSERT_TRUE(session->wait_idle()) << console();
    }

    void click(int x, int y, pc::mouse_button b = pc::mouse_button::left) {
        session->click(b, x, y);
        session->wait_idle();
    }
    void key(std::uint16_t value) {
        session->key(value);
        session->wait_idle();
    }

    pc::mouse_driver::state mouse() { return session->machine().mouse.snapshot(); }
    std::string console() { return session->console_text(); }
    std::uint8_t pixel(int x, int y) { return session->machine().screen.pixel(x, y); }
    std::optional<int> finish() { return session->wait_exit(); }

    // The column and row ranges the cursor is confined to.
    void expect_ranges(int min_x, int max_x, int min_y, int max_y) {
        const auto m = mouse();
        EXPECT_EQ(m.min_x, min_x);
        EXPECT_EQ(m.max_x, max_x);
        EXPECT_EQ(m.min_y, min_y);
        EXPECT_EQ(m.max_y, max_y);
    }

    void expect_cursor_at(int x, int y) {
        const auto m = mouse();
        EXPECT_EQ(m.x, x);
        EXPECT_EQ(m.y, y);
    }

    lesson_folder lesson;
    std::unique_ptr<host::script_session> session;
};

}  // namespace testing_support
