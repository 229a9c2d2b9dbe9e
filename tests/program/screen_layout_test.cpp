// The lesson model's screen layout against the real program: where it confines the cursor in
// each part, and where it draws the message line, the dialogue's lines, the help text, the
// title and the P/I/Q strip. A full-block character (code page 850 0xDB) fills its whole 8 x 8
// cell, so its first and last pixels show where a line starts.
#include <algorithm>
#include <string>

#include "content/lesson_model/screen_layout.h"
#include "control/state.h"
#include "program_fixture.h"

namespace {

namespace layout = pictutor::layout;
using pc::mouse_button;

constexpr std::uint16_t key_y = 0x1579;
const std::string block = "\xDB";

class ScreenLayout : public testing_support::program_test {
protected:
    void SetUp() override {
        lesson.write("intro.txt", "Title\r\n" + block + "\r\n" + block + "\r\n");
        lesson.boxes("TOP", {{"QBOX", 100, 60, 200, 120, 0}});
        lesson.write("TOP.hlp", block + "\r\n");
        lesson.write("QBOX.que", "\\Q1\r\n" + block + "\r\n\\E\r\n" + block + "\r\n");
        lesson.write("stulist.txt", "");
    }

    // A cell of the 8 x 8 font drawn at (x, y) in `colour`, and its neighbours outside it not.
    void expect_cell(int x, int y, int colour) {
        EXPECT_EQ(pixel(x, y), colour) << x << ", " << y;
        EXPECT_EQ(pixel(x + layout::cell - 1, y + layout::cell - 1), colour) << x << ", " << y;
        EXPECT_NE(pixel(x - 1, y), colour) << x - 1 << ", " << y;
        EXPECT_NE(pixel(x, y - 1), colour) << x << ", " << y - 1;
    }

    // Wherever the student moves, the cursor stays in these ranges.
    void expect_confined(layout::span columns, layout::span rows) {
        expect_ranges(columns.low, columns.high, rows.low, rows.high);
        session->move(639, 349);
        session->wait_idle();
        expect_cursor_at(std::min(columns.high, 639), std::min(rows.high, 349));
        session->move(0, 0);
        session->wait_idle();
        expect_cursor_at(columns.low, rows.low);
    }
};

TEST_F(ScreenLayout, TheTitleBoxAndItsLines) {
    start();
    ASSERT_TRUE(session->wait_idle());
    // The EGA's default colours: the box in 15 on 1, its text in 4.
    EXPECT_EQ(pixel(layout::title_box_left, layout::title_box_top), 15);
    EXPECT_EQ(pixel(layout::title_box_right, layout::title_box_bottom), 15);
    EXPECT_EQ(pixel(layout::title_box_left - 1, layout::title_box_top), 1);
    EXPECT_EQ(pixel(layout::title_box_right + 1, layout::title_box_bottom), 1);
    // The second and third lines touch: only the second's top edge shows alone.
    expect_cell(layout::title_text_x, layout::title_line_y[1], 4);
    EXPECT_EQ(layout::title_line_y[2], layout::title_line_y[1] + layout::cell);
    EXPECT_EQ(pixel(layout::title_text_x + layout::cell - 1, layout::title_line_y[2] + layout::cell - 1), 4);
    EXPECT_NE(pixel(layout::title_text_x, layout::title_line_y[2] + layout::cell), 4);
}

TEST_F(ScreenLayout, TheNavigationCursorAndTheStrip) {
    start_in_loop();
    expect_cursor_at(layout::navigation_start_x, layout::navigation_start_y);
    expect_confined(layout::navigation_columns, layout::navigation_rows);
    // The strip's white bar over (0, 0)-(60, 19); the boxes' outlines close it at row 20.
    EXPECT_EQ(pixel(layout::strip_right, layout::strip_rows.high), pictutor::white);
    EXPECT_NE(pixel(layout::strip_right + 1, layout::strip_rows.high), pictutor::white);
    EXPECT_NE(pixel(layout::strip_right, layout::strip_bottom), pictutor::white);
    // Its zones, as the loop tests them: a click at each opens what the zone names.
    click(layout::help_zone.columns.low, layout::strip_rows.high);
    expect_ranges(layout::help_columns_range.low, layout::help_columns_range.high, layout::help_rows.low,
                  layout::help_rows.high);
}

TEST_F(ScreenLayout, TheHelpWindowAndItsCursor) {
    start_in_loop();
    click(30, 10);
    expect_cursor_at(layout::help_start_x, layout::help_start_y);
    expect_cell(layout::help_text_x, layout::help_text_y, pictutor::black);
    EXPECT_EQ(pixel(layout::help_frame_left, layout::help_frame_top), pictutor::middle);
    EXPECT_EQ(pixel(layout::help_frame_right, layout::help_frame_bottom), pictutor::middle);
    EXPECT_EQ(pixel(layout::help_frame_left + 1, layout::help_frame_top + 1), pictutor::white);
    expect_confined(layout::help_columns_range, layout::help_rows);
}

TEST_F(ScreenLayout, TheDialoguesLinesMessageLineAndCursor) {
    start_in_loop(true);
    click(150, 90);
    expect_cell(layout::text_left, layout::question_top, pictutor::white);
    expect_confined(layout::question_columns, layout::question_rows);
    click(340, 170);  // answer 1: right
    EXPECT_EQ(pixel(639, layout::message_top), pictutor::white);
    EXPECT_EQ(pixel(639, layout::message_bottom - 1), pictutor::white);
    EXPECT_EQ(pixel(639, layout::message_top - 1), pictutor::black);
    click(340, 170, mouse_button::right);  // the explanation
    expect_cell(layout::text_left, layout::explanation_top, pictutor::black);
    EXPECT_EQ(pixel(100, layout::text_area_top), pictutor::white);
    EXPECT_NE(pixel(100, layout::text_area_top - 1), pictutor::white) << "the picture above";
}

}  // namespace
