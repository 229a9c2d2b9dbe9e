// The question dialogue of a question box, run whole with scripted answers.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "control/state.h"
#include "pc/machine.h"
#include "../support/machines.h"
#include "program_fixture.h"

namespace {

using pc::mouse_button;
using testing_support::box;

// A column inside each answer-row box: 1-5 the answers, 6 "Prev", 7 "Next", 8 "Quit".
constexpr int box_col[] = {0, 340, 380, 420, 460, 500, 540, 580, 615};
constexpr int row_y = 170;
// These index box_col like the answers 1 to 5, so answer(next) clicks column 580 and answer(quit)
// column 615. Index 0 is a filler that lets a box's number be its index.
constexpr int prev = 6, next = 7, quit = 8;
constexpr std::uint16_t key_n = 0x316E;

// Lines of a .que file, each ended by CR LF.
std::string que(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    return bytes;
}

// Formats the message line for a right or wrong answer. The first name is read from the program's
// own variable at the time of the call, so call this only once a session has set it. A text longer
// than 139 characters would be cut, not overrun the buffer.
std::string verdict(bool correct) {
    char text[140];
    std::snprintf(text, sizeof text,
                  correct ? "Thats CORRECT %s  (LFT to continue, RT for help "
                          : "Thats Not Correct  %s  (LFT to continue, RT for help ",
                  pictutor::firstname);
    return text;
}

// The text area as it should look, drawn with the same graphics library on a machine of the
// test's own, in the colour roles the program chose.
class expected_area {
public:
    // initgraph takes driver and mode by pointer, hence the two locals. EGA high resolution is 640
    // by 350, which is what the coordinates below count on.
    explicit expected_area(const std::filesystem::path& folder)
        : m_(testing_support::config_in(folder), testing_support::test_fonts()) {
        int driver = pc::ega_driver;
        int mode = pc::ega_hi_mode;
        m_.gfx.initgraph(&driver, &mode, "C:TC");
    }
    // Paints the strip from row 200 to the bottom in one solid colour. It covers whatever was
    // drawn there, so it has to come first in a chain. The drawing methods return the object
    // itself; on a temporary from expect() that reference is good only until the end of the full
    // expression.
    expected_area& fill(int color) {
        m_.gfx.setfillstyle(1, color);
        m_.gfx.bar(0, 200, 640, 350);
        return *this;
    }
    expected_area& dark() { return fill(pictutor::black); }
    expected_area& light() { return fill(pictutor::white); }
    // Draws the texts 15 rows apart from y downwards, with no check against the bottom. A question
    // starts at 220, so its second line is at 235 and its ninth at 220 + 8 * 15 = 340.
    expected_area& lines(int color, int y, const std::vector<std::string>& texts) {
        m_.gfx.setcolor(color);
        for (const std::string& t : texts) {
            m_.gfx.outtextxy(10, y, t);
            y += 15;
        }
        return *this;
    }
    expected_area& question(const std::vector<std::string>& texts) { return lines(pictutor::white, 220, texts); }
    // The closing prompt is drawn in the black that lines() has just set. That colour is set even
    // when there are no texts.
    expected_area& explanation(const std::vector<std::string>& texts) {
        lines(pictutor::black, 210, texts);
        m_.gfx.outtextxy(10, 340, "Press any Button to continue");
        return *this;
    }
    // The strip from row 340 is painted white before the text goes on it, so it hides a question
    // line that reached that far. Call it after question(), as the dialogue shows the verdict
    // after the question.
    expected_area& message(const std::string& text) {
        m_.gfx.setfillstyle(1, pictutor::white);
        m_.gfx.bar(0, 340, 640, 350);
        m_.gfx.setcolor(pictutor::black);
        m_.gfx.outtextxy(0, 341, text);
        return *this;
    }
    std::uint8_t pixel(int x, int y) const { return m_.screen.pixel(x, y); }

private:
    pc::machine m_;
};

// Drives the program by clicks and keys and compares three things: the text area against an
// expected_area, the program's own global counters, and the process's open handles on the question
// file. A test normally begins with open(); those that need another path to the questions write
// the file and start the loop themselves.
class QuestionDialogue : public testing_support::program_test {
protected:
    // TOP: sub-image box A and question box QBOX; A: question box QA.
    void SetUp() override {
        // The clicks of the tests have to fall inside these rectangles: (60, 125) is in A, and
        // (250, 125) is in QBOX and also in QA, which has the same place one level down.
        lesson.boxes("TOP", {{"A", 20, 100, 100, 150, 1}, {"QBOX", 220, 100, 300, 150, 0}});
        lesson.boxes("A", {{"QA", 220, 100, 300, 150, 0}});
        // The class list starts empty, so a test can compare the whole file with the one line its
        // run adds.
        lesson.write("stulist.txt", "");
    }

