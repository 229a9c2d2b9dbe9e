// The script host on its own: sessions and script runs against small stand-in programs that use
// the machine the way the lesson program does (event record, keyboard polls, exit).
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/script/script.h"
#include "host/script/script_runner.h"
#include "host/script/script_session.h"
#include "pc/machine.h"
#include "screen/platform.h"

namespace {

using namespace std::chrono_literals;

// ---- A stand-in program -------------------------------------------------------------------

constexpr std::size_t event_word = 0xC0 / 2;  // the event record's first word in the prefix

std::atomic<std::uint16_t>* event_record() { return pictutor::bound_machine().memory.psp_words() + event_word; }

// The button-release handler: the four words of the event record from AX, BX, CX, DX.
void record_event(pc::cpu_regs& regs) {
    std::atomic<std::uint16_t>* e = event_record();
    e[0].store(regs.ax);
    e[1].store(regs.bx);
    e[2].store(regs.cx);
    e[3].store(regs.dx);
}

void install_handler() {
    pc::machine& m = pictutor::bound_machine();
    const pc::far_address at = m.memory.code_address(&record_event);
    pc::cpu_regs regs;
    regs.ax = 12;
    regs.cx = 0x54;  // releases of any button
    regs.es = at.segment;
    regs.dx = at.offset;
    m.interrupt(0x33, regs);
}

// The program's wait: clear the flag, then poll it and the keyboard. 0 for a release, else the key.
int wait_event() {
    pc::machine& m = pictutor::bound_machine();
    event_record()[0].store(0);
    for (;;) {
        if (event_record()[0].load() != 0) return 0;
        if (m.kbd.kbhit()) return m.kbd.bioskey(0);
    }
}

void show(const std::string& text) {
    pc::machine& m = pictutor::bound_machine();
    m.con.gotoxy(1, 1);
    m.con.write(text);
}

std::atomic<int> clicks_taken{0};

// Answers each release slowly (as a picture load would take its time), then shows where it was.
void click_reporter() {
    install_handler();
    for (;;) {
        if (wait_event() != 0) continue;
        std::this_thread::sleep_for(30ms);
        const std::atomic<std::uint16_t>* e = event_record();
        show("click " + std::to_string(e[0].load()) + " " + std::to_string(e[2].load()) + " " +
             std::to_string(e[3].load()) + "   ");
        ++clicks_taken;
    }
}

std::mutex keys_mutex;
std::string keys_taken;

// Reads and echoes keys one by one, slower than a script types them, so the BIOS buffer fills.
void slow_key_reader() {
    pc::machine& m = pictutor::bound_machine();
    for (;;) {
        const std::uint16_t k = m.kbd.bioskey(0);
        std::this_thread::sleep_for(2ms);
        const char c = static_cast<char>(k & 0xFF);
        if (c != '\r') m.con.put(c);  // echoed, as line input would
        std::lock_guard lock(keys_mutex);
        keys_taken += c;
    }
}

// Ends with status 7 at the first release.
void exit_on_click() {
    install_handler();
    while (wait_event() != 0) {
    }
    pictutor::bound_machine().rt.exit(7);
}

void exit_at_once() { pictutor::bound_machine().rt.exit(4); }

// Works without ever waiting for input; only the power switch stops it.
void never_polls() {
    for (;;) pictutor::bound_machine().power.check();
}

constexpr int drawn_index = 3;
constexpr std::uint8_t drawn_value = 0x2A;  // not index 3's start value (3), so the palette must be applied
constexpr int cursor_x = 300, cursor_y = 200;

// A filled rectangle in palette index 3 recoloured, and the driver's cursor shown, then waits.
void draw_and_wait() {
    pc::machine& m = pictutor::bound_machine();
    int driver = 3, mode = 1;
    m.gfx.initgraph(&driver, &mode, "");
    m.gfx.setpalette(drawn_index, drawn_value);
    m.gfx.setfillstyle(1, drawn_index);
    m.gfx.bar(100, 100, 120, 110);
    install_handler();
    pc::cpu_regs regs;
    regs.ax = 4;
    regs.cx = cursor_x;
    regs.dx = cursor_y;
    m.interrupt(0x33, regs);
    regs = {};
    regs.ax = 1;
    m.interrupt(0x33, regs);
    for (;;) wait_event();
}

// ---- Fixture -------------------------------------------------------------------------------

class ScriptHost : public ::testing::Test {
protected:
    void SetUp() override {
        clicks_taken = 0;
        std::lock_guard lock(keys_mutex);
        keys_taken.clear();
        folder_ = std::filesystem::temp_directory_path() /
                  ("script_host_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    host::session_options options(std::function<void()> entry, std::chrono::milliseconds bound = 5000ms) {
        host::session_options o;
        o.lesson_folder = folder_;
        o.entry = std::move(entry);
        o.wait_bound = bound;
        return o;
    }

    // Runs a script; the messages land in `errors`.
    int run(const std::string& text, std::function<void()> entry, std::chrono::milliseconds bound = 5000ms) {
        const host::parse_result parsed = host::parse_script(text, "t.play");
        if (!parsed.parsed) {
            ADD_FAILURE() << "bad test script: " << parsed.error->message;
            return -1;
        }
        host::script_session session(options(std::move(entry), bound));
        std::ostringstream messages;
        const int status = host::run_script(*parsed.parsed, session, messages);
        errors = messages.str();
        return status;
    }

    std::filesystem::path folder_;
    std::string errors;
};

// ---- Sessions ------------------------------------------------------------------------------

TEST_F(ScriptHost, WaitIdleReturnsOnlyAfterTheProgramHasTakenTheClick) {
    host::script_session session(options(click_reporter));
    ASSERT_TRUE(session.wait_idle());
    session.click(pc::mouse_button::left, 100, 120);
    ASSERT_TRUE(session.wait_idle());
    EXPECT_EQ(clicks_taken.load(), 1);
    EXPECT_EQ(session.machine().con.row_text(1).substr(0, 13), "click 4 100 1");
    session.click(pc::mouse_button::left, 101, 121);
    ASSERT_TRUE(session.wait_idle());
    EXPECT_EQ(clicks_taken.load(), 2);
}

TEST_F(ScriptHost, TypedKeysBeyondTheBufferAllArriveInOrder) {
    host::script_session session(options(slow_key_reader));
    const std::string text = "The quick brown fox jumps over 13 lazy dogs!";  // three buffers' worth
    ASSERT_GT(text.size(), 2 * pc::keyboard::capacity);
    ASSERT_TRUE(session.type(text));
    ASSERT_TRUE(session.key(0x1C0D));
    ASSERT_TRUE(session.wait_idle());
    std::lock_guard lock(keys_mutex);
    EXPECT_EQ(keys_taken, text + "\r");
}

TEST_F(ScriptHost, KeysThatNoProgramTakesFailWithinTheBound) {
    host::script_session session(options(never_polls, 50ms));
    EXPECT_FALSE(session.type(std::string(pc::keyboard::capacity + 1, 'x')));
    EXPECT_EQ(session.machine().kbd.pending(), pc::keyboard::capacity);
}

TEST_F(ScriptHost, WaitExitGivesTheStatusOfTheEndedProgram) {
    host::script_session session(options(exit_on_click));
    EXPECT_FALSE(session.wait_exit(20ms).has_value());  // still waiting for its click
    EXPECT_FALSE(session.ended());
    session.click(pc::mouse_button::middle, 5, 5);
    EXPECT_EQ(session.wait_exit(), 7);
    EXPECT_TRUE(session.ended());
    EXPECT_EQ(session.status(), 7);
    EXPECT_FALSE(session.wait_idle());  // an ended program is never idle
}

TEST_F(ScriptHost, SnapshotIsThePngOfTheScreenAsShown) {
    host::script_session session(options(draw_and_wait));
    ASSERT_TRUE(session.wait_idle());
    const std::filesystem::path file = folder_ / "shot.png";
    std::string error;
    ASSERT_TRUE(session.snapshot(file, error)) << error;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, file.c_str()), 0) << image.message;
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 350u);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;
    auto rgb_at = [&](int x, int y) {
        const std::size_t i = 3 * static_cast<std::size_t>(y * 640 + x);
        return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    const pc::rgb want = pc::ega_to_rgb(drawn_value);
    // Both far corners of the bar, which include their edge, in the recoloured index.
    for (auto [x, y] : {std::pair{100, 100}, std::pair{120, 110}}) {
        SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
        EXPECT_EQ(rgb_at(x, y), (std::array<int, 3>{want.r, want.g, want.b}));
    }

    // Every pixel is the palette colour of the index shown, the cursor included.
    const pc::frame shown = session.frame();
    const pc::mouse_cursor_view cursor = session.machine().mouse.cursor();
    ASSERT_TRUE(cursor.visible);
    ASSERT_EQ(cursor.x, cursor_x);
    const int left = cursor.x - cursor.shape.hot_x, top = cursor.y - cursor.shape.hot_y;
    int cursor_pixels = 0;
    for (int y = 0; y < 350; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t index = shown.pixels[static_cast<std::size_t>(y * 640 + x)];
            const pc::rgb c = pc::ega_to_rgb(shown.palette[index]);
            if (rgb_at(x, y) != std::array<int, 3>{c.r, c.g, c.b}) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not the colour of index " << int(index);
                return;
            }
            if (index != session.machine().screen.pixel(x, y)) {
                ++cursor_pixels;
                EXPECT_TRUE(x >= left && x < left + 16 && y >= top && y < top + 16)
                    << "(" << x << ", " << y << ") changed outside the cursor";
            }
        }
    }
    EXPECT_GT(cursor_pixels, 0) << "the cursor is not drawn over the screen";
}

