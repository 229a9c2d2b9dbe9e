// `render`: the screens are the program's own, and the page shows every image set.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/script/script_session.h"
#include "content/lesson_model/lesson_walk.h"
#include "kit/screen_render.h"
#include "kit_run.h"
#include "pc/keyboard.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::scratch;

// A scratch copy of the sample lesson the build wrote.
void copy_sample_lesson(const scratch& dir) {
    fs::copy(PICTUTOR_TEST_LESSON, dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The screen render draws is the one a student sees after clicking into the image set,
// pixel for pixel, but for the mouse cursor the loop puts at (50, 50).
TEST(KitRender, ScreensAreThoseTheProgramShows) {
    scratch dir("render-same");
    copy_sample_lesson(dir);
    const kit::rendered_screen rendered = kit::render_image_set(dir.path(), "MONITOR");
    ASSERT_TRUE(rendered.complete) << rendered.console;

    host::session_options options;
    options.lesson_folder = dir.path();
    host::script_session session(options);
    ASSERT_TRUE(session.wait_idle());
    session.type("Ann\rLee\r");
    session.key(0x316E);  // n: no questions
    ASSERT_TRUE(session.wait_idle());
    session.click(pc::mouse_button::left, 150, 60);  // the monitor
    ASSERT_TRUE(session.wait_idle());
    const pc::frame shown = session.frame();
    EXPECT_EQ(shown.palette, rendered.frame.palette);
    int differ = 0;
    for (int y = 0; y < pc::screen_height; ++y)
        for (int x = 0; x < pc::screen_width; ++x) {
            const bool under_cursor = x >= 40 && x < 60 && y >= 40 && y < 60;
            const std::size_t at = static_cast<std::size_t>(y * pc::screen_width + x);
            if (!under_cursor && shown.pixels[at] != rendered.frame.pixels[at]) ++differ;
        }
    EXPECT_EQ(differ, 0);
}

TEST(KitRender, ThePageShowsEveryImageSetAndTheMap) {
    scratch dir("render-page");
    fs::create_directory(dir.path() / "lesson");
    fs::copy(PICTUTOR_TEST_LESSON, dir.path() / "lesson", fs::copy_options::recursive);
    const auto result = dir.kit({"render", "lesson", "--out", "site"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string page = dir.read("site/index.html");
    const std::string map = dir.read("site/map.svg");
    for (const char* file : {"title.png", "00-TOP.png", "01-MONITOR.png"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "site" / file));
        EXPECT_NE(page.find(std::string("src=\"") + file + "\""), std::string::npos);
    }
    for (const char* name : {">TOP<", ">MONITOR<", ">KEYBOARD<", ">MOUSE<", ">SCREEN<"}) EXPECT_NE(map.find(name), std::string::npos) << name;
}

TEST(KitRender, AnImageSetTheProgramCannotShowIsReported) {
    scratch dir("render-missing");
    copy_sample_lesson(dir);
    fs::remove(dir.path() / "MONITOR.pic");
    const auto result = dir.kit({"render", ".", "--out", "site"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "./MONITOR.*: error: not shown: the program ended with \"cant open file \"\n");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "site" / "00-TOP.png")) << "the others are still shown";
    EXPECT_NE(dir.read("site/index.html").find("cannot show this image set"), std::string::npos);
}

TEST(KitRender, TheWalkFollowsSubImageBoxesOnceEach) {
    scratch dir("render-walk");
    copy_sample_lesson(dir);
    const pictutor::lesson_walk walk = pictutor::walk_lesson(dir.path());
    ASSERT_EQ(walk.image_sets.size(), 2u);
    EXPECT_EQ(walk.image_sets[0].stem, "TOP");
    EXPECT_EQ(walk.image_sets[1].stem, "MONITOR");
    EXPECT_EQ(walk.image_sets[1].parent, 0);
    EXPECT_EQ(walk.image_sets[1].depth, 1);
    for (const auto& set : walk.image_sets)
        for (const auto& exit : set.exits) EXPECT_NE(exit.leads_to, pictutor::walk_exit::kind::back_up);
}

}  // namespace
