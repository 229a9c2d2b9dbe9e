// The fixed screen layout: the answers panel, the answer row and the text area as screen() draws
// them, the P/I/Q strip, and gprintf's text and line step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../support/lesson_builder.h"
#include "../support/machines.h"
#include "control/state.h"
#include "pc/machine.h"
#include "program_fixture.h"
#include "screen/layout.h"
#include "screen/platform.h"

namespace {

// Colour roles that are neither 0 nor 15 and differ from each other, so that a swapped role or
// a literal colour shows.
constexpr int role_white = 9;
// The roles also differ from the marker, 11, so a pixel's colour alone tells which part of the
// drawing put it there.
constexpr int role_black = 4;
constexpr int role_middle = 6;
// What the screen holds before a redraw: a pixel that keeps it was left alone.
constexpr int marker = 11;

// Font and size are settextstyle's arguments: 0 with 1 is the plain 8 x 8 font, 1 with 2 the
// triplex font at size 2.
struct text_item {
    int font, size, x, y;
    std::string text;
};

struct answer_box {
    const char* label;
    int x1, x2;
};
// Each box's right edge is the next one's left edge, so the two outlines share a column. Quit ends
// at 635 rather than 639, which leaves the four columns 636 to 639 as a margin.
const answer_box answer_boxes[] = {
    {"1", 320, 360},    {"2", 360, 400},    {"3", 400, 440},    {"4", 440, 480},
    {"5", 480, 520},    {"Prev", 520, 560}, {"Next", 560, 600}, {"Quit", 600, 635},
};

const text_item heading{1, 2, 410, 130, "ANSWERS"};
const std::vector<text_item> instruction_lines = {
    {0, 1, 330, 30, "Move cursor using the mouse "},
    {0, 1, 330, 50, "into a box on the image."},
    {0, 1, 330, 70, "Select box with the mouse button"},
    {0, 1, 330, 90, "Select the 'I' box "},
    {0, 1, 330, 110, " for additional information"},
};

using pixels = pc::page_pixels;

// Copies the page on display while holding the display's lock, so a program drawing at the same
// time cannot change it halfway through. The result is a copy, and later drawing leaves it as it
// was.
pixels shot(const pc::display& d) {
    pixels p;
    const auto lock = d.lock();
    const std::uint8_t* page = d.page(d.visual_page());
    std::copy(page, page + p.size(), p.begin());
    return p;
}

// One byte per pixel, row after row: (1,2) is at 2 * 640 + 1 = 1281. The index is not checked, so
// callers must stay on the screen.
std::uint8_t at(const pixels& p, int x, int y) { return p[static_cast<std::size_t>(y * pc::screen_width + x)]; }

struct region {
    int left, top, right, bottom;  // both corners included
};
constexpr region whole_screen{0, 0, 639, 349};

// Pixels of `r` where the two pictures differ; the first few are named in `first`.
int count_differences(const pixels& got, const pixels& want, region r, std::string* first = nullptr) {
    // The order of the conditions matters: the counter rises for a differing pixel before the
    // limit of five is tested. The message stops growing after the fifth while the count stays
    // complete, also when `first` is null.
    int differences = 0;
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x)
            if (at(got, x, y) != at(want, x, y) && ++differences <= 5 && first != nullptr)
                *first += " (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                          std::to_string(at(got, x, y)) + " not " + std::to_string(at(want, x, y)) + ";";
    return differences;
}

// Every pixel of `r` as `want` has it.
void expect_same(const pixels& got, const pixels& want, region r = whole_screen) {
    std::string first;
    // The comparison runs before the message is streamed, so `first` is already filled when a
    // failure prints it.
    EXPECT_EQ(count_differences(got, want, r, &first), 0) << first;
}

// Pixels of colour `color` inside `r`.
int count_color(const pixels& p, region r, int color) {
    int n = 0;
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x) n += at(p, x, y) == color;
    return n;
}