    // Questions on, then a click on QBOX with `bytes` as its questions.
    void open(const std::string& bytes) {
        // The file has to be there before the click, which makes the program open it. Tests call
        // open() again within a loop and expect the counters to start from zero each time, which
        // the fresh session provides.
        lesson.write("QBOX.que", bytes);
        session.reset();  // one machine at a time
        start_in_loop(true);
        click(250, 125);
    }
    // Clicks the middle of a box of the answer row, by its number from 1 to 8. After a verdict the
    // same click no longer answers; there its button decides between going on and help.
    void answer(int box, mouse_button b = mouse_button::left) { click(box_col[box], row_y, b); }
    void go_on() { click(box_col[1], row_y); }

    // Each call builds a fresh machine with a blank picture, so nothing drawn for one expectation
    // carries over into the next.
    expected_area expect() { return expected_area(lesson.path()); }

    // The text area pixel for pixel, but for its first row under the picture's last row.
    ::testing::AssertionResult text_area_is(const expected_area& e) {
        // Counts the differing pixels and remembers the first. The increment stands behind the
        // comparison in the && chain, so equal pixels leave the count alone, and only the first
        // difference finds it at 0 and sets fx and fy.
        int wrong = 0;
        int fx = -1, fy = -1;
        // Row 200 is compared from column 321 on, since the picture still covers columns 0 to 320
        // there. Rows 201 to 349 are compared in full.
        for (int y = 200; y < 350; ++y)
            for (int x = y == 200 ? 321 : 0; x < 640; ++x)
                if (pixel(x, y) != e.pixel(x, y) && wrong++ == 0) {
                    fx = x;
                    fy = y;
                }
        if (wrong == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << wrong << " pixels differ, first at (" << fx << ", " << fy
                                             << "): " << int{pixel(fx, fy)} << " instead of " << int{e.pixel(fx, fy)};
    }

    // Open handles of this process on a file of the lesson.
    int open_handles(const std::string& name) {
        int n = 0;
        // The links in /proc/self/fd hold resolved absolute paths, so the target is resolved too
        // before the two are compared. The weak form also accepts a file that does not exist.
        const auto target = std::filesystem::weakly_canonical(lesson.path() / name);
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            // A descriptor may be closed between listing it and reading its link. The error code
            // turns that into a skipped entry instead of an exception.
            std::error_code ec;
            const auto to = std::filesystem::read_symlink(fd.path(), ec);
            if (!ec && to == target) ++n;
        }
        return n;
    }

