// The program's entry and navigation loop, run whole with scripted clicks and keys.
#include <cstring>

#include "control/state.h"
#include "mouse/gmouscur.h"
#include "program_fixture.h"

namespace {

using pc::mouse_button;
using testing_support::box;

// The low byte 0x6E is the character n and the high byte its key's scan code, the form in which
// the session takes a key press.
constexpr std::uint16_t key_n = 0x316E;

// SetUp only writes files and starts nothing, so a test can still replace a box list or remove a
// file before it calls start or start_in_loop.
class Navigation : public testing_support::program_test {
protected:
    // TOP opens A, A opens B, B opens C; TOP has a question box QBOX and a box over the P strip.
    void SetUp() override {
        // Each box is a name, its left, top, right and bottom edges, and 1 for an image set or 0
        // for a question. Boxes A, B and C share one place in their parent sets, so the same click
        // at (150, 125) goes one level deeper each time.
        lesson.boxes("TOP", {{"A", 100, 100, 200, 150, 1}, {"QBOX", 220, 100, 300, 150, 0}});
        lesson.boxes("A", {{"B", 100, 100, 200, 150, 1}});
        lesson.boxes("B", {{"C", 100, 100, 200, 150, 1}});
        lesson.boxes("C", {});
        // The result file begins empty, so tests can compare its whole text with the one line a
        // run adds.
        lesson.write("stulist.txt", "");
        lesson.write("QBOX.que", "\\Q2\r\nA question?\r\n\\E\r\nBecause.\r\n");
        lesson.write("QA.que", "\\Q1\r\nAnother question?\r\n\\E\r\n");
    }
    // Returning a std::string makes EXPECT_EQ compare the text, not the addresses of two character
    // arrays.
    std::string current() { return pictutor::outname; }
};

TEST_F(Navigation, StartUpConnectsTheHandlerAndArmsTheCrossCursor) {
    start_in_loop();
    const auto m = mouse();
    // 0x54 is 0x40 + 0x10 + 0x04, the middle, right and left release bits of the DOS mouse
    // driver's event mask. Presses and moves do not call the handler.
    EXPECT_EQ(m.call_mask, 0x54);
    EXPECT_EQ(m.handler, session->machine().memory.code_address(&pictutor::handler));
    // The driver's counter shows the cursor at 0 and hides it below 0; after the program's end it
    // is back at -1.
    EXPECT_EQ(m.visibility, 0);
    expect_ranges(0, 315, 0, 195);
    expect_cursor_at(50, 50);
    const auto cursor = session->machine().mouse.cursor();
    EXPECT_EQ(cursor.shape.hot_x, 7);
    EXPECT_EQ(cursor.shape.hot_y, 4);
    EXPECT_EQ(cursor.shape.screen_mask[0], 0xFC3F);
    EXPECT_EQ(cursor.shape.cursor_mask[4], 0x7FFE);
    EXPECT_EQ(current(), "TOP");
}

// Where a click on no box leaves the cursor: the picture right of the strip keeps it, everything
// else arms the loop again at (50, 50).
TEST_F(Navigation, ClickOnNoBoxRearmsOrStaysByArea) {
    struct click_case {
        const char* name;
        int x, y;
        bool stays;
    };
    // The rows lie on both sides of the edges: the cursor stays only from column 61 and row 21 on.
    // No point falls in a box of TOP, whose boxes begin at column 100 and row 100.
    const click_case cases[] = {
        {"picture right of the strip", 90, 60, true},
        {"picture at col 61 row 21", 61, 21, true},
        {"line col 20 between P and I", 20, 10, false},
        {"line col 40 between I and Q", 40, 10, false},
        {"line col 60 right of Q", 60, 10, false},
        {"row 20 under P", 10, 20, false},
        {"left of col 61 below the strip", 30, 100, false},
        {"col 60 below the strip", 60, 100, false},
        {"top rows right of the strip", 80, 10, false},
    };
    start_in_loop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        key(pc::key::right);  // move away from (50, 50) first
        expect_cursor_at(58, 50);
        click(c.x, c.y);
        if (c.stays)
            expect_cursor_at(c.x, c.y);
        else
            expect_cursor_at(50, 50);
        // Without this, the row at (90, 60) would leave the cursor there and the next right step
        // would end at 98, not 58.
        if (c.stays) {  // back to a known place for the next row
            click(30, 100);
            expect_cursor_at(50, 50);
        }
        EXPECT_EQ(current(), "TOP");
    }
}

