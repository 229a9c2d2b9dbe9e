// Subscores, the class list line and the printed report, run on a machine of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../support/lesson_builder.h"
#include "../support/machines.h"
#include "control/scores.h"
#include "control/state.h"
#include "pc/machine.h"
#include "screen/platform.h"

namespace {

// Runs the scoring steps directly, without the question dialogue or the drawing loop. A test
// counts answers in the program's global counters, leaves sections to enter subscores in the
// table, then runs the result steps. It checks the class list in the lesson folder, the console
// and the printer. The counters are shared program state, so the order of answers and departures
// decides which section each answer counts for.
class Scores : public ::testing::Test {
protected:
    Scores() : lesson("scores"), bound(lesson.path()), machine(&bound.machine) {
        std::strcpy(pictutor::firstname, "Ann");
        std::strcpy(pictutor::lastname, "Lee");
        std::strcpy(pictutor::outname, "TOP");
    }

    // Judged answers, as the question dialogue counts them.
    static void answer(bool correct) {
        // The whole-lesson pair and the section pair advance together; the section pair starts
        // afresh after a departure.
        pictutor::answered += 1;
        pictutor::subanswer += 1;
        if (correct) {
            pictutor::correctly += 1;
            pictutor::subcorrect += 1;
        }
    }
    // The stem is set first because the entry takes its name from outname.
    void leave(const char* stem) {
        std::strcpy(pictutor::outname, stem);
        pictutor::printsub();
    }
    // The result steps with `key` typed at the printed-copy question.
    void finish_with_key(std::uint16_t key) {
        // The key is queued beforehand: the result steps run on this same thread, so nothing could
        // type it once they wait.
        machine->kbd.push(key);
        pictutor::result_steps();
    }

    // Declaration order matters: bound is built from the lesson's path, and machine points into
    // bound.
    testing_support::lesson_folder lesson;
    testing_support::bound_machine bound;
    pc::machine* machine;
};

// With nothing answered the average stays 0 instead of dividing by zero.
TEST_F(Scores, NoAnswerGivesZerosAndNoQuestion) {
    pictutor::result_steps();
    EXPECT_EQ(lesson.read("stulist.txt"), "Ann Lee  0.00, 0.00, 0.00 \r\n");
    EXPECT_EQ(machine->con.transcript(), "");
    EXPECT_EQ(pictutor::avg, 0.0f);
}

TEST_F(Scores, TwoOfThreeAndThePrintedReport) {
    answer(true);
    answer(false);
    leave("LEFT");  // 1 of 2
    answer(true);
    leave("TOP");  // each subscore counts its own section: 1 of 1
    // A line from an earlier student must survive, so the new result has to be appended.
    lesson.write("stulist.txt", "Old Line  1.00, 1.00, 100.00 \r\n");
    finish_with_key(0x1579);  // y
    EXPECT_EQ(lesson.read("stulist.txt"),
              "Old Line  1.00, 1.00, 100.00 \r\nAnn Lee  3.00, 2.00, 66.67 \r\n");
    EXPECT_EQ(machine->con.row_text(1).substr(0, 48), " Would you like a printed copy of your results ?");
    EXPECT_EQ(machine->prn.printed(),
              "\n Evaluation for Ann  Lee \n"
              "    Subscore for section  LEFT SubAvg  50.00\n"
              "    Subscore for section  TOP SubAvg  100.00\n"
              "# answered 3.00,  # correct 2.00 \n"
              " Your average is  66.67 : \n");
}

TEST_F(Scores, OnlyYAndCapitalYPrint) {
    struct key_case {
        const char* name;
        std::uint16_t key;
        bool prints;
    };
    const key_case cases[] = {
        {"y", 0x1579, true},          {"Y", 0x1559, true},      {"n", 0x316E, false},
        {"N", 0x314E, false},         {"Enter", 0x1C0D, false}, {"Space", 0x3920, false},
        {"F1, an extended key", 0x3B00, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pictutor::reset_program_state();
        answer(true);
        // Printer output accumulates over the cases on one machine, so growth is compared, not
        // content.
        const std::size_t printed_before = machine->prn.printed().size();
        finish_with_key(c.key);
        EXPECT_EQ(machine->prn.printed().size() > printed_before, c.prints);
        // Left in place, it would answer the question of any case added after this one.
        if (machine->kbd.kbhit() != 0) machine->kbd.getch();  // an extended key's second half
    }
}

// The empty entry has no name, yet it takes a place and leaves the overall average at 1 of 1.
TEST_F(Scores, LeavingBeforeAnyAnswerTakesAnEmptyEntry) {
    leave("TOP");
    answer(true);
    leave("SUB");
    finish_with_key(0x1579);
    EXPECT_EQ(pictutor::c, 2);
    EXPECT_EQ(machine->prn.printed(),
              "\n Evaluation for Ann  Lee \n"
              "    Subscore for section   SubAvg  0.00\n"
              "    Subscore for section  SUB SubAvg  100.00\n"
              "# answered 1.00,  # correct 1.00 \n"
              " Your average is  100.00 : \n");
}

// Sixty departures are ten more than fit; index 49 is the last slot.
TEST_F(Scores, TheTableKeepsItsFiftyEntries) {
    for (int i = 0; i < 60; ++i) {
        answer(true);
        leave("TOP");
    }
    EXPECT_EQ(pictutor::c, 50);
    EXPECT_STREQ(pictutor::printarray[49].part, "TOP");
}

TEST_F(Scores, AFourteenCharacterStemFitsItsEntry) {
    // One answer is needed, as a section without any gets no name; a wrong one gives 0 of 1.
    answer(false);
    leave("ABCDEFGHIJKLMN");
    EXPECT_STREQ(pictutor::printarray[0].part, "ABCDEFGHIJKLMN");
    EXPECT_EQ(pictutor::printarray[0].av, 0.0f);
}

TEST_F(Scores, AClassListThatCannotBeWrittenIsSaidOnTheConsole) {
    std::filesystem::create_directory(lesson.path() / "stulist.txt");  // a folder in its place
    pictutor::result_steps();
    EXPECT_NE(machine->con.transcript().find("stulist.txt"), std::string::npos);
}

}  // namespace