    // The run's counters; the section's count those since the last subscore was recorded.
    void expect_counters(float answered, float correctly) { expect_counters(answered, correctly, answered, correctly); }
    // The counters are floats but hold small whole numbers, which floats represent exactly, so
    // plain equality is enough here.
    void expect_counters(float answered, float correctly, float subanswer, float subcorrect) {
        EXPECT_EQ(pictutor::answered, answered);
        EXPECT_EQ(pictutor::correctly, correctly);
        EXPECT_EQ(pictutor::subanswer, subanswer);
        EXPECT_EQ(pictutor::subcorrect, subcorrect);
    }
};

TEST_F(QuestionDialogue, TwoQuestionsAnsweredWithTheLeftButton) {
    open(que({"\\Q2", "First question?", "Pick two.", "\\E", "Because two.", "\\Q4", "Second question?", "\\E",
              "Four it is."}));
    EXPECT_TRUE(text_area_is(expect().dark().question({"First question?", "Pick two."})));

    answer(2);
    EXPECT_TRUE(text_area_is(expect().dark().question({"First question?", "Pick two."}).message(verdict(true))));
    expect_counters(1, 1);

    go_on();
    EXPECT_TRUE(text_area_is(expect().dark().question({"Second question?"}))) << "no explanation shown";

    answer(3);
    EXPECT_TRUE(text_area_is(expect().dark().question({"Second question?"}).message(verdict(false))));
    expect_counters(2, 1);
    // The file stays open while the verdict waits, because later questions are still read from it.
    // It is closed when the dialogue ends, as the check after the last click shows.
    EXPECT_EQ(open_handles("QBOX.que"), 1);

    go_on();
    EXPECT_TRUE(text_area_is(expect().dark())) << "the text area is cleared at the end";
    EXPECT_EQ(open_handles("QBOX.que"), 0);
    EXPECT_EQ(pictutor::count, 3) << "the loop read the boxes again";
    expect_cursor_at(50, 50);

    // The answers panel shows the score, not the instructions.
    EXPECT_EQ(pixel(330, 5), pictutor::middle);
    // Text is detected by counting black pixels in the eight rows it would occupy. Rows 10 to 17
    // must hold some for the score, rows 30 to 37 none, or the instructions would still be there.
    int score_ink = 0, instruction_ink = 0;
    for (int x = 340; x < 640; ++x)
        for (int y = 10; y < 18; ++y) score_ink += pixel(x, y) == pictutor::black;
    for (int x = 330; x < 400; ++x)
        for (int y = 30; y < 38; ++y) instruction_ink += pixel(x, y) == pictutor::black;
    EXPECT_GT(score_ink, 0);
    EXPECT_EQ(instruction_ink, 0);
    EXPECT_FLOAT_EQ(pictutor::avg, 50.0f);
}

// What the student does after the verdict, and whether the explanation shows.
TEST_F(QuestionDialogue, HelpOrGoOnAfterTheVerdict) {
    enum class input { left, right, middle, enter, pgdn };
    struct help_case {
        const char* name;
        input answer_by;
        input after_verdict;
        bool explains;
        input closes_by;
    };
    // Every answer in the table goes to box 1, which the first question names as correct, so the
    // cases differ only in the button or key used. closes_by matters only where explains is true.
    const help_case cases[] = {
        {"left goes on", input::left, input::left, false, input::left},
        {"right explains", input::left, input::right, true, input::left},
        {"middle goes on", input::left, input::middle, false, input::left},
        {"Enter goes on", input::left, input::enter, false, input::left},
        {"PgDn explains, Enter closes", input::left, input::pgdn, true, input::enter},
        {"right explains, PgDn closes", input::left, input::right, true, input::pgdn},
        {"answering right-click does not count as asking", input::right, input::left, false, input::left},
        {"Enter answers at the cursor (box 1)", input::enter, input::right, true, input::middle},
    };
    // The clicks go to box 1, but the keys do not move the mouse. When Enter gives the answer, it
    // therefore counts for the box where the dialogue itself left the cursor.
    const auto give = [this](input i) {
        switch (i) {
        case input::left: click(box_col[1], row_y); break;
        case input::right: click(box_col[1], row_y, mouse_button::right); break;
        case input::middle: click(box_col[1], row_y, mouse_button::middle); break;
        case input::enter: key(pc::key::enter); break;
        case input::pgdn: key(pc::key::page_down); break;
        }
    };
    for (const help_case& c : cases) {
        SCOPED_TRACE(c.name);
        open(que({"\\Q1", "Question one?", "\\E", "Explained here.", "Second line.", "\\Q3", "Question two?", "\\E"}));
        give(c.answer_by);
        // Stops here if the answer was not taken, since the next input would then be read as an
        // answer and not as the reaction to a verdict.
        ASSERT_EQ(pictutor::correctly, 1.0f);
        give(c.after_verdict);
        if (c.explains) {
            EXPECT_TRUE(text_area_is(expect().light().explanation({"Explained here.", "Second line."})));
            give(c.closes_by);
        }
        EXPECT_TRUE(text_area_is(expect().dark().question({"Question two?"})));
        // The inputs after the verdict add nothing to the counters, whichever button or key they
        // were.
        expect_counters(1, 1);
    }
}

// With no explanation line the request for help still takes one click before going on.
TEST_F(QuestionDialogue, HelpWithoutAnExplanationWaitsForOneClick) {
    open(que({"\\Q1", "Question one?", "\\Q2", "Question two?", "\\E"}));
    answer(1);
    // The right button asks for help, but question two follows at once with no explanation
    // between. The screen stays as it was until one more click.
    answer(1, mouse_button::right);
    EXPECT_TRUE(text_area_is(expect().dark().question({"Question one?"}).message(verdict(true))));
    go_on();
    EXPECT_TRUE(text_area_is(expect().dark().question({"Question two?"})));
}

TEST_F(QuestionDialogue, EveryAnswerBoxAgainstEveryCorrectAnswer) {
    std::vector<std::string> lines;
    // Builds 25 questions in one file, each correct box asked five times in a row. The answering
    // loop below must run in the same order, digit outside and box inside, or texts and verdicts
    // would not match.
    for (int digit = 1; digit <= 5; ++digit)
        for (int box = 1; box <= 5; ++box)
            for (const std::string& l :
                 {"\\Q" + std::to_string(digit), "Answer " + std::to_string(digit) + ", box " + std::to_string(box), std::string("\\E")})
                lines.push_back(l);
    open(que(lines));
    // The expected counters run on through the whole file: each digit adds 5 answers and 1 correct
    // one, so they end at 25 and 5.
    float answered = 0, correctly = 0;
    for (int digit = 1; digit <= 5; ++digit) {
        for (int box = 1; box <= 5; ++box) {
            const std::string text = "Answer " + std::to_string(digit) + ", box " + std::to_string(box);
            SCOPED_TRACE(text);
            const bool right = box == digit;
            answer(box);
            answered += 1;
            correctly += right ? 1.0f : 0.0f;
            EXPECT_TRUE(text_area_is(expect().dark().question({text}).message(verdict(right))));
            expect_counters(answered, correctly);
            go_on();
        }
    }
    EXPECT_TRUE(text_area_is(expect().dark()));
}

TEST_F(QuestionDialogue, QuestionLineWithoutADigitFrom1To5KeepsThePreviousAnswer) {
    struct keep_case {
        const char* line;
        bool correct_with_3;
    };
    // The rows depend on their order. The first sets the answer to 3 and the next five leave it
    // so; the last changes it to 5, and the 3 later in that line has no effect.
    const keep_case cases[] = {
        {"\\Q3", true},  {"\\Q7", true},  {"\\Qx", true}, {"\\Q", true},
        {"\\Q0", true},  {"\\Q6", true},  {"\\Q5 3 is not it", false},
    };
    std::vector<std::string> lines;
    for (const keep_case& c : cases)
        for (const std::string& l : {std::string(c.line), std::string("Text"), std::string("\\E")}) lines.push_back(l);
    open(que(lines));
    for (const keep_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The counter runs on across the seven questions, so each row is judged by how much it
        // grew.
        const float before = pictutor::correctly;
        answer(3);
        EXPECT_EQ(pictutor::correctly - before, c.correct_with_3 ? 1.0f : 0.0f);
        go_on();
    }
    EXPECT_EQ(pictutor::answered, 7.0f);
}

// Until a question line names the correct box, no box is correct.
TEST_F(QuestionDialogue, NoAnswerIsCorrectBeforeAQuestionLineNamesOne) {
    open(que({"\\Qx", "One", "\\E", "\\Q", "Two", "\\E", "\\Q0", "Three", "\\E", "\\Q6", "Four", "\\E", "\\Q9", "Five", "\\E"}));
    // Question n is answered with box n, so all five boxes are tried without any being accepted by
    // default.
    for (int box = 1; box <= 5; ++box) {
        SCOPED_TRACE(box);
        answer(box);
        EXPECT_EQ(pictutor::correctly, 0.0f);
        EXPECT_EQ(pictutor::answered, static_cast<float>(box));
        go_on();
    }
}

TEST_F(QuestionDialogue, FileWithoutAQuestionLineFirstShowsNothingButTakesAnAnswer) {
    open(que({"\\E", "Not a question", "\\Q2", "Question two?", "\\E"}));
    EXPECT_TRUE(text_area_is(expect().dark()));
    // The file opened with \E, so no correct box has been named yet and even box 2 is wrong. The
    // later \Q2 makes the same box correct, which gives 2 answers and 1 correct.
    answer(2);
    EXPECT_TRUE(text_area_is(expect().dark().message(verdict(false))));
    go_on();
    EXPECT_TRUE(text_area_is(expect().dark().question({"Question two?"})));
    answer(2);
    expect_counters(2, 1);
}

// A control line other than a question line where the next question would start ends the
// dialogue, as the end of the text does.
TEST_F(QuestionDialogue, OtherControlLineInPlaceOfTheNextQuestionEndsTheDialogue) {
    for (const bool help : {false, true}) {
        SCOPED_TRACE(help ? "after the explanation" : "going on");
        open(que({"\\Q1", "Question one?", "\\E", "Because.", "\\X", "Loose text", "\\Q2", "Question two?", "\\E"}));
        answer(1);
        // Left skips the explanation, right shows it and needs one more click to close it. Both
        // ways then meet \X, and question two behind it is never shown.
        answer(1, help ? mouse_button::right : mouse_button::left);
        if (help) go_on();
        EXPECT_TRUE(text_area_is(expect().dark()));
        expect_cursor_at(50, 50);
        EXPECT_EQ(open_handles("QBOX.que"), 0);
        expect_counters(1, 1);
    }
}

TEST_F(QuestionDialogue, NextAtTheFirstQuestionChangesNoCounter) {
    open(que({"\\Q1", "Question one?", "\\E", "\\Q2", "Question two?", "\\E"}));
    answer(next);
    expect_counters(0, 0);
    EXPECT_EQ(pictutor::c, 0);
    EXPECT_TRUE(text_area_is(expect().dark()));
    EXPECT_EQ(open_handles("QBOX.que"), 0);
    expect_cursor_at(50, 50);
    EXPECT_STREQ(pictutor::outname, "TOP");
    click(250, 125);  // the box's questions start again from the first
    EXPECT_TRUE(text_area_is(expect().dark().question({"Question one?"})));
}

TEST_F(QuestionDialogue, QuitRecordsTheSubscoreAndEndsWithoutTheQuitQuestion) {
    open(que({"\\Q1", "Question one?", "\\E", "\\Q2", "Question two?", "\\E"}));
    answer(1);
    // "Quit" is taken at a question, not at a verdict, so the dialogue first has to go on to
    // question two.
    go_on();
    answer(quit);
    EXPECT_EQ(pictutor::done, 1);
    EXPECT_EQ(pictutor::c, 1);
    EXPECT_STREQ(pictutor::printarray[0].part, "TOP");
    EXPECT_EQ(pictutor::printarray[0].av, 100.0f);
    EXPECT_EQ(session->machine().screen.mode(), pc::video_mode::text) << "no quit question: graphics closed";
    EXPECT_NE(console().find(" Would you like a printed copy of your results ?"), std::string::npos);
    // Declines the printed copy. The run then ends, and only after finish() is the class list
    // compared.
    key(key_n);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(open_handles("QBOX.que"), 0);
    EXPECT_EQ(lesson.read("stulist.txt"),
              std::string(pictutor::firstname) + " " + pictutor::lastname + "  1.00, 1.00, 100.00 \r\n");
}

TEST_F(QuestionDialogue, PrevRecordsTheSubscoreAndShowsTheImageSetAbove) {
    // open() is not used because QA lies one level down: the run must first click its way into
    // image set A, so that "Prev" has a set above to return to.
    lesson.write("QA.que", que({"\\Q1", "In A?", "\\E", "\\Q2", "Still in A?", "\\E"}));
    start_in_loop(true);
    click(60, 125);
    ASSERT_STREQ(pictutor::outname, "A");
    click(250, 125);
    answer(2);
    go_on();
    answer(prev);
    EXPECT_STREQ(pictutor::outname, "TOP");
    EXPECT_EQ(pictutor::dex, 0);
    EXPECT_EQ(pictutor::c, 1);
    EXPECT_STREQ(pictutor::printarray[0].part, "A");
    EXPECT_EQ(pictutor::printarray[0].av, 0.0f);
    expect_counters(1, 0, 0, 0);  // recording A's subscore starts the next section's count
    EXPECT_EQ(open_handles("QA.que"), 0);
    expect_cursor_at(50, 50);
    EXPECT_EQ(pictutor::count, 3) << "the boxes of TOP";
    click(60, 125);  // TOP's own box works again
    EXPECT_STREQ(pictutor::outname, "A");
}

TEST_F(QuestionDialogue, PrevBelowTheBottomOfTheStackShowsTheFirstImageSet) {
    open(que({"\\Q1", "Question one?", "\\E"}));
    answer(prev);
    EXPECT_STREQ(pictutor::outname, "top");
    EXPECT_EQ(pictutor::dex, -1);
    // A second "Prev" from the same place shows that the index stays at -1 and does not sink
    // further. Both rounds record a subscore although nothing was answered, hence c is 2.
    click(250, 125);
    answer(prev);
    EXPECT_STREQ(pictutor::outname, "top");
    EXPECT_EQ(pictutor::dex, -1);
    EXPECT_EQ(pictutor::c, 2);
}

TEST_F(QuestionDialogue, NinthQuestionLineLandsOnTheMessageLine) {
    std::vector<std::string> text;
    for (int i = 1; i <= 9; ++i) text.push_back("Line " + std::to_string(i));
    std::vector<std::string> lines{"\\Q1"};
    lines.insert(lines.end(), text.begin(), text.end());
    lines.push_back("\\E");
    open(que(lines));
    EXPECT_TRUE(text_area_is(expect().dark().question(text)));
    answer(1);
    EXPECT_TRUE(text_area_is(expect().dark().question(text).message(verdict(true))));
}

TEST_F(QuestionDialogue, LongLinesAreCutTo72Characters) {
    const std::string long_line(80, 'W');
    // 80 characters are 8 more than a line keeps. The same line serves as question and as
    // explanation, so the cut is checked in both.
    open(que({"\\Q1", long_line, "\\E", long_line}));
    EXPECT_TRUE(text_area_is(expect().dark().question({long_line.substr(0, 72)})));
    answer(1);
    answer(1, mouse_button::right);
    EXPECT_TRUE(text_area_is(expect().light().explanation({long_line.substr(0, 72)})));
}

// A click between two boxes or right of "Quit" is no answer; the dialogue waits on.
TEST_F(QuestionDialogue, ClickOnNoBoxOfTheAnswerRowIsNoAnswer) {
    open(que({"\\Q2", "Question?", "\\E"}));
    // Each column lies between two neighbours of box_col, such as 360 between 340 and 380, except
    // 636, which is right of "Quit" at 615.
    for (int col : {360, 400, 520, 560, 600, 636}) {
        SCOPED_TRACE(col);
        click(col, row_y);
        expect_counters(0, 0);
        EXPECT_TRUE(text_area_is(expect().dark().question({"Question?"})));
        EXPECT_EQ(mouse().min_x, 325) << "still on the answer row";
        EXPECT_STREQ(pictutor::outname, "TOP");
        EXPECT_EQ(pictutor::c, 0);
    }
    answer(2);
    expect_counters(1, 1);
}

TEST_F(QuestionDialogue, MissingQuestionFileEndsWithStatus1) {
    // No QBOX.que was written, so the click on the box makes the program fail to open it.
    start_in_loop(true);
    click(250, 125);
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(console().find("cant open file "), std::string::npos);
    // With a call mask of 0 no mouse event calls the program any more, so its handler is gone even
    // on this early exit.
    EXPECT_EQ(mouse().call_mask, 0);
}

TEST_F(QuestionDialogue, SwitchingOffWhileAQuestionWaitsClosesTheFile) {
    open(que({"\\Q1", "Question one?", "\\E"}));
    ASSERT_EQ(open_handles("QBOX.que"), 1);
    // Destroys the session while the program is still waiting for an answer. The handle must go
    // with it, though the dialogue never reached its end.
    session.reset();
    EXPECT_EQ(open_handles("QBOX.que"), 0);
}

}  // namespace