TEST_F(ScriptHost, SnapshotIntoAMissingFolderFailsWithAMessage) {
    host::script_session session(options(draw_and_wait));
    std::string error;
    EXPECT_FALSE(session.snapshot(folder_ / "no" / "such" / "shot.png", error));
    EXPECT_NE(error.find("shot.png"), std::string::npos) << error;
}

// ---- Script runs ---------------------------------------------------------------------------

TEST_F(ScriptHost, ButtonsReachTheProgramAsTheirReleaseConditions) {
    // 4, 16 and 64 are the condition bits of the left, right and middle releases.
    EXPECT_EQ(run("wait\nclick right 10 20\nexpect-at 1 1 \"click 16 10 20 \"\n"
                  "click middle 630 340\nexpect-at 1 1 \"click 64 630 340 \"\n"
                  "press left 1 2\nrelease left 3 4\nexpect-at 1 1 \"click 4 3 4 \"\n"
                  "expect-at 7 1 \"4 3\"\n",
                  click_reporter),
              0)
        << errors;
    EXPECT_EQ(errors, "");
}

TEST_F(ScriptHost, ExpectAtReportsWhatTheCellReads) {
    EXPECT_EQ(run("wait\nclick left 100 120\nexpect-at 1 1 \"click 4 100 121\"\nwait\n", click_reporter),
              host::status_script_failed);
    EXPECT_EQ(errors, "t.play:3: expect-at: column 1, row 1 reads \"click 4 100 120\", expected \"click 4 100 121\"\n");
}

