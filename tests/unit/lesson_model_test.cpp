// The lesson model: the walk from TOP (what a click reaches, inside the folder, cycles, depth
// without a limit of the walk's own), where clicks land on boxes, and a question file as the
// dialogue shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/lesson_builder.h"
#include "content/lesson_model/box_reach.h"
#include "content/lesson_model/lesson_walk.h"
#include "content/lesson_model/question_dialogue.h"
#include "content/lesson_model/screen_layout.h"

namespace {

namespace fs = std::filesystem;
using pictutor::walk_exit;
using testing_support::box;
using testing_support::lesson_folder;

std::vector<std::string> stems(const pictutor::lesson_walk& walk) {
    std::vector<std::string> out;
    for (const auto& set : walk.image_sets) out.push_back(set.stem);
    return out;
}

std::vector<walk_exit::kind> kinds(const pictutor::walked_image_set& set) {
    std::vector<walk_exit::kind> out;
    for (const auto& exit : set.exits) out.push_back(exit.leads_to);
    return out;
}

TEST(LessonWalk, OnlyWhatAClickReachesDepthFirstEachImageSetOnce) {
    lesson_folder dir("walk-reach");
    dir.write("intro.txt", "Title\r\n");
    dir.boxes("TOP", {{"LEFT", 60, 30, 150, 100, 1},
                      {"INNER", 70, 40, 100, 80, 1},     // inside LEFT: never clicked
                      {"FAR", 330, 30, 400, 100, 1},     // right of where the cursor goes
                      {"FLAT", 60, 120, 61, 150, 1},     // nothing strictly inside
                      {"RIGHT", 160, 30, 300, 100, 1},
                      {"ASK", 60, 120, 150, 180, 0}});
    dir.boxes("LEFT", {{"DEEP", 60, 30, 150, 100, 1}, {"RIGHT", 160, 30, 300, 100, 1}});
    dir.boxes("DEEP", {{"LEFT", 60, 30, 150, 100, 1}});  // back up: a cycle
    dir.boxes("RIGHT", {});
    for (const char* stem : {"INNER", "FAR", "FLAT"}) dir.boxes(stem, {});
    dir.write("ASK.que", "\\Q1\r\nWhy?\r\n");

    const pictutor::lesson_walk walk = pictutor::walk_lesson(dir.path());
    EXPECT_EQ(stems(walk), (std::vector<std::string>{"TOP", "LEFT", "DEEP", "RIGHT"}));
    using k = walk_exit::kind;
    EXPECT_EQ(kinds(walk.image_sets[0]), (std::vector<k>{k::image_set, k::walked, k::questions}));
    EXPECT_EQ(kinds(walk.image_sets[1]), (std::vector<k>{k::image_set, k::image_set}));
    EXPECT_EQ(kinds(walk.image_sets[2]), (std::vector<k>{k::back_up}));
    EXPECT_EQ(walk.image_sets[2].exits[0].target, 1);
    EXPECT_EQ(walk.image_sets[2].depth, 2);
    EXPECT_EQ(walk.image_sets[3].parent, 1);
    EXPECT_EQ(walk.image_sets[0].exits[2].que, std::optional<std::string>("ASK.que"));
    // Every file reached, and none of the sets no click opens.
    std::vector<std::string> files = walk.files;
    EXPECT_EQ(files, (std::vector<std::string>{"ASK.que", "DEEP.dat", "DEEP.hlp", "DEEP.pal", "DEEP.pic", "LEFT.dat",
                                               "LEFT.hlp", "LEFT.pal", "LEFT.pic", "RIGHT.dat", "RIGHT.hlp", "RIGHT.pal",
                                               "RIGHT.pic", "TOP.dat", "TOP.hlp", "TOP.pal", "TOP.pic", "intro.txt"}));
}

TEST(LessonWalk, NamesAsDosFindsThemAndNothingOutsideTheFolder) {
    lesson_folder dir("walk-names");
    lesson_folder outside("walk-outside");
    // BUTTERFLY1 is cut to BUTTERFL, found under a name of any case.
    dir.boxes("TOP", {{"BUTTERFLY1", 60, 30, 150, 100, 1}, {"AWAY", 160, 30, 300, 100, 1}});
    dir.boxes("butterfl", {});
    // A .dat reached through a link leading out of the folder is not opened.
    outside.boxes("AWAY", {{"SECRET", 60, 30, 150, 100, 1}});
    outside.boxes("SECRET", {});
    fs::create_symlink(outside.path() / "AWAY.dat", dir.path() / "AWAY.dat");

    const pictutor::lesson_walk walk = pictutor::walk_lesson(dir.path());
    ASSERT_EQ(stems(walk), (std::vector<std::string>{"TOP", "BUTTERFLY1", "AWAY"}));
    EXPECT_EQ(walk.image_sets[1].dat, std::optional<std::string>("butterfl.dat"));
    EXPECT_FALSE(walk.image_sets[2].dat_error.empty()) << "the link is in the folder, what it leads to is not";
    EXPECT_TRUE(walk.image_sets[2].exits.empty());
    for (const auto& set : walk.image_sets) EXPECT_NE(set.stem, "SECRET");
}

// A chain far deeper than the program's stack remembers: the walk has no depth limit of its
// own (the program goes on down, only its way back forgets), and it runs on no call stack.
TEST(LessonWalk, AChainOfAHundredThousandImageSets) {
    lesson_folder dir("walk-chain");
    constexpr int sets = 100000;
    const auto stem = [](int i) { return i == 0 ? std::string("TOP") : "S" + std::to_string(i); };
    for (int i = 0; i < sets; ++i) {
        std::string bytes = testing_support::box_record({"record0", 0, 0, 639, 349, 0});
        if (i + 1 < sets) bytes += testing_support::box_record({stem(i + 1), 60, 30, 150, 100, 1});
        dir.write(stem(i) + ".dat", bytes);
    }
    const pictutor::lesson_walk walk = pictutor::walk_lesson(dir.path());
    ASSERT_EQ(walk.image_sets.size(), static_cast<std::size_t>(sets));
    EXPECT_EQ(walk.image_sets.back().depth, sets - 1);
    EXPECT_EQ(walk.image_sets.back().stem, stem(sets - 1));
    EXPECT_GT(sets, pictutor::layout::remembered_levels);
}

TEST(BoxReach, EarlierRecordsTakeSharedPointsAndTheCursorRangeBoundsTheHit) {
    const auto record = [](int x1, int y1, int x2, int y2) { return pictutor::make_boxdata("B", x1, y1, x2, y2, 0); };
    const std::vector<pictutor::boxdata> records = {
        record(0, 0, 639, 349),        // record 0: never offered
        record(300, 180, 400, 250),    // 1: its inside reaches past the cursor's range
        record(310, 185, 320, 195),    // 2: wholly inside 1's hit area
        record(200, 100, 305, 190),    // 3: overlaps 1
        record(316, 0, 330, 100),      // 4: right of the cursor's range
    };
    const auto reach = pictutor::reach_of_boxes(records);
    ASSERT_EQ(reach.size(), 5u);
    EXPECT_EQ(reach[1].reach, pictutor::box_reach::clickable);
    EXPECT_EQ(reach[1].hit, (pictutor::screen_area{301, 181, pictutor::layout::navigation_columns.high,
                                                   pictutor::layout::navigation_rows.high}));
    EXPECT_EQ(reach[2].reach, pictutor::box_reach::hidden);
    EXPECT_EQ(reach[2].hidden_by, 1u);
    EXPECT_EQ(reach[3].reach, pictutor::box_reach::clickable);
    EXPECT_EQ(reach[3].overlapping, (std::vector<std::size_t>{1}));
    EXPECT_EQ(reach[4].reach, pictutor::box_reach::outside_cursor);
}

// Which questions a student can be asked, and what each verdict's buttons lead to.
TEST(QuestionDialogue, TheQuestionsEachButtonLeadsTo) {
    struct row {
        const char* file;
        std::vector<bool> asked;  // by block
        const char* why;
    };
    const std::vector<row> rows = {
        {"\\Q1\r\nA\r\n\\E\r\nwhy\r\n\\Q2\r\nB\r\n", {true, false, true}, "both buttons go on past an explanation"},
        {"\\Q1\r\nA\r\n\\Q2\r\nB\r\n\\E\r\n\\Q3\r\nC\r\n", {true, true, false, true},
         "the first question's ending line is the second question; the second's explanation leads on to the third"},
        {"\\Q1\r\nA\r\n\\Q2\r\nB\r\n\\Q3\r\nC\r\n", {true, true, true},
         "without explanations, the right button goes on at the next question, the left passes over it"},
        {"\\Q1\r\nA\r\n\\E\r\n\\X\r\n\\Q2\r\nB\r\n", {true, false, false, false},
         "after the explanation another control line: the dialogue ends there either way"},
        {"text\r\n\\Q1\r\nA\r\n", {false, true}, "a file starting with text: the left button reaches the first question"},
        {"\\E\r\nwhy\r\n\\Q1\r\nA\r\n", {false, true}, "an explanation first: shown, then the question"},
        {"\\Q1\r\nA\r\n\\X\r\n\\Q2\r\nB\r\n", {true, false, true}, "another control line: only the left button goes on"},
        {"", {}, "an empty file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const pictutor::question_dialogue dialogue(r.file);
        EXPECT_EQ(dialogue.reachable_questions(), r.asked);
        // The blocks are the lesson format's reading, line for line.
        const auto blocks = pictutor::question_blocks(r.file);
        ASSERT_EQ(dialogue.blocks().size(), blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(dialogue.blocks()[i].head.number, blocks[i].head.number);
            EXPECT_EQ(dialogue.blocks()[i].head.stored, blocks[i].head.stored);
            ASSERT_EQ(dialogue.blocks()[i].text.size(), blocks[i].text.size());
        }
    }
}

TEST(QuestionDialogue, AQuestionWithoutADigitKeepsTheAnswerBefore) {
    const pictutor::question_dialogue dialogue("\\Q3\r\nA\r\n\\Q\r\nB\r\n\\Q9\r\nC\r\n");
    EXPECT_EQ(dialogue.right_answer(0, 0), 3);
    EXPECT_EQ(dialogue.right_answer(1, 3), 3);
    EXPECT_EQ(dialogue.right_answer(2, 3), 3);
    EXPECT_EQ(dialogue.right_answer(1, 0), 0);
}

// The program counts a line to 32767 characters; an author is told its whole length, whatever
// ends it.
TEST(QuestionDialogue, LinesKnowTheirWholeLength) {
    const std::string long_line(40000, 'a');
    struct row_case {
        const char* name;
        std::string file;
        std::size_t whole;  // of the text line after \Q1
        int counted;
    };
    const row_case cases[] = {
        {"short, CR LF", "\\Q1\r\nabc\r\n", 3, 3},
        {"long, CR LF", "\\Q1\r\n" + long_line + "\r\n", 40000, 32767},
        {"long, lone LF", "\\Q1\r\n" + long_line + "\n", 40000, 32767},
        {"long, at the end of the file", "\\Q1\r\n" + long_line, 40000, 32767},
        {"ended by Ctrl-Z", "\\Q1\r\nabcd\x1A more", 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pictutor::question_dialogue dialogue(c.file);
        ASSERT_GE(dialogue.blocks().size(), 1u);
        ASSERT_EQ(dialogue.blocks()[0].text.size(), 1u);
        const pictutor::text_line& line = dialogue.blocks()[0].text[0];
        EXPECT_EQ(line.whole_length, c.whole);
        EXPECT_EQ(line.length, c.counted);
        EXPECT_EQ(dialogue.blocks()[0].head.whole_length, 3u);
    }
}

TEST(ScreenLayout, TextLinesStopBelowTheScreen) {
    int y = pictutor::layout::question_top;
    std::vector<int> ys;
    for (int i = 0; i < 11; ++i, y = pictutor::layout::next_text_y(y)) ys.push_back(y);
    EXPECT_EQ(ys, (std::vector<int>{220, 235, 250, 265, 280, 295, 310, 325, 340, 355, 355}));
    // Eight whole lines above the message line; the ninth lands on it.
    EXPECT_LT(ys[pictutor::layout::question_lines - 1] + pictutor::layout::cell, pictutor::layout::message_top + 1);
    EXPECT_EQ(ys[pictutor::layout::question_lines], pictutor::layout::message_top);
}

}  // namespace