TEST_F(Navigation, SubImageBoxesPushAndPReturnsInReverseOrder) {
    start_in_loop();
    for (const char* expected : {"A", "B", "C"}) {
        click(150, 125);
        EXPECT_EQ(current(), expected);
        expect_cursor_at(50, 50);
    }
    EXPECT_EQ(pictutor::dex, 3);
    // P takes the sets back last in, first out. The final name is the upper-case TOP that was
    // stored when A was opened, and the index is back at its starting value of 0.
    for (const char* expected : {"B", "A", "TOP"}) {
        click(10, 10);
        EXPECT_EQ(current(), expected);
    }
    EXPECT_EQ(pictutor::dex, 0);
    EXPECT_EQ(pictutor::c, 3) << "each P records one subscore";
}

TEST_F(Navigation, PAtTheTopReloadsTopAndTheNextPushStoresIt) {
    start_in_loop();
    click(10, 10);
    // The lower-case name tells this reload from the start-up set TOP and from a return to a
    // stored TOP.
    EXPECT_EQ(current(), "top");
    EXPECT_EQ(pictutor::dex, -1);
    click(10, 10);  // below the bottom already: the first image set again
    EXPECT_EQ(current(), "top");
    EXPECT_EQ(pictutor::dex, -1);
    click(150, 125);
    EXPECT_EQ(current(), "A");
    // The push from -1 lands in slot 0, so the P after it finds "top" there again.
    EXPECT_EQ(pictutor::dex, 0);
    EXPECT_STREQ(pictutor::filelist[0], "top");
    click(10, 10);
    EXPECT_EQ(current(), "top");
}

TEST_F(Navigation, AFullStackKeepsTheWayBackToTheTop) {
    // Twenty image sets, each opening the next.
    for (int i = 0; i < 20; ++i)
        lesson.boxes(i == 0 ? "TOP" : "S" + std::to_string(i), {{"S" + std::to_string(i + 1), 100, 100, 200, 150, 1}});
    lesson.boxes("S20", {});
    start_in_loop();
    for (int i = 1; i <= 20; ++i) click(150, 125);
    EXPECT_EQ(current(), "S20");
    // The index stops at 14 although twenty sets were opened, and navigation still reaches S20.
    // Slot 0 is not overwritten, so 15 clicks on P, from 14 down to -1, end at the top.
    EXPECT_EQ(pictutor::dex, 14);
    EXPECT_STREQ(pictutor::filelist[0], "top");
    for (int i = 0; i < 15; ++i) click(10, 10);
    EXPECT_EQ(current(), "top");
    EXPECT_EQ(pictutor::dex, -1);
}

TEST_F(Navigation, QuestionBoxWithQuestionsOffShowsTheNoticeThatEatsTheNextClick) {
    start_in_loop();
    click(250, 125);
    EXPECT_EQ(pixel(600, 345), 15) << "the notice is on the message line";
    // Taken as P, this click would change the name to "top" and raise the subscore count to 1; the
    // next two checks rule out both.
    click(10, 10);  // closes the notice; not taken as "P"
    EXPECT_EQ(current(), "TOP");
    EXPECT_EQ(pictutor::c, 0);
    EXPECT_EQ(pixel(600, 345), 0) << "the message line is cleared";
    expect_cursor_at(10, 10);  // the loop waits again without arming
}

TEST_F(Navigation, QuestionBoxWithQuestionsOnHoldsTheHandOnTheAnswerRow) {
    start_in_loop(true);
    click(250, 125);
    expect_ranges(325, 640, 155, 185);
    const auto m = mouse();
    // The click at (250, 125) lies below both new minimums, so the driver moves the cursor to the
    // range's lower corner, (325, 155).
    EXPECT_EQ(m.x, 325) << "moved inside the new range at once";
    EXPECT_EQ(m.y, 155);
    const auto cursor = session->machine().mouse.cursor();
    EXPECT_EQ(cursor.shape.hot_x, 5);
    EXPECT_EQ(cursor.shape.hot_y, 0);
    EXPECT_EQ(cursor.shape.cursor_mask[0], 0x1E00);

    click(580, 170);  // "Next": back to the loop, armed again
    expect_cursor_at(50, 50);
    EXPECT_EQ(mouse().max_x, 315);
    EXPECT_EQ(current(), "TOP");
}