TEST_F(ScriptHost, ExpectFindsTextOnAnyRowAndListsTheRowsWhenItFails) {
    EXPECT_EQ(run("type abc\nkey Enter\nexpect \"bc\"\n", slow_key_reader), 0) << errors;
    EXPECT_EQ(run("wait\nclick left 7 8\nexpect \"clack\"\n", click_reporter), host::status_script_failed);
    EXPECT_EQ(errors, "t.play:3: expect: no console row contains \"clack\"; the console shows:\n  row 1: click 4 7 8\n");
}

TEST_F(ScriptHost, ExpectPixelSeesThePaletteIndexWithTheCursorApplied) {
    EXPECT_EQ(run("expect-pixel 100 100 3\nexpect-pixel 120 110 3\nexpect-pixel 121 110 0\n", draw_and_wait), 0)
        << errors;
    // (301, 203) is white inside the arrow, over black screen.
    EXPECT_EQ(run("expect-pixel 301 203 15\n", draw_and_wait), 0) << errors;
    EXPECT_EQ(run("expect-pixel 301 203 0\n", draw_and_wait), host::status_script_failed);
    EXPECT_EQ(errors, "t.play:1: expect-pixel: (301, 203) shows index 15, expected 0\n");
}

TEST_F(ScriptHost, InputAfterTheProgramEndedFails) {
    const std::vector<std::pair<const char*, const char*>> inputs = {
        {"type x", "type"}, {"key Esc", "key"}, {"move 1 1", "move"}, {"click left 1 1", "click"}};
    for (const auto& [line, name] : inputs) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(std::string("expect-exit 4\n# ended\n") + line + "\n", exit_at_once), host::status_script_failed);
        EXPECT_EQ(errors, std::string("t.play:3: ") + name + ": the program has already ended with status 4\n");
    }
}

TEST_F(ScriptHost, EndedProgramGivesItsStatusAndExpectExitChecksIt) {
    // The last click's effect is awaited before the run ends: the program's own status.
    EXPECT_EQ(run("wait\nclick left 1 1\n", exit_on_click), 7) << errors;
    EXPECT_EQ(run("wait\nclick left 1 1\nexpect-exit 7\n", exit_on_click), 7) << errors;
    EXPECT_EQ(run("wait\nclick left 1 1\nexpect-exit 0\n", exit_on_click), host::status_script_failed);
    EXPECT_EQ(errors, "t.play:3: expect-exit: the program ended with status 7, expected 0\n");
    EXPECT_EQ(run("expect-exit 0\n", exit_on_click, 30ms), host::status_script_failed);
    EXPECT_EQ(errors, "t.play:1: expect-exit: the program still runs after 30 ms\n");
}

