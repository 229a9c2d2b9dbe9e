// Where the program draws and where it lets the cursor go, in screen pixels (640 x 350): the one
// place the program's drawing and the kit's check and render learn the screen.
#pragma once

#include <cstddef>

#include "content/lesson_format/picture.h"
#include "content/lesson_format/question_file.h"

namespace pictutor::layout {

// A column or row range, both ends included.
struct span {
    int low, high;
    constexpr bool contains(int v) const { return low <= v && v <= high; }
};

// The 8 x 8 font's cell: every lesson text but the title's first line is drawn in it.
constexpr int cell = 8;

// The picture area the .pic covers.
constexpr int picture_right = picture_width - 1;    // 320
constexpr int picture_bottom = picture_height - 1;  // 200

// The navigation loop's cursor: over the picture, a little inside its edges; where it starts.
constexpr span navigation_columns{0, 315};
constexpr span navigation_rows{0, 195};
constexpr int navigation_start_x = 50;
constexpr int navigation_start_y = 50;

// The P, I and Q boxes at the top left, drawn as 20-pixel squares over (0, 0)-(60, 20). A click
// goes back left of x 20, to help between 20 and 40, to the quit question between 40 and 60,
// all above y 20; the lines x 20 and x 40 belong to none.
constexpr int strip_right = 60;
constexpr int strip_bottom = 20;
constexpr int strip_box_width = 20;
struct strip_zone {
    const char* letter;
    span columns;
};
constexpr strip_zone back_zone{"P", {0, 19}};
constexpr strip_zone help_zone{"I", {21, 39}};
constexpr strip_zone quit_zone{"Q", {41, 59}};
constexpr strip_zone strip_zones[] = {back_zone, help_zone, quit_zone};
constexpr span strip_rows{0, strip_bottom - 1};
constexpr bool in_back_zone(int x, int y) { return x < 20 && y < strip_bottom; }
constexpr bool in_help_zone(int x, int y) { return x > 20 && x < 40 && y < strip_bottom; }
constexpr bool in_quit_zone(int x, int y) { return x > 40 && x < strip_right && y < strip_bottom; }
// A click right of the strip and below it, on no box: the loop waits again.
constexpr bool in_open_picture(int x, int y) { return y > strip_bottom && x > strip_right; }

// The message line at the foot of the screen (verdicts, the quit question) and its text.
constexpr int message_top = 340;
constexpr int message_bottom = 350;
constexpr int message_text_x = 0;
constexpr int message_text_y = 341;

// The answers panel right of the picture and the answer row under it.
constexpr int panel_left = 320;
constexpr int answer_row_top = 150;
constexpr int answer_row_bottom = 200;
// The answer row's eight boxes, left to right: answers 1 to 5, "Prev", "Next", "Quit"; box i is
// drawn from edge i to edge i + 1, the last stopping at 635 and leaving a white margin. A click
// counts strictly inside a box, and the first box's reaches further left than its drawn edge.
constexpr int answer_box_edges[] = {320, 360, 400, 440, 480, 520, 560, 600, 635};
constexpr int answer_boxes = static_cast<int>(sizeof answer_box_edges / sizeof answer_box_edges[0]) - 1;
constexpr int first_answer_click_left = 200;
static_assert(answer_boxes == 8 && answer_box_edges[0] == panel_left);

// The dialogue's text area under the picture: question lines at x 10 from y 220, explanation
// lines from y 210, 15 apart; the explanation's prompt on the message line. Once a line would
// start below the screen the rest of a long run lands there too, so the position cannot wrap.
constexpr int text_area_top = 200;
constexpr int text_left = 10;
constexpr int question_top = 220;
constexpr int explanation_top = 210;
constexpr int text_step = 15;
constexpr int below_screen = 350;
constexpr int explanation_prompt_y = message_top;
constexpr int next_text_y(int y) { return y < below_screen ? y + text_step : y; }
// How many lines from `top` on show whole above the message line.
constexpr std::size_t lines_above_message(int top) {
    return static_cast<std::size_t>((message_top - cell - top) / text_step + 1);
}
constexpr std::size_t question_lines = lines_above_message(question_top);        // 8
constexpr std::size_t explanation_lines = lines_above_message(explanation_top);  // 9
static_assert(question_lines == 8 && explanation_lines == 9);
// The reader keeps 72 characters of a question file's line, and 72 always fit the width.
static_assert(text_left + cell * (question_line_capacity - 1) <= 640);

// The dialogue's cursor: over the answer row.
constexpr span question_columns{325, 640};
constexpr span question_rows{155, 185};

// The help window: its frame, its text from (330, 31) 12 apart, the page indicator, and the
// cursor held to the button strip, put first on "PgDn".
constexpr int help_window_left = 320;
constexpr int help_window_top = 15;
constexpr int help_window_bottom = 340;
constexpr int help_frame_left = 325;
constexpr int help_frame_top = 25;
constexpr int help_frame_right = 635;
constexpr int help_frame_bottom = 335;
constexpr int help_text_x = 330;
constexpr int help_text_y = 31;
constexpr int help_line_step = 12;
constexpr int help_indicator_y = 310;
constexpr std::size_t help_columns = static_cast<std::size_t>((help_frame_right - help_text_x) / cell);  // 38
constexpr span help_columns_range{327, 630};
constexpr span help_rows{321, 334};
constexpr int help_start_x = 405;
constexpr int help_start_y = 322;

// The title box on the sign-in screen: three of the five lines read from intro.txt, the first in
// the triplex font at size 1, the others in the 8 x 8 font.
constexpr int title_box_left = 100;
constexpr int title_box_top = 50;
constexpr int title_box_right = 400;
constexpr int title_box_bottom = 100;
constexpr int title_text_x = 110;
constexpr int title_line_y[] = {52, 75, 83};
constexpr int sign_in_prompt_y = 340;
constexpr std::size_t title_lines_shown = sizeof title_line_y / sizeof title_line_y[0];
constexpr std::size_t title_lines_read = 5;
constexpr int title_room = title_box_right + 1 - title_text_x;                   // pixels
constexpr std::size_t title_columns = static_cast<std::size_t>(title_room / cell);  // 36

// The stack of image sets to go back through: TOP and 14 levels below it. Deeper, the oldest
// entry above TOP gives way.
constexpr std::size_t stack_entries = 15;
constexpr int remembered_levels = static_cast<int>(stack_entries) - 1;

}  // namespace pictutor::layout