TEST_F(Navigation, DialoguePrevGoesBackAndQuitEndsWithoutTheQuestion) {
    start_in_loop(true);
    click(150, 125);
    EXPECT_EQ(current(), "A");
    lesson.boxes("A", {{"B", 100, 100, 200, 150, 1}, {"QA", 220, 100, 300, 150, 0}});
    click(10, 10);  // back to TOP, which has the question box
    click(250, 125);
    click(540, 170);  // "Prev"
    // P had brought the index back to 0, so Prev steps past the bottom just as P would and loads
    // "top". That set has the question box too, which the next click opens.
    EXPECT_EQ(current(), "top");
    click(250, 125);
    click(610, 170);  // "Quit"
    // The program ends with no further input, so this Quit asks nothing on the message line.
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(lesson.read("stulist.txt"), "Ann Lee  0.00, 0.00, 0.00 \r\n");
}

TEST_F(Navigation, InfoBoxOpensHelpAndTheLoopArmsAgain) {
    start_in_loop();
    click(30, 10);
    EXPECT_EQ(pixel(400, 200), 15) << "the help window";
    const auto m = mouse();
    // Help sets ranges of its own, and the Cancel click at (600, 327) has to lie inside them.
    EXPECT_EQ(m.min_x, 327);
    EXPECT_EQ(m.max_y, 334);
    click(600, 327);  // Cancel
    expect_cursor_at(50, 50);
    EXPECT_EQ(mouse().visibility, 0);
    EXPECT_EQ(pixel(10, 300), pictutor::black) << "the text area is redrawn";
}

TEST_F(Navigation, TheCrossStripBoxOfTheImageSetWinsOverP) {
    // This list replaces the one from SetUp and must be written before the program starts and
    // loads TOP. The box covers the P area, so the click at (10, 10) fits both.
    lesson.boxes("TOP", {{"A", 0, 0, 30, 30, 1}});
    start_in_loop();
    click(10, 10);
    EXPECT_EQ(current(), "A");
    EXPECT_EQ(pictutor::c, 0) << "the strip is not tested";
}

// One answer to the quit question. Only the field that matches how is used: button for a click,
// key for a key press; the other is a filler.
struct quit_case {
    const char* name;
    enum { click_button, press_key } how;
    mouse_button button;
    std::uint16_t key;
    bool quits;
};

class QuitQuestion : public Navigation, public ::testing::WithParamInterface<quit_case> {};