TEST_F(ScriptHost, ScriptEndSwitchesARunningProgramOff) {
    const host::parse_result parsed = host::parse_script("wait\nclick left 5 5\n", "t.play");
    host::script_session session(options(click_reporter));
    std::ostringstream messages;
    EXPECT_EQ(host::run_script(*parsed.parsed, session, messages), 0);
    EXPECT_EQ(clicks_taken.load(), 1);  // the click took effect before the switch-off
    EXPECT_TRUE(session.ended());
    EXPECT_FALSE(session.status().has_value());  // switched off, not ended on its own
}

TEST_F(ScriptHost, WaitForAProgramThatNeverPollsTimesOut) {
    EXPECT_EQ(run("wait\n", never_polls, 40ms), host::status_script_failed);
    EXPECT_EQ(errors, "t.play:1: wait: timed out after 40 ms waiting for the program to take its input\n");
    // Keys are typed ahead without waiting; a mouse step first waits for the program.
    EXPECT_EQ(run("key Enter\nwait 25\n", never_polls), host::status_script_failed);
    EXPECT_EQ(errors, "t.play:2: wait: timed out after 25 ms waiting for the program to take its input\n");
    EXPECT_EQ(run("move 3 3\n", never_polls, 30ms), host::status_script_failed);
    EXPECT_EQ(errors, "t.play:1: move: timed out after 30 ms waiting for the program to take its input\n");
    EXPECT_EQ(run("expect \"x\"\n", never_polls, 20ms), host::status_script_failed);
    EXPECT_EQ(errors, "t.play:1: expect: timed out after 20 ms waiting for the program to take its input\n");
}

// ---- pictutor-play -------------------------------------------------------------------------

struct play_result {
    int status;
    std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlayCommand : public ScriptHost {
protected:
    play_result play(const std::string& args, const std::string& stdin_text = "") {
        const auto in = folder_ / "stdin.txt";
        std::ofstream(in, std::ios::binary) << stdin_text;
        const std::string cmd = std::string("cd '") + folder_.string() + "' && '" + PICTUTOR_PLAY + "' " + args +
                                " <stdin.txt >stdout.txt 2>stderr.txt";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(folder_ / "stdout.txt"), slurp(folder_ / "stderr.txt")};
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }
};

TEST_F(PlayCommand, UsageErrorsStopWithStatus2AndRunNothing) {
    write("bad.play", "wait\nbogus 1\n");
    write("good.play", "wait\n");
    std::filesystem::create_directory(folder_ / "lesson");
    struct row {
        const char* name;
        std::string args, stdin_text, message;
    };
    const std::vector<row> rows = {
        {"unknown_option", "--fast good.play", "", "pictutor-play: unknown option \"--fast\"\n"},
        {"no_script", "--no-mouse", "", "pictutor-play: no script given\n"},
        {"two_scripts", "good.play good.play", "", "pictutor-play: more than one script: \"good.play\"\n"},
        {"missing_script", "missing.play", "", "pictutor-play: cannot read the script \"missing.play\"\n"},
        {"timeout_not_a_number", "--timeout soon good.play", "",
         "pictutor-play: --timeout must be 1 to 3600000 milliseconds, not \"soon\"\n"},
        {"lesson_without_folder", "good.play --lesson", "", "pictutor-play: --lesson needs a folder\n"},
        {"lesson_not_a_folder", "--lesson good.play good.play", "",
         "pictutor-play: the lesson folder \"good.play\" is not a folder\n"},
        {"bad_line", "--lesson lesson bad.play", "", "bad.play:2: unknown command \"bogus\"\n"},
        {"bad_line_on_stdin", "--lesson=lesson -", "\n\nkey Nope\n", "<stdin>:3: key: unknown key name \"Nope\"\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const play_result got = play(r.args, r.stdin_text);
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err.substr(0, r.message.size()), r.message);
        EXPECT_EQ(got.out, "");  // the program never started: it would have written on the console
        EXPECT_TRUE(std::filesystem::is_empty(folder_ / "lesson"));
    }
}

