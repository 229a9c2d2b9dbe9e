// The program has one binding to a machine: it is guarded in every build, and a process that runs
// whole sessions one after another gets the same run each time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/script/script.h"
#include "host/script/script_runner.h"
#include "host/script/script_session.h"
#include "pc/machine.h"
#include "screen/platform.h"
#include "../support/machines.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ProgramBinding, ASecondMachineIsRefusedWhileOneIsBound) {
    testing_support::bound_machine first(fs::temp_directory_path());
    pc::machine second(testing_support::config_in(fs::temp_directory_path()), testing_support::test_fonts());
    EXPECT_THROW(pictutor::bind_machine(&second), std::logic_error);
    EXPECT_EQ(&pictutor::bound_machine(), &first.machine);  // the refused binding changed nothing
}

TEST(ProgramBinding, TheProgramWithoutAMachineFailsLoudly) {
    EXPECT_THROW(pictutor::bound_machine(), std::logic_error);
}

TEST(ProgramBinding, OnlyOneScriptSessionAtATime) {
    host::session_options options;
    options.lesson_folder = fs::temp_directory_path();
    options.entry = [] { pictutor::getch(); };
    host::script_session first(options);
    EXPECT_THROW(host::script_session second(options), std::logic_error);
    // The first goes on as before: the key reaches its program, which ends.
    EXPECT_TRUE(first.key('x'));
    EXPECT_EQ(first.wait_exit(), 0);
}

TEST(ProgramBinding, ASessionCannotStartOverAMachineBoundByHand) {
    testing_support::bound_machine by_hand(fs::temp_directory_path());
    host::session_options options;
    options.lesson_folder = fs::temp_directory_path();
    EXPECT_THROW(host::script_session session(options), std::logic_error);
    EXPECT_EQ(&pictutor::bound_machine(), &by_hand.machine);
}

// What one whole run of the test lesson leaves behind.
struct run_record {
    int status = -1;
    std::string errors;
    std::string transcript;  // every console byte
    std::string console;     // the last screen's text
    pc::page_pixels pixels{};
    std::string class_list;
    std::string report;
};

// Each run in the same fresh copy of the lesson: the console names the folder the report went to.
run_record play_test_lesson() {
    const fs::path folder = fs::temp_directory_path() / ("pictutor-repeat-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::copy(PICTUTOR_TEST_LESSON, folder, fs::copy_options::recursive);
    fs::remove(folder / "stulist.txt");
    fs::remove(folder / "printer-output.txt");

    const std::string script_path = std::string(PICTUTOR_SOURCE) + "/tests/fixtures/test-lesson-session.play";
    const host::parse_result parsed = host::parse_script(read(script_path), "test-lesson-session.play");
    run_record r;
    if (!parsed.parsed) {
        r.errors = "the script does not parse";
        return r;
    }
    host::session_options options;
    options.lesson_folder = folder;
    options.console_sink = [&r](std::string_view bytes) { r.transcript.append(bytes); };
    {
        host::script_session session(options);
        std::ostringstream errors;
        r.status = host::run_script(*parsed.parsed, session, errors);
        r.errors = errors.str();
        r.console = session.console_text();
        r.pixels = session.frame().pixels;
    }
    r.class_list = read(folder / "stulist.txt");
    r.report = read(folder / "printer-output.txt");
    fs::remove_all(folder);
    return r;
}

TEST(RepeatedSessions, TwoWholeSessionsInOneProcessRunAlike) {
    const run_record first = play_test_lesson();
    const run_record second = play_test_lesson();
    ASSERT_EQ(first.status, 0) << first.errors;
    ASSERT_EQ(second.status, 0) << second.errors;
    EXPECT_FALSE(first.transcript.empty());
    EXPECT_EQ(first.class_list, "Ann Lee  2.00, 2.00, 100.00 \r\n");
    EXPECT_EQ(second.transcript, first.transcript);
    EXPECT_EQ(second.console, first.console);
    EXPECT_TRUE(second.pixels == first.pixels);
    EXPECT_EQ(second.class_list, first.class_list);
    EXPECT_EQ(second.report, first.report);
}

}  // namespace
