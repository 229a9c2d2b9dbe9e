// The editor's previews are the program's own screens: each is compared, palette index by
// palette index, with the screen a whole run of the program shows when a student clicks to it.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/engine/screen_preview.h"
#include "host/script/script_session.h"
#include "kit/screen_render.h"
#include "support/lesson_builder.h"

namespace {

using editor::question_stage;
using testing_support::lesson_folder;

constexpr int answer_y = 170;
int answer_x(int n) { return 300 + 40 * n; }  // the middle of answer box n

// A lesson whose questions are a level down: TOP opens ANIMALS, whose box BIRDS asks three
// questions (the first and last explained), over the picture of ANIMALS.
void write_lesson(const lesson_folder& dir) {
    dir.write("intro.txt", "Preview lesson\r\nSecond line\r\n");
    dir.boxes("TOP", {{"ANIMALS", 100, 40, 220, 120, 1}});
    dir.boxes("ANIMALS", {{"FISH", 30, 30, 90, 90, 0}, {"BIRDS", 150, 60, 260, 150, 0}});
    dir.write("BIRDS.que",
              "\\Q2\r\nWhich bird swims?\r\n1 crow  2 duck\r\n\\E\r\nDucks swim.\r\n"
              "\\Q1\r\nWhich bird sings?\r\n1 lark  2 hen\r\n"
              "\\Q3\r\nHow many legs?\r\n1 one 2 two 3 two\r\n\\E\r\nTwo legs.\r\nOn every bird.\r\n");
    dir.write("FISH.que", "\\Q1\r\nFish?\r\n");
    std::string help;
    for (int i = 1; i <= 45; ++i) help += "Help line " + std::to_string(i) + "\r\n";
    dir.write("ANIMALS.hlp", help);
}

// The student's run: down into ANIMALS, then BIRDS answered rightly, the explanations asked
// for, each screen kept by the name the preview is asked by.
kit::student_run dialogue_as_played(const lesson_folder& dir) {
    using b = pc::mouse_button;
    const std::vector<kit::student_click> clicks = {
        {b::left, 160, 80, ""},                          // TOP: ANIMALS
        {b::left, 200, 100, "0 question"},               // BIRDS
        {b::left, answer_x(2), answer_y, "0 verdict"},
        {b::right, answer_x(2), answer_y, "0 explanation"},
        {b::left, answer_x(1), answer_y, "1 question"},
        {b::left, answer_x(1), answer_y, "1 verdict"},
        // Unexplained: the right button goes on at the next question (the left one would pass
        // over it and its text, and end the dialogue).
        {b::right, answer_x(1), answer_y, ""},
        {b::left, answer_x(1), answer_y, "2 question"},
        {b::left, answer_x(3), answer_y, "2 verdict"},
        {b::right, answer_x(3), answer_y, "2 explanation"},
    };
    return kit::render_student_clicks(dir.path(), clicks);
}

const pc::frame& screen_named(const kit::student_run& run, const std::string& name) {
    for (const auto& [caption, frame] : run.screens)
        if (caption == name) return frame;
    throw std::runtime_error("no screen " + name);
}

// Pixels whose palette index differs, but in `left_out` (x0, y0, x1, y1, the last two excluded).
int differing_pixels(const pc::frame& a, const pc::frame& b, std::array<int, 4> left_out = {0, 0, 0, 0}) {
    int differ = 0;
    for (int y = 0; y < pc::screen_height; ++y)
        for (int x = 0; x < pc::screen_width; ++x) {
            if (x >= left_out[0] && x < left_out[2] && y >= left_out[1] && y < left_out[3]) continue;
            const std::size_t i = static_cast<std::size_t>(y * pc::screen_width + x);
            differ += (a.pixels[i] & 15) != (b.pixels[i] & 15);
        }
    return differ;
}

TEST(ScreenPreview, QuestionStagesAreTheScreensTheDialogueShows) {
    lesson_folder dir("preview-dialogue");
    write_lesson(dir);
    const kit::student_run run = dialogue_as_played(dir);
    ASSERT_TRUE(run.complete) << run.console;
    editor::screen_previewer previewer(dir.path());
    const struct {
        std::size_t k;
        question_stage stage;
        const char* screen;
    } cases[] = {
        {0, question_stage::question, "0 question"},  {0, question_stage::verdict, "0 verdict"},
        {0, question_stage::explanation, "0 explanation"}, {1, question_stage::question, "1 question"},
        {1, question_stage::verdict, "1 verdict"},    {2, question_stage::question, "2 question"},
        {2, question_stage::verdict, "2 verdict"},    {2, question_stage::explanation, "2 explanation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        const editor::preview shown = previewer.question("BIRDS.que", c.k, c.stage);
        EXPECT_TRUE(shown.complete) << shown.console;
        const pc::frame& played = screen_named(run, c.screen);
        EXPECT_EQ(shown.frame.palette, played.palette);
        EXPECT_EQ(differing_pixels(shown.frame, played), 0);
    }
    // The stages differ from each other: a preview that drew one screen for all would fail above.
    EXPECT_GT(differing_pixels(screen_named(run, "0 question"), screen_named(run, "0 verdict")), 0);
    EXPECT_GT(differing_pixels(screen_named(run, "0 verdict"), screen_named(run, "0 explanation")), 0);
}

TEST(ScreenPreview, AScreenTheDialogueHasNotIsIncomplete) {
    lesson_folder dir("preview-missing");
    write_lesson(dir);
    editor::screen_previewer previewer(dir.path());
    const struct {
        const char* que;
        std::size_t k;
        question_stage stage;
    } cases[] = {
        {"BIRDS.que", 1, question_stage::explanation},  // the second question is not explained
        {"BIRDS.que", 3, question_stage::question},     // three questions only
        {"GHOST.que", 0, question_stage::question},     // no such file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.que) + " " + std::to_string(c.k));
        EXPECT_FALSE(previewer.question(c.que, c.k, c.stage).complete);
    }
    // The box's name finds its file as the program does.
    EXPECT_TRUE(previewer.question("birds", 0, question_stage::question).complete);
}

TEST(ScreenPreview, HelpPagesAreTheViewersPages) {
    lesson_folder dir("preview-help");
    write_lesson(dir);
    using b = pc::mouse_button;
    // Into ANIMALS, I, then PgDn on the viewer's strip.
    const kit::student_run run = kit::render_student_clicks(
        dir.path(), {{b::left, 160, 80, ""}, {b::left, 30, 10, "0"}, {b::left, 420, 327, "1"}, {b::left, 420, 327, "2"}});
    ASSERT_TRUE(run.complete) << run.console;
    editor::screen_previewer previewer(dir.path());
    for (std::size_t page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const editor::preview shown = previewer.help("ANIMALS", page);
        EXPECT_TRUE(shown.complete) << shown.console;
        EXPECT_EQ(differing_pixels(shown.frame, screen_named(run, std::to_string(page))), 0);
    }
    EXPECT_GT(differing_pixels(screen_named(run, "0"), screen_named(run, "1")), 0);
    // 45 lines make three pages.
    EXPECT_FALSE(previewer.help("ANIMALS", 3).complete);
}

// The image set and the title as a student's run shows them (but for the cursor).
TEST(ScreenPreview, ImageSetAndTitleAreTheScreensAStudentSees) {
    lesson_folder dir("preview-set");
    write_lesson(dir);
    pc::frame title, animals;
    {
        host::session_options options;
        options.lesson_folder = dir.path();
        host::script_session session(options);
        ASSERT_TRUE(session.wait_idle());
        title = session.frame();
        session.type("Ann\rLee\r");
        session.key(0x316E);  // n: no questions
        ASSERT_TRUE(session.wait_idle());
        session.click(pc::mouse_button::left, 160, 80);
        ASSERT_TRUE(session.wait_idle());
        animals = session.frame();
    }

    editor::screen_previewer previewer(dir.path());
    const editor::preview shown_title = previewer.title();
    EXPECT_TRUE(shown_title.complete);
    EXPECT_EQ(differing_pixels(shown_title.frame, title), 0);
    const editor::preview shown_set = previewer.image_set("ANIMALS");
    EXPECT_TRUE(shown_set.complete) << shown_set.console;
    EXPECT_EQ(shown_set.frame.palette, animals.palette);
    // The student's screen has the cursor the loop puts at (50, 50) drawn in; the preview none.
    EXPECT_EQ(differing_pixels(shown_set.frame, animals, {40, 40, 60, 60}), 0);
}

TEST(ScreenPreview, FilesAddedAreSeenOnceTheFolderIsSaidToHaveChanged) {
    lesson_folder dir("preview-changed");
    write_lesson(dir);
    editor::screen_previewer previewer(dir.path());
    const editor::preview before = previewer.image_set("PLANTS");
    EXPECT_FALSE(before.complete);
    EXPECT_NE(before.console.find("cant open file"), std::string::npos) << before.console;
    dir.boxes("PLANTS", {});
    previewer.files_changed();
    EXPECT_TRUE(previewer.image_set("PLANTS").complete);
}

}  // namespace
