// Keyboard steering and the box hit-test, seen through the running program.
#include "control/state.h"
#include "program_fixture.h"

namespace {

using testing_support::box;

class Steering : public testing_support::program_test {
protected:
    void SetUp() override { lesson.boxes("TOP", {}); }
    std::uint16_t event_col() { return pictutor::theEvents->col; }
    std::uint16_t event_row() { return pictutor::theEvents->row; }
};

// Each key from the cursor at (50, 50): where the cursor goes. Keys with an ASCII code are
// told apart by that code alone, so capital H, P, K, M act as the arrows.
TEST_F(Steering, KeysMoveTheCursorByTheirCode) {
    struct key_case {
        const char* name;
        std::uint16_t value;
        int dx, dy;
    };
    const key_case cases[] = {
        {"Up", pc::key::up, 0, -8},          {"Down", pc::key::down, 0, 8},
        {"Left", pc::key::left, -8, 0},      {"Right", pc::key::right, 8, 0},
        {"capital H", 0x2348, 0, -8},        {"capital P", 0x1950, 0, 8},
        {"capital K", 0x254B, -8, 0},        {"capital M", 0x324D, 8, 0},
        {"h", 0x2368, 0, 0},                 {"p", 0x1970, 0, 0},
        {"k", 0x256B, 0, 0},                 {"m", 0x326D, 0, 0},
        {"q", 0x1071, 0, 0},                 {"Space", pc::key::space, 0, 0},
        {"Esc", pc::key::escape, 0, 0},      {"F1", pc::key::f1, 0, 0},
        {"PgUp", pc::key::page_up, 0, 0},    {"Home", pc::key::home, 0, 0},
    };
    start_in_loop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        key(c.value);
        expect_cursor_at(50 + c.dx, 50 + c.dy);
        EXPECT_EQ(event_col(), 50 + c.dx);
        EXPECT_EQ(event_row(), 50 + c.dy);
        EXPECT_FALSE(session->ended());
        click(30, 100);  // no box, left of the picture area: arms again at (50, 50)
    }
}

TEST_F(Steering, EveryKeyRefreshesTheEventPositionFromTheCursor) {
    start_in_loop();
    session->move(90, 70);  // the pointer moves; no event is reported
    ASSERT_NE(event_col(), 90);
    key(pc::key::space);  // no action, but the position is read again
    EXPECT_EQ(event_col(), 90);
    EXPECT_EQ(event_row(), 70);
}

TEST_F(Steering, CtrlMAndKeypadEnterActAsEnter) {
    lesson.boxes("TOP", {{"A", 40, 40, 60, 60, 1}});
    lesson.boxes("A", {{"TOP", 40, 40, 60, 60, 1}});
    start_in_loop();
    key(pc::key::ctrl_m);
    EXPECT_STREQ(pictutor::outname, "A");
    key(pc::key::enter);
    EXPECT_STREQ(pictutor::outname, "TOP");
}

class HitTest : public testing_support::program_test {
protected:
    // Question boxes with questions off: a hit shows the notice and leaves the outline visible.
    void hit(int x, int y) {
        click(x, y);
        if (notice_shown()) click(300, 150);  // closes the notice
    }
    bool notice_shown() { return pixel(600, 345) == 15; }
};

TEST_F(HitTest, EdgesBelongToNoBoxAndTheInsideDoes) {
    lesson.boxes("TOP", {{"Q1", 100, 100, 200, 150, 0}});
    struct point_case {
        const char* name;
        int x, y;
        bool inside;
    };
    const point_case cases[] = {
        {"left edge", 100, 120, false},  {"right edge", 200, 120, false}, {"top edge", 150, 100, false},
        {"bottom edge", 150, 150, false}, {"just inside left", 101, 120, true}, {"just inside right", 199, 120, true},
        {"just inside top", 150, 101, true}, {"just inside bottom", 150, 149, true},
    };
    start_in_loop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.x, c.y);
        EXPECT_EQ(notice_shown(), c.inside);
        EXPECT_EQ(pictutor::boxnum, c.inside ? 1 : 0);
        if (notice_shown()) click(300, 150);
    }
}

TEST_F(HitTest, RecordZeroIsNeverHitAndTheFirstOverlappingBoxWins) {
    // Record 0 covers the whole screen; boxes 1 and 2 overlap.
    lesson.boxes("TOP", {{"Q1", 100, 100, 200, 150, 0}, {"Q2", 150, 120, 250, 180, 0}});
    start_in_loop();
    click(90, 60);
    EXPECT_EQ(pictutor::boxnum, 0);
    hit(170, 130);
    EXPECT_EQ(pictutor::boxnum, 1);
    EXPECT_EQ(pixel(100, 100), pictutor::middle) << "box 1 is outlined";
    EXPECT_EQ(pixel(200, 150), pictutor::middle);
    EXPECT_EQ(pixel(250, 180), 0) << "box 2 is not";
    hit(220, 170);
    EXPECT_EQ(pictutor::boxnum, 2);
    EXPECT_EQ(pixel(250, 180), pictutor::middle);
    EXPECT_EQ(pixel(100, 100), pictutor::middle) << "the earlier outline stays";
}

TEST_F(HitTest, EdgesAreComparedSigned) {
    lesson.boxes("TOP", {{"Q1", -5, 30, 80, 60, 0}});
    start_in_loop();
    click(0, 40);
    EXPECT_EQ(pictutor::boxnum, 1);
}

}  // namespace
