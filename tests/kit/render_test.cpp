// `render`: the screens are the program's own, and the page shows every image set.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/script/script_session.h"
#include "content/lesson_model/lesson_walk.h"
#include "kit/image_io.h"
#include "kit/screen_render.h"
#include "pc/frame_renderer.h"
#include "kit_run.h"
#include "pc/keyboard.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::scratch;

// A scratch copy of the sample lesson the build wrote.
void copy_sample_lesson(const scratch& dir) {
    // The lesson's files land directly in the scratch root, so kit runs on such a copy name the
    // lesson as ".". The root already exists when the copy starts, and files already there under
    // the same name are replaced instead of making the copy throw.
    fs::copy(PICTUTOR_TEST_LESSON, dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The screen render draws is the one a student sees after clicking into the image set,
// pixel for pixel, but for the mouse cursor the loop puts at (50, 50).
TEST(KitRender, ScreensAreThoseTheProgramShows) {
    scratch dir("render-same");
    copy_sample_lesson(dir);
    // This calls the renderer in the test's own process, not through the command line, so the
    // palette and pixel indices can be compared directly with no PNG in between. An incomplete
    // render stops the test here and prints its console text.
    const kit::rendered_screen rendered = kit::render_image_set(dir.path(), "MONITOR");
    ASSERT_TRUE(rendered.complete) << rendered.console;

    host::session_options options;
    options.lesson_folder = dir.path();
    host::script_session session(options);
    ASSERT_TRUE(session.wait_idle());
    // Each \r is the Enter that ends a name, so this one string answers both sign-in prompts.
    session.type("Ann\rLee\r");
    session.key(0x316E);  // n: no questions
    ASSERT_TRUE(session.wait_idle());
    session.click(pc::mouse_button::left, 150, 60);  // the monitor
    ASSERT_TRUE(session.wait_idle());
    const pc::frame shown = session.frame();
    // The pixels compared below are palette indices, so equal indices mean equal colours only if
    // the palettes match too.
    EXPECT_EQ(shown.palette, rendered.frame.palette);
    int differ = 0;
    for (int y = 0; y < pc::screen_height; ++y)
        for (int x = 0; x < pc::screen_width; ++x) {
            // Leaves out a 20 by 20 square, 40 to 59 in both directions, which surrounds the
            // cursor at (50, 50). A difference inside that square goes unnoticed.
            const bool under_cursor = x >= 40 && x < 60 && y >= 40 && y < 60;
            const std::size_t at = static_cast<std::size_t>(y * pc::screen_width + x);
            if (!under_cursor && shown.pixels[at] != rendered.frame.pixels[at]) ++differ;
        }
    EXPECT_EQ(differ, 0);
}

TEST(KitRender, ThePageShowsEveryImageSetAndTheMap) {
    scratch dir("render-page");
    fs::create_directory(dir.path() / "lesson");
    // The lesson goes into a subfolder here, so the site is written beside it and not among its
    // files.
    fs::copy(PICTUTOR_TEST_LESSON, dir.path() / "lesson", fs::copy_options::recursive);
    const auto result = dir.kit({"render", "lesson", "--out", "site"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string page = dir.read("site/index.html");
    const std::string map = dir.read("site/map.svg");
    // The two digits follow the order in which the walk finds the image sets: TOP is 00 and
    // MONITOR, reached from it, is 01.
    for (const char* file : {"title.png", "00-TOP.png", "01-MONITOR.png"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "site" / file));
        EXPECT_NE(page.find(std::string("src=\"") + file + "\""), std::string::npos);
    }
    // The angle brackets make the name the whole text of an element, so a longer text that merely
    // contains it does not count.
    for (const char* name : {">TOP<", ">MONITOR<", ">KEYBOARD<", ">MOUSE<", ">SCREEN<"}) EXPECT_NE(map.find(name), std::string::npos) << name;
}

// The screen a student sees, but where the mouse cursor covers it.
struct seen_screen {
    std::vector<std::uint32_t> pixels;  // RGB
    std::vector<bool> under_cursor;
};

// Takes the same moment twice, with and without the cursor, and marks as covered the pixels where
// the two differ. No input may come between the two copies, or a change on the screen would pass
// for the cursor. Where the cursor happens to have the colour beneath it, nothing is marked, which
// does no harm.
seen_screen seen(host::script_session& session) {
    pc::frame with_cursor = session.frame();
    pc::frame without;
    session.machine().screen.copy_frame(without);
    seen_screen out;
    out.pixels.resize(static_cast<std::size_t>(pc::screen_width * pc::screen_height));
    pc::render_frame(without, pc::mouse_cursor_view{}, out.pixels.data(), pc::screen_width);
    out.under_cursor.resize(out.pixels.size());
    for (std::size_t i = 0; i < out.pixels.size(); ++i) out.under_cursor[i] = with_cursor.pixels[i] != without.pixels[i];
    return out;
}

// How many pixels of the PNG `file` differ from what the student sees, the cursor left out.
int differences(const fs::path& file, const seen_screen& screen) {
    kit::rgb_image png;
    const kit::image_read read = kit::read_image(file, png);
    // An unreadable file or a wrong size gives -1, which fails the caller's comparison with 0 and
    // keeps the loop below from indexing past the PNG's pixels.
    if (!read.ok || png.width != pc::screen_width || png.height != pc::screen_height) return -1;
    int differ = 0;
    for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
        // The PNG holds three bytes a pixel, red first: 255, 128, 0 becomes 0xFF8000. The mask
        // below drops the top byte of the rendered pixel, which has no counterpart in the PNG.
        const std::uint32_t rgb = (std::uint32_t{png.pixels[3 * i]} << 16) | (std::uint32_t{png.pixels[3 * i + 1]} << 8) |
                                  png.pixels[3 * i + 2];
        if (!screen.under_cursor[i] && rgb != (screen.pixels[i] & 0xFFFFFF)) ++differ;
    }
    return differ;
}

// Starts a new session inside the caller's optional, which owns it; the returned reference is
// valid only as long as that optional holds it. The checks are EXPECT because ASSERT needs a
// function that returns void.
host::script_session& signed_in(std::optional<host::script_session>& session, const fs::path& lesson) {
    host::session_options options;
    options.lesson_folder = lesson;
    session.emplace(options);
    EXPECT_TRUE(session->wait_idle());
    session->type("Student\rExample\r");
    session->key(0x1579);  // y: questions on
    EXPECT_TRUE(session->wait_idle());
    return *session;
}

// Each screen of a question box and of the help, as render wrote it, against the same lesson
// played by a student; and the page names each with the lesson's title.
TEST(KitRender, QuestionAndHelpScreensAreThoseAStudentSees) {
    scratch dir("render-dialogue");
    copy_sample_lesson(dir);
    std::string help;
    for (int line = 1; line <= 45; ++line) help += "Help line " + std::to_string(line) + "\r\n";
    dir.write("TOP.hlp", help);  // three pages: 20 lines, 19, and the last 6
    // The help text must be written before this run, so that render and the sessions below read
    // the same one.
    const auto result = dir.kit({"render", ".", "--out", "site"});
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path site = dir.path() / "site";

    struct step {
        pc::mouse_button button;
        int x, y;
        const char* file;  // the screen render made of this point
        const char* title;
    };
    const pc::mouse_button left = pc::mouse_button::left, right = pc::mouse_button::right;
    // Each inner list is one sitting, and its order matters, since a click acts on the screen the
    // previous one left. The point (380, 170) first picks answer 2, then with the right button
    // opens the explanation, then with the left goes on to question 2.
    const std::vector<std::vector<step>> students = {
        {
            {left, 145, 175, "00-TOP-KEYBOARD-question-1.png", "KEYBOARD, question 1"},
            {left, 380, 170, "00-TOP-KEYBOARD-question-1-verdict-on-answer-2.png", "KEYBOARD, question 1, the verdict on answer 2"},
            {right, 380, 170, "00-TOP-KEYBOARD-question-1-explanation.png", "KEYBOARD, question 1, the explanation"},
            {left, 380, 170, "00-TOP-KEYBOARD-question-2.png", "KEYBOARD, question 2"},
            {left, 340, 170, "00-TOP-KEYBOARD-question-2-verdict-on-answer-1.png", "KEYBOARD, question 2, the verdict on answer 1"},
            {right, 340, 170, "00-TOP-KEYBOARD-question-2-explanation.png", "KEYBOARD, question 2, the explanation"},
        },
        {
            {left, 160, 65, nullptr, nullptr},  // into the monitor
            {left, 160, 100, "01-MONITOR-SCREEN-question-1.png", "SCREEN, question 1"},
            {left, 460, 170, "01-MONITOR-SCREEN-question-1-verdict-on-answer-4.png", "SCREEN, question 1, the verdict on answer 4"},
        },
        {
            {left, 30, 10, "00-TOP-TOP-help-page-1.png", "TOP help, page 1"},
            {left, 420, 327, "00-TOP-TOP-help-page-2.png", "TOP help, page 2"},
            {left, 420, 327, "00-TOP-TOP-help-page-3.png", "TOP help, page 3"},
        },
    };
    const std::string page = dir.read("site/index.html");
    EXPECT_NE(page.find("<title>The Personal Computer: every screen</title>"), std::string::npos);
    for (const auto& student : students) {
        // Every student signs in afresh and so starts at TOP, whatever screen the one before ended
        // on.
        std::optional<host::script_session> session;
        signed_in(session, dir.path());
        for (const step& s : student) {
            session->click(s.button, s.x, s.y);
            ASSERT_TRUE(session->wait_idle());
            // A step without a file only moves the session on; its click has still been waited
            // for.
            if (!s.file) continue;
            SCOPED_TRACE(s.file);
            EXPECT_EQ(differences(site / s.file, seen(*session)), 0);
            EXPECT_NE(page.find(std::string("<img src=\"") + s.file + "\" alt=\"The Personal Computer: " + s.title +
                                "\" title=\"The Personal Computer: " + s.title + "\""),
                      std::string::npos);
        }
    }
    EXPECT_FALSE(fs::exists(site / "00-TOP-TOP-help-page-4.png")) << "the viewer's paging says page 3 is the last";
}

TEST(KitRender, AnImageSetTheProgramCannotShowIsReported) {
    scratch dir("render-missing");
    copy_sample_lesson(dir);
    fs::remove(dir.path() / "MONITOR.pic");
    const auto result = dir.kit({"render", ".", "--out", "site"});
    EXPECT_EQ(result.status, 1);
    // One missing picture makes the status 1, yet the run goes on to write the other screens and
    // the page.
    EXPECT_EQ(result.err, "./MONITOR.*: error: not shown: the program ended with \"cant open file \"\n");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "site" / "00-TOP.png")) << "the others are still shown";
    EXPECT_NE(dir.read("site/index.html").find("cannot show this image set"), std::string::npos);
}

TEST(KitRender, TheWalkFollowsSubImageBoxesOnceEach) {
    scratch dir("render-walk");
    copy_sample_lesson(dir);
    const pictutor::lesson_walk walk = pictutor::walk_lesson(dir.path());
    // Stops the test on a wrong count, because the lines below index both entries.
    ASSERT_EQ(walk.image_sets.size(), 2u);
    EXPECT_EQ(walk.image_sets[0].stem, "TOP");
    EXPECT_EQ(walk.image_sets[1].stem, "MONITOR");
    // The parent is an index into image_sets, so 0 means MONITOR was reached from TOP, one level
    // down.
    EXPECT_EQ(walk.image_sets[1].parent, 0);
    EXPECT_EQ(walk.image_sets[1].depth, 1);
    for (const auto& set : walk.image_sets)
        for (const auto& exit : set.exits) EXPECT_NE(exit.leads_to, pictutor::walk_exit::kind::back_up);
}

}  // namespace
