// Switching the machine off: a busy program stops at its next call on the machine, files it left
// open are closed, and a report already handed to the printer is not lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../support/lesson_builder.h"
#include "../support/machines.h"
#include "host/script/script_session.h"
#include "pc/processor.h"
#include "screen/platform.h"

namespace {

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(PowerOff, ABusyProgramStopsAtItsNextCallOnTheMachine) {
    static std::atomic<bool> drawing{false};
    testing_support::lesson_folder lesson("power");
    host::session_options options;
    options.lesson_folder = lesson.path();
    options.entry = [] {
        int driver = pictutor::EGA, mode = pictutor::EGAHI;
        pictutor::initgraph(&driver, &mode, "");
        for (;;) {  // draws for ever and never waits for input
            pictutor::setcolor(1);
            drawing = true;
        }
    };
    host::script_session session(options);
    while (!drawing) std::this_thread::yield();
    session.switch_off();  // returns: the program thread has unwound
    EXPECT_TRUE(session.ended());
    EXPECT_FALSE(session.status().has_value()) << "switched off, not ended on its own";
}

TEST(PowerOff, FilesARunLeftOpenAreClosedBeforeTheNextRun) {
    testing_support::lesson_folder lesson("files");
    lesson.write("a.txt", "abc");
    std::size_t before = 0;
    {
        testing_support::bound_machine idle(lesson.path());  // a machine holds its lesson folder open
        before = open_descriptors();
    }
    {
        host::session_options options;
        options.lesson_folder = lesson.path();
        options.entry = [] {
            for (int i = 0; i < 5; ++i) pictutor::fopen("a.txt", "rb");  // never closed
            pictutor::exit(0);
        };
        host::script_session session(options);
        EXPECT_EQ(session.wait_exit(), 0);
    }
    testing_support::bound_machine next(lesson.path());  // the next run binds its machine
    EXPECT_EQ(open_descriptors(), before);
}

// The picture load holds a block of the heap while it draws; a run switched off then does not
// keep it: the next run's binding gives back every block the run took.
TEST(PowerOff, HeapBlocksARunHeldAreGivenBackAtTheNextRun) {
    testing_support::lesson_folder lesson("heap");
    {
        host::session_options options;
        options.lesson_folder = lesson.path();
        options.entry = [] {
            void* kept = pictutor::malloc(32970);
            void* given_back = pictutor::malloc(10);
            pictutor::free(given_back);
            pictutor::free(given_back);  // twice: the second is no block of the heap's
            pictutor::getch();           // switched off while it waits, `kept` still held
            pictutor::free(kept);
        };
        host::script_session session(options);
        ASSERT_TRUE(session.wait_idle());
        EXPECT_EQ(pictutor::heap_blocks_in_use(), 1u);
        session.switch_off();
    }
    testing_support::bound_machine next(lesson.path());
    EXPECT_EQ(pictutor::heap_blocks_in_use(), 0u);
}

// A title file of a terabyte of NULs (sparse, so it costs no disk): one line that would take
// the reader many minutes. Switching off while it reads stops the program at once.
TEST(PowerOff, AHugeTextFileDoesNotHoldOffSwitchingOff) {
    testing_support::lesson_folder lesson("huge");
    lesson.boxes("TOP", {});
    const std::filesystem::path intro = lesson.path() / "intro.txt";
    lesson.write("intro.txt", "");
    std::filesystem::resize_file(intro, std::uintmax_t{1} << 40);
    host::session_options options;
    options.lesson_folder = lesson.path();
    host::script_session session(options);

    // Until the sign-in has the file open, and so is busy in it.
    const auto open_on_intro = [&] {
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(fd.path(), ec) == intro) return true;
        }
        return false;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!open_on_intro() && !session.ended() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(open_on_intro()) << "the sign-in never read intro.txt";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    session.switch_off();  // returns once the program thread has unwound
    EXPECT_TRUE(session.ended());
    EXPECT_FALSE(session.status().has_value());
}

// A spooler that holds the job until the test lets it go.
class held_spooler final : public pc::print_spooler {
public:
    std::string spool(const std::string& job) override {
        std::unique_lock lock(mutex_);
        started_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        received_ = job;
        return "\nprinted\n";
    }
    void wait_started() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return started_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool started_ = false, released_ = false;
    std::string received_;
};

TEST(PowerOff, AReportOnItsWayToThePrinterIsNotTakenBack) {
    testing_support::lesson_folder lesson("print");
    auto spooler = std::make_shared<held_spooler>();
    pc::machine_config config = testing_support::config_in(lesson.path());
    config.spooler = spooler;
    pc::machine machine(config, testing_support::test_fonts());
    pictutor::bind_machine(&machine);
    pc::processor cpu(machine, [] { pictutor::fprintf(pictutor::stdprn, "report\n"); });
    cpu.start();
    spooler->wait_started();
    EXPECT_TRUE(cpu.printing());
    cpu.switch_off();  // the window closes while the printer takes the job
    spooler->release();
    cpu.join();
    EXPECT_EQ(spooler->received(), "report\n");
    EXPECT_FALSE(cpu.printing());
    pictutor::bind_machine(nullptr);
}

}  // namespace