// The expected screen, drawn straight through the graphics library of a machine of its own.
class painter {
public:
    explicit painter(const std::filesystem::path& folder)
        : m_(testing_support::config_in(folder), testing_support::test_fonts()) {
        // The graphics mode has to be set before the drawing helpers are used, so the constructor
        // does it.
        int driver = pc::ega_driver, mode = pc::ega_hi_mode;
        m_.gfx.initgraph(&driver, &mode, "");
    }
    void fill(int l, int t, int r, int b, int color) {
        // Style 1 is a solid fill. bar() includes both corners, so fill(0, 0, 60, 20, c) colours
        // 61 columns and 21 rows.
        m_.gfx.setfillstyle(1, color);
        m_.gfx.bar(l, t, r, b);
    }
    void outline(int l, int t, int r, int b, int color) {
        m_.gfx.setcolor(color);
        m_.gfx.rectangle(l, t, r, b);
    }
    void text(const text_item& item, int color) {
        m_.gfx.settextstyle(item.font, 0, item.size);
        m_.gfx.setcolor(color);
        m_.gfx.outtextxy(item.x, item.y, item.text);
    }
    pixels picture() const { return shot(m_.screen); }

private:
    pc::machine m_;
};

// Runs the drawing routines directly on a machine of the test's own, without the program around
// them. The member order matters: `bound` is built from the lesson's path, and `machine` points
// into `bound`.
class Layout : public ::testing::Test {
protected:
    Layout() : lesson("layout"), bound(lesson.path()), machine(&bound.machine) {
        int driver = pictutor::EGA, mode = pictutor::EGAHI;
        pictutor::initgraph(&driver, &mode, "C:TC");
        // The roles are globals shared with the drawing code. GoogleTest builds a new fixture for
        // each test, so they are set afresh here whatever an earlier test left in them.
        pictutor::white = role_white;
        pictutor::black = role_black;
        pictutor::middle = role_middle;
    }

    // A marked screen, clipping on and a large triplex font, as another routine may leave
    // them; then the redraw with these counters.
    void redraw(float answered, float correctly) {
        // The counters go in before screen() runs, since it picks the instructions or the score by
        // them.
        pictutor::answered = answered;
        pictutor::correctly = correctly;
        mark_screen();
        pictutor::screen();
    }
    void mark_screen() {
        // Clipping on, triplex at size 3 and the marker colour are all different from what a
        // redraw must leave behind, so a routine that relies on the state it finds gives a wrong
        // picture or fails the state test.
        pictutor::setviewport(0, 0, 639, 349, 1);
        pictutor::setfillstyle(1, marker);
        pictutor::bar(0, 0, 639, 349);
        pictutor::settextstyle(1, 0, 3);
        pictutor::setcolor(marker);
    }
    pixels now() const { return shot(machine->screen); }

    // The main screen as the layout tables give it, with these texts on the panel.
    pixels expected_screen(const std::vector<text_item>& panel_texts) const {
        painter p(lesson.path());
        // What no later step covers keeps the marker: the picture area, x 0 to 319 and y 0 to 199.
        p.fill(0, 0, 639, 349, marker);
        p.fill(320, 150, 639, 200, role_white);
        for (const answer_box& b : answer_boxes) {
            p.outline(b.x1, 150, b.x2, 200, role_black);
            p.text({0, 1, b.x1 + 2, 157, b.label}, role_black);
        }
        // Ends at row 149, so the answer row's top edge at 150 stays visible.
        p.fill(320, 0, 639, 149, role_middle);
        p.text(heading, role_black);
        for (const text_item& t : panel_texts) p.text(t, role_black);
        // Drawn last because the answer row reaches down to row 200 as well. This fill takes that
        // row over, which also turns the white margin at x 636 to 639 black there.
        p.fill(0, 200, 639, 349, role_black);
        return p.picture();
    }

    pc::graphics& gfx() { return pictutor::bound_machine().gfx; }

    testing_support::lesson_folder lesson;
    testing_support::bound_machine bound;
    pc::machine* machine;
};

// The 8-pixel band of a line of the 8x8 font at x 330 and on.
region band(int y) { return {330, y, 639, y + 7}; }

TEST_F(Layout, BeforeTheFirstAnswerThePanelShowsTheInstructions) {
    // An unusual value, so that any write to the average before the first answer would show.
    pictutor::avg = 12.5f;
    redraw(0.0f, 0.0f);
    const pixels got = now();
    expect_same(got, expected_screen(instruction_lines));
    for (const text_item& line : instruction_lines) {
        SCOPED_TRACE(line.text);
        EXPECT_GT(count_color(got, band(line.y), role_black), 0) << "the line is drawn";
    }
    // The score line would start at y 10 and the first instruction starts at y 30, so the rows
    // above 30 must hold no text.
    EXPECT_EQ(count_color(got, {320, 0, 639, 29}, role_black), 0) << "no score line";
    EXPECT_EQ(pictutor::avg, 12.5f) << "the average is not touched";
    EXPECT_EQ(gfx().getcolor(), role_white) << "the instructions leave the light colour selected";
}