TEST_F(PlayCommand, RunsTheProgramWithTheGivenMachineAndLessonFolder) {
    // Without a mouse driver the program says so on the console and ends at once: its console
    // output reaches standard output, its result file lands in the lesson folder, its status is ours.
    std::filesystem::create_directory(folder_ / "lesson");
    write("run.play", "wait\nexpect \"Mouse Driver Not Loaded\"\n");
    const play_result got = play("--no-mouse --lesson lesson run.play");
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "Mouse Driver Not Loaded \n") << "the terminal gets a line end the program did not write";
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "lesson" / "stulist.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "stulist.txt"));

    write("late.play", "wait\nclick left 1 1\n");
    const play_result late = play("--no-mouse --lesson lesson late.play");
    EXPECT_EQ(late.status, 3);
    EXPECT_EQ(late.err, "late.play:2: click: the program has already ended with status 0\n");
}

}  // namespace

namespace testing_support_sample {
// A scratch copy of a lesson the build wrote.
struct folder {
    std::filesystem::path path;
    explicit folder(const char* lesson = PICTUTOR_TEST_LESSON) {
        path = std::filesystem::temp_directory_path() / ("pictutor-sample-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::copy(lesson, path, std::filesystem::copy_options::recursive);
        // Runs of the lesson by hand leave their class list and reports beside it.
        std::filesystem::remove(path / "stulist.txt");
        std::filesystem::remove(path / "printer-output.txt");
    }
    ~folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
inline std::string read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
}  // namespace testing_support_sample

namespace {

// pictutor-play on a script of the source tree in the lesson copy, its output in play.out;
// its exit status, or -1 when it did not exit.
int play(const testing_support_sample::folder& copy, const std::string& script) {
    const std::string cmd = std::string("'") + PICTUTOR_PLAY + "' --lesson '" + copy.path.string() + "' '" +
                            PICTUTOR_SOURCE + "/" + script + "' >'" + copy.path.string() + "/play.out' 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The test lesson played through by the command-line script host: sign-in, two questions,
// a sub-image and back, the quit question and the printed copy.
TEST(SamplePlaythrough, AStudentsSessionEndsWithTheResultAndTheReport) {
    testing_support_sample::folder copy;
    EXPECT_EQ(play(copy, "tests/fixtures/test-lesson-session.play"), 0) << testing_support_sample::read(copy.path / "play.out");
    EXPECT_EQ(testing_support_sample::read(copy.path / "stulist.txt"), "Ann Lee  2.00, 2.00, 100.00 \r\n");
    EXPECT_EQ(testing_support_sample::read(copy.path / "printer-output.txt"),
              "\n Evaluation for Ann  Lee \n"
              // The answers given before going down count for the section left first.
              "    Subscore for section  MONITOR SubAvg  100.00\n"
              // Quitting with no answer since then: the entry stays empty.
              "    Subscore for section   SubAvg  0.00\n"
              "# answered 2.00,  # correct 2.00 \n"
              " Your average is  100.00 : \n");
}

// The keyboard standing in for the mouse, as the program reads it: arrows move the cursor,
// Enter is the left button and PgDn the right one (the browser's tests play the same script).
TEST(SamplePlaythrough, TheKeyboardStandsInForTheMouse) {
    testing_support_sample::folder copy;
    EXPECT_EQ(play(copy, "tests/fixtures/keyboard-as-mouse-session.play"), 0)
        << testing_support_sample::read(copy.path / "play.out");
    EXPECT_EQ(testing_support_sample::read(copy.path / "stulist.txt"), "Ann Lee  2.00, 2.00, 100.00 \r\n");
}

// The sample lesson "In the garden" walked through by lessons/garden.play: six questions over
// three levels of image sets, the help, the quit question and the printed copy.
TEST(SamplePlaythrough, TheGardenLessonFromTheTitleToTheReport) {
    testing_support_sample::folder copy(PICTUTOR_SAMPLE_LESSON);
    EXPECT_EQ(play(copy, "lessons/garden.play"), 0) << testing_support_sample::read(copy.path / "play.out");
    EXPECT_EQ(testing_support_sample::read(copy.path / "stulist.txt"), "Ann Lee  6.00, 6.00, 100.00 \r\n");
    EXPECT_EQ(testing_support_sample::read(copy.path / "printer-output.txt"),
              "\n Evaluation for Ann  Lee \n"
              "    Subscore for section  PARTS SubAvg  100.00\n"
              "    Subscore for section   SubAvg  0.00\n"
              "    Subscore for section  INSECT SubAvg  100.00\n"
              "# answered 6.00,  # correct 6.00 \n"
              " Your average is  100.00 : \n");
}

}  // namespace
