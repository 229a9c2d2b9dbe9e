// `boxes`: box records as text and back, and what it tells an author about their boxes.
#include <gtest/gtest.h>

#include "content/lesson_format.h"
#include "kit_run.h"

namespace {

using kit_testing::scratch;

// The text is laid out just as --print writes it, with its two comment lines, so the round trip
// can be compared byte for byte. A comment dropped by the first step must be made again from the
// records by the second.
TEST(KitBoxes, TextToRecordsAndBackIsTheSameText) {
    scratch dir("boxes");
    const std::string text =
        "# TOP.dat: NAME LEFT TOP RIGHT BOTTOM sub|question\n"
        "# record 0 (never offered): TOP 0 0 320 200 question\n"
        "MONITOR 100 20 300 120 sub\n"
        "KEYBOARD 100 130 300 190 question\n"
        "\xC3\x89T\xC3\x89 -5 -5 700 400 question\n";  // UTF-8 in the text, code page 850 in the file
    dir.write("TOP.txt", text);
    const auto made = dir.kit({"boxes", "TOP.txt"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string dat = dir.read("TOP.dat");
    // Three boxes and record 0, which the command adds itself from the file's stem.
    ASSERT_EQ(dat.size(), 4 * pictutor::boxdata_bytes);
    const auto boxes = pictutor::decode_boxes(dat);
    EXPECT_STREQ(boxes[0].boxname, "TOP");
    EXPECT_STREQ(boxes[1].boxname, "MONITOR");
    EXPECT_EQ(boxes[1].subbox, 1);
    EXPECT_EQ(boxes[2].y2b, 190);
    EXPECT_EQ(boxes[2].subbox, 0);
    // The capital E with an acute accent is C3 89 in UTF-8 and the single byte 0x90 in code page
    // 850.
    EXPECT_STREQ(boxes[3].boxname, "\x90T\x90");
    EXPECT_EQ(boxes[3].x1b, -5);

    const auto printed = dir.kit({"boxes", "--print", "TOP.dat"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, text);
}

TEST(KitBoxes, MistakesAreReportedByLine) {
    struct row {
        const char* name;
        std::string line;
        int status;
        std::string report;  // after "boxes.txt:1: "
    };
    // Rows with status 1 are errors and those with 0 are warnings. QUESTION12 is cut to its first
    // eight characters, and no whole number lies between the edges 10 and 11.
    const row rows[] = {
        {"too few numbers", "A 1 2 3 sub", 1, "error: expected NAME LEFT TOP RIGHT BOTTOM sub|question"},
        {"unknown kind", "A 1 2 3 4 box", 1, "error: 'box' is not a box kind: sub (opens an image set) or question"},
        {"kind with two letters swapped", "A 1 2 30 40 questoin", 1, "error: 'questoin' is not a box kind: did you mean 'question'?"},
        {"kind in capitals", "A 1 2 30 40 Sub", 1, "error: 'Sub' is not a box kind: did you mean 'sub'?"},
        {"kind cut short", "A 1 2 30 40 quest", 1, "error: 'quest' is not a box kind: did you mean 'question'?"},
        {"kind made longer", "A 1 2 30 40 subbox", 1, "error: 'subbox' is not a box kind: did you mean 'sub'?"},
        {"name too long", "ABCDEFGHIJKLMNO 1 2 30 40 sub", 1,
         "error: 'ABCDEFGHIJKLMNO' is longer than the 14 characters a box name holds"},
        {"not a plain name", "a/b 1 2 30 40 sub", 1, "error: 'a/b' is not a plain file name: the program would not open it"},
        {"no code page 850 form", "\xE2\x82\xAC 1 2 30 40 sub", 1, "error: '\xE2\x82\xAC' has characters code page 850 lacks"},
        {"edge out of range", "A 1 2 30 40000 sub", 1, "error: an edge outside -32768 to 32767"},
        {"cut by DOS", "QUESTION12 1 2 30 40 question", 0, "warning: 'QUESTION12' opens files named 'QUESTION.*', as DOS cut it"},
        {"nothing inside", "A 10 10 11 40 sub", 0, "warning: no point lies strictly inside this box: it can never be hit"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new folder for each row, so a boxes.dat made by one row cannot be taken for the output
        // of the next.
        scratch dir("boxes-bad");
        dir.write("boxes.txt", r.line + "\n");
        const auto result = dir.kit({"boxes", "boxes.txt"});
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.err, "boxes.txt:1: " + r.report + "\n");
        // Checks both ways: an error leaves no records, and a warning still gives a file with
        // some.
        EXPECT_EQ(dir.read("boxes.dat").empty(), r.status != 0) << "nothing written when there are errors";
    }
}

TEST(KitBoxes, TheBoxFileGivenAsItsOwnTextIsLeftAsItWasAndThePrintIsOffered) {
    struct row {
        const char* name;
        std::vector<std::string> args;
    };
    // Without -o the output name comes from the stem, so TOP.dat would be written to TOP.dat; the
    // second row asks for the same thing openly. Both must be refused before anything is written.
    const row rows[] = {
        {"STEM.dat without --print", {"boxes", "TOP.dat"}},
        {"a text file written over itself", {"boxes", "TOP.dat", "-o", "TOP.dat"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("boxes-self");
        // The size of two whole records, so the length alone does not mark the file as damaged.
        const std::string records(2 * pictutor::boxdata_bytes, '\x01');
        dir.write("TOP.dat", records);
        const auto result = dir.kit(r.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "TOP.dat: error: this is the box file itself: pictutor-kit boxes --print TOP.dat shows its boxes "
                              "as text; write them in STEM.txt to make it again\n");
        EXPECT_EQ(dir.read("TOP.dat"), records);
    }
}

TEST(KitBoxes, MoreThanNineBoxesAreWrittenWithAWarning) {
    scratch dir("boxes-ten");
    std::string text;
    for (int i = 1; i <= 10; ++i) text += "B" + std::to_string(i) + " 0 0 50 50 question\n";
    dir.write("MANY.txt", text);
    const auto result = dir.kit({"boxes", "MANY.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "MANY.txt:10: warning: more than 9 boxes: the program offers only the first 9\n");
    EXPECT_EQ(dir.read("MANY.dat").size(), 11 * pictutor::boxdata_bytes);
}

}  // namespace