TEST_F(Layout, AfterAnswersThePanelShowsTheScoreAndTheAverage) {
    struct score_case {
        const char* name;
        float answered, correctly;
        float avg;
        std::string score_line, figure;
    };
    // In the last case 29.375 lies exactly halfway between 29.37 and 29.38, so the slightest loss
    // in the quotient changes the printed figure. The line break at the end of each score line is
    // part of the text that is drawn.
    const score_case cases[] = {
        {"two of three", 3, 2, 200.0f / 3.0f, "# answered 3.00,  # correct 2.00 \n", " 66.67 % "},
        {"none of one", 1, 0, 0.0f, "# answered 1.00,  # correct 0.00 \n", " 0.00 % "},
        {"one of one", 1, 1, 100.0f, "# answered 1.00,  # correct 1.00 \n", " 100.00 % "},
        {"eleven of twelve", 12, 11, 1100.0f / 12.0f, "# answered 12.00,  # correct 11.00 \n", " 91.67 % "},
        // A quotient formed in single precision would show 29.37 here.
        {"47 of 160, divided in double", 160, 47, 29.375f, "# answered 160.00,  # correct 47.00 \n", " 29.38 % "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An impossible average, so that a value left from the previous case cannot pass for a new
        // one.
        pictutor::avg = -1.0f;
        redraw(c.answered, c.correctly);
        EXPECT_FLOAT_EQ(pictutor::avg, c.avg);
        const pixels got = now();
        expect_same(got, expected_screen({{0, 1, 340, 10, c.score_line},
                                          {0, 1, 400, 50, " Your average is "},
                                          {1, 2, 440, 70, c.figure}}));
        EXPECT_GT(count_color(got, {340, 10, 639, 17}, role_black), 0) << "the score line is drawn";
        // Rows 50 and 70 are left out because the average's caption and figure start there.
        for (int y : {30, 90, 110}) EXPECT_EQ(count_color(got, band(y), role_black), 0) << "no instruction at y " << y;
        EXPECT_EQ(gfx().getcolor(), role_black);
    }
}

TEST_F(Layout, AnswerRowBoxesShareTheirEdgesAndLeaveAWhiteMargin) {
    redraw(0.0f, 0.0f);
    const pixels got = now();
    const pixels want = expected_screen(instruction_lines);
    for (const answer_box& b : answer_boxes) {
        SCOPED_TRACE(b.label);
        // Row 200 is included: the box's bottom edge and the text area's first row are both black.
        for (int y = 150; y <= 200; ++y) {
            EXPECT_EQ(at(got, b.x1, y), role_black) << "left edge, y " << y;
            EXPECT_EQ(at(got, b.x2, y), role_black) << "right edge, y " << y;
        }
        for (int x = b.x1; x <= b.x2; ++x) EXPECT_EQ(at(got, x, 150), role_black) << "top edge, x " << x;
        // Inside: the light colour and the label at (x1 + 2, 157).
        expect_same(got, want, {b.x1 + 1, 151, b.x2 - 1, 199});
        // Guards against a picture and an expectation that are both blank: the 8 x 8 cell from (x1
        // + 2, 157) must contain ink.
        EXPECT_GT(count_color(got, {b.x1 + 2, 157, b.x1 + 9, 164}, role_black), 0) << "the label's first cell";
    }
    // Four columns, 636 to 639, by the fifty rows 150 to 199.
    EXPECT_EQ(count_color(got, {636, 150, 639, 199}, role_white), 4 * 50) << "the margin right of Quit";
    EXPECT_EQ(count_color(got, {0, 200, 639, 200}, role_black), 640) << "row 200 belongs to the text area";
}

TEST_F(Layout, RegionsMeetAtTheirEdges) {
    struct point_case {
        const char* name;
        int x, y;
        int want;
    };
    const point_case cases[] = {
        {"panel top left", 320, 0, role_middle},
        {"panel top right", 639, 0, role_middle},
        {"panel bottom left", 320, 149, role_middle},
        {"panel bottom right", 639, 149, role_middle},
        {"row's first box, top left", 320, 150, role_black},
        {"inside box 1", 321, 151, role_white},
        {"Quit box, bottom right", 635, 199, role_black},
        {"margin, top", 636, 150, role_white},
        {"margin, bottom right", 639, 199, role_white},
        {"left of the panel", 319, 0, marker},
        {"left of the row", 319, 150, marker},
        {"left of the row, bottom", 319, 199, marker},
        {"picture area", 160, 100, marker},
        {"text area top left", 0, 200, role_black},
        {"text area bottom right", 639, 349, role_black},
    };
    // One redraw serves all the points, since they are read from a single copy of the screen.
    redraw(0.0f, 0.0f);
    const pixels got = now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(at(got, c.x, c.y), c.want);
    }
}

