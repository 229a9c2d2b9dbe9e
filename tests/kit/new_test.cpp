// `new`: the skeleton's source folder, built, passes `check` and runs in pictutor from sign-in
// to the class list; `new` never writes over a folder's files unasked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/script/script_session.h"
#include "kit_run.h"
#include "pc/keyboard.h"
#include "pc/mouse_driver.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::scratch;

TEST(KitNew, TheSourceFolderBuildsIntoALessonThatPassesCheck) {
    scratch dir("new");
    const auto made = dir.kit({"new", "birds"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const std::vector<std::string> sources = {"README.txt", "intro.txt", "TOP.pal", "TOP.pic", "TOP.boxes", "TOP.hlp", "HOUSE.que"};
    std::string listed;
    for (const auto& name : sources) listed += " " + name;
    EXPECT_EQ(made.out.substr(made.out.rfind("Wrote")), "Wrote 7 files in birds:" + listed + ".\n");
    const std::string readme = dir.read("birds/README.txt");
    for (const auto& name : sources) {
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "birds" / name)) << name;
        // The README tells the teacher about every file there.
        if (name != "README.txt") {
            EXPECT_NE(readme.find(name), std::string::npos) << name;
        }
        // Texts as an editor of today keeps them: no CR.
        if (name.find(".pi") == std::string::npos && name.find(".pa") == std::string::npos) {
            EXPECT_EQ(dir.read("birds/" + name).find('\r'), std::string::npos) << name;
        }
    }

    const auto built = dir.kit({"build", "birds", "lesson"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    const auto checked = dir.kit({"check", "lesson"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, "Checked lesson: no problems found.\n");
    // The help paragraph is wrapped to the help window; the box is where TOP.boxes puts it.
    for (const auto& line : {"Click the house to answer a question\r\n", "about the picture.\r\n"})
        EXPECT_NE(dir.read("lesson/TOP.hlp").find(line), std::string::npos) << line;
    const auto printed = dir.kit({"boxes", "--print", "lesson/TOP.dat"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.out.find("\nHOUSE 110 70 210 165 question\n"), std::string::npos) << printed.out;
}

TEST(KitNew, AFolderWithFilesIsWrittenOnlyWithForce) {
    scratch dir("new-full");
    fs::create_directory(dir.path() / "lesson");
    dir.write("lesson/notes.txt", "mine");
    const auto refused = dir.kit({"new", "lesson"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "lesson: error: is not empty: give --force to write the lesson's files into it anyway\n");
    EXPECT_EQ(refused.out, "Wrote nothing.\n");
    EXPECT_FALSE(fs::exists(dir.path() / "lesson" / "TOP.pic"));

    const auto forced = dir.kit({"new", "--force", "lesson"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(fs::exists(dir.path() / "lesson" / "TOP.pic"));
    EXPECT_EQ(dir.read("lesson/notes.txt"), "mine");

    dir.write("plain-file", "x");
    const auto not_folder = dir.kit({"new", "plain-file"});
    EXPECT_EQ(not_folder.status, 1);
    EXPECT_EQ(not_folder.err, "plain-file: error: exists and is not a folder\n");
}

TEST(KitNew, TheSkeletonRunsInPictutor) {
    scratch dir("new-run");
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    host::session_options options;
    options.lesson_folder = dir.path() / "lesson";
    host::script_session s(options);
    const auto click = [&](int x, int y, pc::mouse_button b = pc::mouse_button::left) {
        s.click(b, x, y);
        ASSERT_TRUE(s.wait_idle()) << s.console_text();
    };

    ASSERT_TRUE(s.wait_idle());
    for (const char* name : {"Ann", "Lee"}) {
        ASSERT_TRUE(s.type(name));
        ASSERT_TRUE(s.key(pc::key::enter));
        ASSERT_TRUE(s.wait_idle()) << s.console_text();
    }
    ASSERT_TRUE(s.key(0x1579));  // y: answer questions
    ASSERT_TRUE(s.wait_idle()) << s.console_text();

    // The house is the question box; its question shows in white on the dark text area.
    click(160, 120);
    int lit = 0;
    for (int x = 10; x < 330; ++x)
        for (int y = 220; y < 228; ++y) lit += s.machine().screen.pixel(x, y) == 15;
    EXPECT_GT(lit, 100) << "the question's first line at y 220";

    click(380, 170);  // answer 2, the right one
    click(380, 170);  // go on: the box has one question

    click(30, 10);  // I: the help window, framed in the accent colour
    EXPECT_EQ(s.machine().screen.pixel(325, 100), 13);
    click(600, 327);  // Cancel

    click(50, 10);   // Q
    click(100, 100);  // left: quit
    ASSERT_TRUE(s.key(0x316E));  // n: no printed copy
    EXPECT_EQ(s.wait_exit(), 0) << s.console_text();
    EXPECT_EQ(dir.read("lesson/stulist.txt"), "Ann Lee  1.00, 1.00, 100.00 \r\n");
}

}  // namespace