TEST_P(QuitQuestion, AnswersByButtonOrKey) {
    const quit_case& q = GetParam();
    start_in_loop();
    key(pc::key::right);
    click(50, 10);
    EXPECT_EQ(pixel(600, 345), 15) << "the question is on the message line";
    // The point (120, 120) is inside box A, yet the click only answers the question: after the
    // right button the current set is still TOP.
    if (q.how == quit_case::click_button)
        click(120, 120, q.button);
    else
        key(q.key);
    if (q.quits) {
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(pictutor::c, 1) << "a quit records the subscore";
        EXPECT_EQ(mouse().call_mask, 0) << "the driver no longer calls the handler";
        EXPECT_TRUE(lesson.exists("stulist.txt"));
    } else {
        EXPECT_FALSE(session->ended());
        EXPECT_EQ(pixel(600, 345), 0) << "the message line is cleared";
        EXPECT_EQ(current(), "TOP");
        EXPECT_EQ(pictutor::c, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, QuitQuestion,
    ::testing::Values(quit_case{"right_continues", quit_case::click_button, mouse_button::right, 0, false},
                      quit_case{"left_quits", quit_case::click_button, mouse_button::left, 0, true},
                      quit_case{"middle_quits", quit_case::click_button, mouse_button::middle, 0, true},
                      quit_case{"enter_quits", quit_case::press_key, mouse_button::left, pc::key::enter, true},
                      quit_case{"pgdn_continues", quit_case::press_key, mouse_button::left, pc::key::page_down, false},
                      quit_case{"capital_q_continues", quit_case::press_key, mouse_button::left, 0x1051, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, QuitQuestionIgnoresOtherKeysAndLetsArrowsSteer) {
    start_in_loop();
    click(50, 10);
    // Case matters here: 0x1071 is the small q and leaves the question up, while 0x1051, the
    // capital from the same key, continues.
    for (std::uint16_t k : {pc::key::escape, pc::key::space, pc::key::f1, std::uint16_t{0x1071} /* q */})
        key(k);
    EXPECT_FALSE(session->ended());
    EXPECT_EQ(pixel(600, 345), 15) << "the question stays";
    key(pc::key::down);
    // The click on Q left the cursor at (50, 10), and one arrow step is 8 pixels.
    expect_cursor_at(50, 18);
    key(pc::key::page_down);
    EXPECT_EQ(pixel(600, 345), 0);
    expect_cursor_at(50, 18);  // continuing does not move the cursor
}

TEST_F(Navigation, ReleaseBeforeTheWaitDoesNotEndIt) {
    start();
    type_names();
    // The click comes between the names and the answer to the question-mode prompt, which is why
    // start_in_loop cannot be used. A release kept from then would open the quit question as soon
    // as the loop waits.
    session->click(mouse_button::left, 50, 10);  // on "Q" while the sign-in waits
    key(key_n);
    EXPECT_EQ(pixel(600, 345), 0) << "no quit question";
    expect_cursor_at(50, 50);
}

TEST_F(Navigation, ReleaseWinsOverAKeyTypedRightAfterIt) {
    start_in_loop();
    session->click(mouse_button::left, 10, 10);  // "P": reloads and arms at (50, 50)
    // Nothing waits between the click and this key, so both can be pending at once. With the
    // release first, P arms at (50, 50) and the step up gives 42; with the key first, arming would
    // come last and leave 50.
    session->key(pc::key::up);                  // left for the next wait
    session->wait_idle();
    EXPECT_EQ(current(), "top");
    expect_cursor_at(50, 42);
}

TEST_F(Navigation, EnterAndPgDnActAsAClickAtTheCursor) {
    start_in_loop();
    for (int i = 0; i < 8; ++i) key(pc::key::down);  // (50, 114)
    for (int i = 0; i < 13; ++i) key(pc::key::right);  // (154, 114): inside box A
    key(pc::key::enter);
    EXPECT_EQ(current(), "A");
    // Opening A armed the cursor at (50, 50) again, so five steps of 8 reach row 10.
    for (int i = 0; i < 5; ++i) key(pc::key::up);  // (50, 10): on "Q"
    key(pc::key::page_down);
    EXPECT_EQ(pixel(600, 345), 15) << "PgDn clicked Q";
}

TEST_F(Navigation, ArrowStepsStopAtTheRangeEdge) {
    start_in_loop();
    for (int i = 0; i < 10; ++i) key(pc::key::left);
    expect_cursor_at(0, 50);
    // Forty steps of 8 from column 0 would reach 320; after 312 the last step is cut to 315.
    for (int i = 0; i < 40; ++i) key(0x504D /* M: right */);
    expect_cursor_at(315, 50);
}

TEST_F(Navigation, WithoutAMouseDriverOnlyTheResultIsRecorded) {
    start(false);
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(console().find("Mouse Driver Not Loaded "), std::string::npos);
    // The sign-in never ran, so both names are empty and just the three separating spaces stand
    // before the scores.
    EXPECT_EQ(lesson.read("stulist.txt"), "   0.00, 0.00, 0.00 \r\n");
    EXPECT_EQ(session->machine().screen.mode(), pc::video_mode::text);
}

// Every way out after the handler is connected disconnects it first.
TEST_F(Navigation, MissingContentFileEndsWithStatus1AndTheDriverReset) {
    std::filesystem::remove(lesson.path() / "TOP.dat");
    start();
    type_names();
    // The content file is first needed after this answer, so the sign-in still works without it.
    // The program then ends instead of waiting, hence finish and no wait for idle.
    session->key(key_n);
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(console().find("cant open file "), std::string::npos);
    EXPECT_EQ(mouse().call_mask, 0);
    EXPECT_EQ(mouse().resets, 2);
}

TEST_F(Navigation, NoGraphicsEndsWithTheLibrarysErrorAndTheDriverReset) {
    start(true, false);
    EXPECT_EQ(finish(), 255);
    EXPECT_NE(console().find("BGI Error: Graphics not initialized (use 'initgraph')"), std::string::npos);
    EXPECT_EQ(mouse().call_mask, 0);
    EXPECT_FALSE(lesson.read("stulist.txt").size() > 0) << "no result line on this way out";
}

TEST_F(Navigation, NormalEndResetsTheDriverBeforeClosingGraphics) {
    start_in_loop();
    click(50, 10);
    click(100, 100);  // left: quit
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(mouse().call_mask, 0);
    EXPECT_EQ(mouse().visibility, -1);
    EXPECT_EQ(session->machine().screen.mode(), pc::video_mode::text);
    EXPECT_EQ(lesson.read("stulist.txt"), "Ann Lee  0.00, 0.00, 0.00 \r\n");
    // A release after the end reaches no handler.
    session->machine().mouse.host_button_at(mouse_button::left, true, 10, 10);
    // With a release mask it is this event, not the press before it, that would call a handler
    // still connected.
    session->machine().mouse.host_button_at(mouse_button::left, false, 10, 10);
}

}  // namespace