// Later text of other routines relies on this state: whole screen, no clipping, 8x8 font.
TEST_F(Layout, RedrawsLeaveTheWholeScreenUnclippedInThe8x8Font) {
    struct state_case {
        const char* name;
        std::function<void()> draw;
    };
    const state_case cases[] = {
        {"screen with the instructions", [&] { redraw(0.0f, 0.0f); }},
        {"screen with the score", [&] { redraw(3.0f, 2.0f); }},
        {"imagemenu",
         [&] {
             // Sets up the same disturbed state that redraw() gives screen(), so imagemenu() has
             // to restore the viewport, font and size itself.
             mark_screen();
             pictutor::imagemenu();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.draw();
        const pc::graphics::view v = gfx().viewport();
        EXPECT_EQ(v.left, 0);
        EXPECT_EQ(v.top, 0);
        EXPECT_EQ(v.right, 639);
        EXPECT_EQ(v.bottom, 349);
        EXPECT_FALSE(v.clip);
        EXPECT_EQ(gfx().font(), 0);
        EXPECT_EQ(gfx().char_size(), 1);
    }
}

TEST_F(Layout, ImageMenuDrawsThePIQStrip) {
    mark_screen();
    pictutor::imagemenu();
    const pixels got = now();

    painter p(lesson.path());
    p.fill(0, 0, 639, 349, marker);
    p.fill(0, 0, 60, 20, role_white);
    // The squares start one pixel right of their 20-pixel steps: P spans 1 to 21, I 21 to 41 and Q
    // 41 to 61. Neighbours share an edge, column 0 stays plain strip, and Q's right edge falls one
    // column outside the white fill, which ends at 60.
    for (const auto& [x1, letter] : {std::pair{0, "P"}, std::pair{20, "I"}, std::pair{40, "Q"}}) {
        p.text({0, 1, x1 + 2, 1, letter}, role_black);
        p.outline(x1 + 1, 0, x1 + 21, 20, role_black);
    }
    expect_same(got, p.picture());

    for (int y = 0; y <= 20; ++y) {
        SCOPED_TRACE(y);
        // Column 60 is inside the Q square, so it is black just where the top and bottom edges
        // cross it.
        EXPECT_EQ(at(got, 60, y), y == 0 || y == 20 ? role_black : role_white) << "the strip's last column";
        EXPECT_EQ(at(got, 61, y), role_black) << "the Q square's right edge";
        EXPECT_EQ(at(got, 62, y), marker);
    }
    EXPECT_EQ(at(got, 0, 10), role_white) << "column 0 is strip, left of the P square";
    EXPECT_EQ(count_color(got, {0, 21, 639, 21}, marker), 640) << "nothing below row 20";
}

// Checks four things for each call: the returned length, x unchanged, y moved down by one line,
// and the drawn pixels against the same text painted directly.
TEST_F(Layout, GprintfDrawsTheFormattedTextAndStepsOneLineDown) {
    struct gprintf_case {
        const char* name;
        int font, size;
        int x, y;
        std::function<int(int*, int*)> call;
        std::string text;  // as drawn
        int count;
        int step;
    };
    const std::string long_text(200, 'x');
    // The step follows the font: 10 for the 8 x 8 font, 22 for triplex at size 2. The space flag
    // in "% .2f" puts a blank before a positive number and gives way to the minus sign of a
    // negative one. Of the 200 characters, 139 are drawn but 200 are returned.
    const gprintf_case cases[] = {
        {"score line, 8x8", 0, 1, 340, 10,
         [](int* x, int* y) { return pictutor::gprintf(x, y, "# answered %.2f,  # correct %.2f \n", 3.0, 2.0); },
         "# answered 3.00,  # correct 2.00 \n", 34, 10},
        {"average figure, triplex 2", 1, 2, 440, 70,
         [](int* x, int* y) { return pictutor::gprintf(x, y, "% .2f % ", static_cast<double>(200.0f / 3.0f)); },
         " 66.67 % ", 9, 22},
        {"negative average keeps its sign", 1, 2, 440, 70,
         [](int* x, int* y) { return pictutor::gprintf(x, y, "% .2f % ", -5.0); }, "-5.00 % ", 8, 22},
        {"text longer than the buffer is cut, its length counted", 0, 1, 0, 300,
         [&](int* x, int* y) { return pictutor::gprintf(x, y, "%s", long_text.c_str()); }, std::string(139, 'x'), 200,
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pictutor::setviewport(0, 0, 639, 349, 0);
        pictutor::setfillstyle(1, marker);
        pictutor::bar(0, 0, 639, 349);
        pictutor::settextstyle(c.font, 0, c.size);
        pictutor::setcolor(role_black);
        // Copies, because gprintf changes the position through the pointers and the case's own
        // values are needed for the comparison.
        int x = c.x, y = c.y;
        EXPECT_EQ(c.call(&x, &y), c.count);
        EXPECT_EQ(x, c.x) << "x stays";
        EXPECT_EQ(y, c.y + c.step);

        painter p(lesson.path());
        p.fill(0, 0, 639, 349, marker);
        p.text({c.font, c.size, c.x, c.y, c.text}, role_black);
        expect_same(now(), p.picture());
    }
}

// ---- In the running program ----------------------------------------------------------------

class LayoutInProgram : public testing_support::program_test {
protected:
    void SetUp() override {
        lesson.boxes("TOP", {{"A", 100, 100, 200, 150, 1}});
        lesson.boxes("A", {});
        lesson.write("stulist.txt", "");
    }
    pixels now() { return shot(session->machine().screen); }
};

TEST_F(LayoutInProgram, EachImageSetLoadDrawsThePanelUnderThePicturesLastColumn) {
    start_in_loop();
    // The checks below count black on the other two colours, which would prove nothing if the
    // roles were equal.
    ASSERT_NE(pictutor::middle, pictutor::black);
    ASSERT_NE(pictutor::white, pictutor::black);
    pixels got = now();
    EXPECT_EQ(at(got, 320, 100), 0) << "the picture (colour 0) covers the panel's first column";
    EXPECT_EQ(at(got, 321, 0), pictutor::middle);
    EXPECT_EQ(at(got, 639, 149), pictutor::middle);
    EXPECT_EQ(at(got, 321, 170), pictutor::white);
    EXPECT_EQ(at(got, 360, 170), pictutor::black) << "edge between boxes 1 and 2";
    EXPECT_EQ(at(got, 638, 170), pictutor::white) << "the margin";
    for (const text_item& line : instruction_lines)
        EXPECT_GT(count_color(got, band(line.y), pictutor::black), 0) << line.text;

    // The counters as two answers of three would leave them; the reload on "P" shows them.
    pictutor::answered = 3;
    pictutor::correctly = 2;
    // "P" loads the image set again, and that redraws the panel from the counters just changed.
    click(10, 10);
    got = now();
    EXPECT_FLOAT_EQ(pictutor::avg, 200.0f / 3.0f);
    EXPECT_GT(count_color(got, {340, 10, 639, 17}, pictutor::black), 0) << "the score line";
    EXPECT_GT(count_color(got, {440, 70, 639, 95}, pictutor::black), 0) << "the average figure";
    EXPECT_EQ(count_color(got, band(110), pictutor::black), 0) << "no instructions";
}

TEST_F(LayoutInProgram, ClosingHelpRepaintsWhatItsWindowCovered) {
    start_in_loop();
    const pixels before = now();
    click(30, 10);  // "I"
    // Without this check the test would also pass if the help window had never opened.
    ASSERT_GT(count_differences(now(), before, {320, 15, 639, 340}), 0) << "the help window is shown";
    click(600, 327);  // Cancel
    // The expected screen is the earlier one with two edges changed. The picture had covered
    // column 320 and row 200; closing help redraws the panel, the answer row and the text area but
    // not the picture, so their own pixels come out there.
    pixels want = before;
    // The picture's last column and row are the panel's and the text area's until the next load.
    auto set = [&](int x, int y, int color) {
        want[static_cast<std::size_t>(y * pc::screen_width + x)] = static_cast<std::uint8_t>(color);
    };
    for (int y = 0; y <= 149; ++y) set(320, y, pictutor::middle);
    // The left edge of box 1, including its corner at (320,200), which the next loop sets to the
    // same colour.
    for (int y = 150; y <= 200; ++y) set(320, y, pictutor::black);
    for (int x = 0; x <= 320; ++x) set(x, 200, pictutor::black);
    expect_same(now(), want);
}

}  // namespace
