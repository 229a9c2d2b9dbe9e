// The help viewer, run in the program: the window, paging with buttons and keys, closing.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content/help.h"
#include "control/state.h"
#include "mouse/gmouscur.h"
#include "mouse/mouse.h"
#include "pc/bitmap_font.h"
#include "pc/display.h"
#include "program_fixture.h"
#include "screen/platform.h"

namespace {

// Points well inside the strip and its buttons: the strip's cursor range is rows 321 to 334, and
// columns 340, 420 and 600 fall between the edges of PgUp (325 to 365), PgDn (400 to 440) and
// Cancel (570 to 630).
constexpr int row_y = 327;  // a row of the button strip
constexpr int pgup_x = 340;
constexpr int pgdn_x = 420;
constexpr int cancel_x = 600;

// Loaded on the first call and kept for the rest of the run. The tests that compare text need this
// console font installed at the path below.
const pc::bitmap_font& font8x8() {
    static const pc::bitmap_font font = pc::bitmap_font::load_psf("/usr/share/consolefonts/cp850-8x8.psf.gz", 8);
    return font;
}

// The screen as a test expects it, in palette indices, drawn with the same rules as the graphics
// library: corners included, a character left out when it would cross the screen's edge.
class picture {
public:
    // Copies the page to the heap, so drawing the expectation leaves the captured frame unchanged
    // and one frame can serve several pictures.
    explicit picture(const pc::page_pixels& from) : px_(std::make_unique<pc::page_pixels>(from)) {}

    void bar(int l, int t, int r, int b, int c) {
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) set(x, y, c);
    }
    void rectangle(int l, int t, int r, int b, int c) {
        for (int x = l; x <= r; ++x) set(x, t, c), set(x, b, c);
        for (int y = t; y <= b; ++y) set(l, y, c), set(r, y, c);
    }
    // Draws only the set bits, so the background shows through. A character at x = 632 still fits
    // (632 + 7 = 639), while one at 634 is skipped, though x moves on as if it had been drawn.
    void text(int x, int y, const std::string& s, int c) {
        for (const char ch : s) {
            if (x + 7 < pc::screen_width) {
                // The cast keeps codes above 127, such as the block DBh, from becoming negative
                // row indices where char is signed. Bit 80h is the leftmost pixel.
                for (int row = 0; row < 8; ++row)
                    for (int col = 0; col < 8; ++col)
                        if (font8x8().row(static_cast<std::uint8_t>(ch), row) & (0x80 >> col)) set(x + col, y + row, c);
            }
            x += 8;
        }
    }
    // Unlike set(), this does no range check, so the caller must stay within the screen.
    std::uint8_t at(int x, int y) const { return (*px_)[static_cast<std::size_t>(y * pc::screen_width + x)]; }

private:
    // Clips silently. The window's bar relies on this, since it is asked to reach column 640, one
    // past the last.
    void set(int x, int y, int c) {
        if (x >= 0 && x < pc::screen_width && y >= 0 && y < pc::screen_height)
            (*px_)[static_cast<std::size_t>(y * pc::screen_width + x)] = static_cast<std::uint8_t>(c);
    }
    std::unique_ptr<pc::page_pixels> px_;
};

// Used both for the help file and for the expected pages. The number in each line makes a page
// that starts one line off show up as differing pixels.
std::string line_text(int n) { return "line " + std::to_string(n) + " of the help"; }

// Lines first to last of the help text made by help_lines().
std::vector<std::string> lines(int first, int last) {
    std::vector<std::string> v;
    for (int n = first; n <= last; ++n) v.push_back(line_text(n));
    return v;
}

// Each test runs with a 45-line TOP.hlp unless it writes its own before opening the viewer.
// Expectations are built from before_, so open_help() has to run before expected_window() or
// expected_page(); until then the pointer is null.
class HelpViewer : public testing_support::program_test {
protected:
    void SetUp() override {
        lesson.boxes("TOP", {});
        help_lines(45);
    }

    void help_lines(int count) {
        std::string text;
        for (int n = 0; n < count; ++n) text += line_text(n) + "\r\n";
        lesson.write("TOP.hlp", text);
    }

    std::unique_ptr<pc::frame> screen_now() {
        auto f = std::make_unique<pc::frame>();
        session->machine().screen.copy_frame(*f);
        return f;
    }

    // The snapshot must come before the click, because the window covers only part of the screen
    // and the rest is expected to stay as it was. It is taken afresh at each opening, so a test
    // may open the viewer repeatedly.
    void open_help() {
        before_ = screen_now();
        click(30, 10);
    }

    // The screen before the viewer opened, with the window drawn over it.
    picture expected_window() {
        picture p(before_->pixels);
        const int white = pictutor::white, middle = pictutor::middle;
        p.bar(320, 15, 640, 340, white);
        p.rectangle(325, 25, 635, 335, middle);
        p.text(430, 18, "Information", middle);
        p.rectangle(325, 320, 365, 335, middle);
        p.text(330, 322, "PgUp", middle);
        p.rectangle(400, 320, 440, 335, middle);
        p.text(405, 322, "PgDn", middle);
        p.rectangle(570, 320, 630, 335, middle);
        p.text(575, 322, "Cancel", middle);
        return p;
    }

    // The window with a page: its lines from row 31 on, 12 apart, and the indicator (none for a
    // page left blank by a click on no button).
    picture expected_page(const std::vector<std::string>& page_lines, const char* indicator) {
        picture p = expected_window();
        for (std::size_t k = 0; k < page_lines.size(); ++k)
            p.text(330, 31 + 12 * static_cast<int>(k), page_lines[k], pictutor::black);
        if (indicator != nullptr) p.text(330, 310, indicator, pictutor::black);
        return p;
    }

    // The whole screen against the expectation; the first differing pixels are named.
    void expect_screen(const picture& want) {
        const auto got = screen_now();
        int differing = 0;
        for (int y = 0; y < pc::screen_height; ++y) {
            for (int x = 0; x < pc::screen_width; ++x) {
                const int g = got->pixels[static_cast<std::size_t>(y * pc::screen_width + x)];
                if (g == want.at(x, y)) continue;
                if (++differing <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << g << ", expected " << int(want.at(x, y));
            }
        }
        EXPECT_EQ(differing, 0) << "pixels that differ";
    }

    void expect_help_cursor() {
        expect_ranges(327, 630, 321, 334);
        EXPECT_EQ(mouse().visibility, 0) << "each pass hides and shows once";
    }

    // The loop's own state after the viewer closes: the cursor at its starting point, visible, and
    // free to move over the picture area again instead of the strip.
    void expect_navigation_again() {
        expect_cursor_at(50, 50);
        EXPECT_EQ(mouse().visibility, 0);
        expect_ranges(0, 315, 0, 195);
    }

    std::unique_ptr<pc::frame> before_;
};

// The cursor starts at the origin of the PgDn label, (405, 322), which lies inside that button, so
// confirming at once pages down.
TEST_F(HelpViewer, OpensTheWindowWithTheFirstPageAndTheCursorOnPgDn) {
    start_in_loop();
    open_help();
    expect_screen(expected_page(lines(0, 19), "For more PgDn"));
    expect_cursor_at(405, 322);
    expect_help_cursor();
    const auto cursor = session->machine().mouse.cursor();
    EXPECT_EQ(cursor.shape.hot_x, 7) << "the cross of the loop stays";
    EXPECT_EQ(cursor.shape.hot_y, 4);
}

// The first page holds 20 lines and later ones at most 19. PgDn therefore goes from 0 to 20 and
// then to 39, leaving 6 lines. PgUp steps back 19 from the top line: 39 to 20, 20 to 1, and 1 to
// -18, which is held at 0. The top page is then 0 to 18, one line shorter than at opening.
TEST_F(HelpViewer, PagesThroughFortyFiveLinesWithTheButtons) {
    struct page_case {
        const char* name;
        int x;
        int first, last;
        const char* indicator;
    };
    const page_case cases[] = {
        {"PgDn", pgdn_x, 20, 38, "For more PgDn"},
        {"PgDn to the end", pgdn_x, 39, 44, "No More"},
        {"PgUp", pgup_x, 20, 38, "For more PgDn"},
        {"PgUp again", pgup_x, 1, 19, "For more PgDn"},
        {"PgUp to the top", pgup_x, 0, 18, "For more PgDn"},
    };
    start_in_loop();
    open_help();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.x, row_y);
        expect_screen(expected_page(lines(c.first, c.last), c.indicator));
        expect_help_cursor();
    }
}

// A button's drawn edges do not select it: PgDn spans 400 to 440 but answers from 401 to 439. The
// ends of the strip differ, as the cursor range stops at 327 and 630. PgUp's left edge at 325 is
// out of reach, and column 630, Cancel's right edge, still closes.
TEST_F(HelpViewer, ButtonEdgesSelectNothingAndLeaveThePageBlank) {
    enum outcome { blank, page_up, page_down, closed };
    struct edge_case {
        const char* name;
        int x;
        outcome result;
    };
    const edge_case cases[] = {
        {"left end of the strip", 327, page_up},  {"PgUp's last column", 364, page_up},
        {"PgUp's right edge", 365, blank},        {"between PgUp and PgDn", 380, blank},
        {"PgDn's left edge", 400, blank},         {"PgDn's first column", 401, page_down},
        {"PgDn's last column", 439, page_down},   {"PgDn's right edge", 440, blank},
        {"Cancel's left edge", 570, blank},       {"Cancel's first column", 571, closed},
        {"right end of the strip", 630, closed},
    };
    start_in_loop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_help();
        click(c.x, row_y);
        switch (c.result) {
        case blank: expect_screen(expected_page({}, nullptr)); break;
        case page_up: expect_screen(expected_page(lines(0, 18), "For more PgDn")); break;
        case page_down: expect_screen(expected_page(lines(20, 38), "For more PgDn")); break;
        case closed: expect_navigation_again(); break;
        }
        // The viewer has to be closed before the next case, or its open_help() would click into a
        // window that is still waiting.
        if (c.result != closed) {
            expect_help_cursor();
            click(cancel_x, row_y);
            expect_navigation_again();
        }
    }
}

TEST_F(HelpViewer, ABlankedPagePagesOnFromThePageItHid) {
    start_in_loop();
    open_help();
    click(pgdn_x, row_y);
    click(500, row_y);
    expect_screen(expected_page({}, nullptr));
    click(pgup_x, row_y);
    expect_screen(expected_page(lines(1, 19), "For more PgDn"));
    click(380, row_y);
    click(pgdn_x, row_y);
    expect_screen(expected_page(lines(20, 38), "For more PgDn"));
}

TEST_F(HelpViewer, EnterOrThePgDnKeyRightAfterOpeningPagesDown) {
    start_in_loop();
    for (const std::uint16_t k : {pc::key::enter, pc::key::page_down}) {
        SCOPED_TRACE(k == pc::key::enter ? "Enter" : "PgDn");
        open_help();
        key(k);
        expect_screen(expected_page(lines(20, 38), "For more PgDn"));
        expect_cursor_at(405, 322);
        click(cancel_x, row_y);
    }
}

// The cases build on each other, each starting where the last one left the cursor. A key moves 8
// pixels and is held to the strip: Up from 322 would give 314 and stops at 321, ten Lefts from 405
// would give 325 and stop at 327, and 31 Rights from 327 give 575, inside Cancel.
TEST_F(HelpViewer, ArrowKeysSteerInsideTheStripAndEnterActsWhereTheCursorIs) {
    struct steer_case {
        const char* name;
        std::uint16_t value;
        int times;
        int x, y;
    };
    const steer_case cases[] = {
        {"Up stops at row 321", pc::key::up, 1, 405, 321},
        {"Down", pc::key::down, 1, 405, 329},
        {"Down stops at row 334", pc::key::down, 1, 405, 334},
        {"Left stops at column 327", pc::key::left, 10, 327, 334},
        {"PgUp is no click", pc::key::page_up, 1, 327, 334},
        {"Right onto Cancel", pc::key::right, 31, 575, 334},
        {"Right stops at column 630", pc::key::right, 8, 630, 334},
    };
    start_in_loop();
    open_help();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int t = 0; t < c.times; ++t) key(c.value);
        expect_cursor_at(c.x, c.y);
        expect_screen(expected_page(lines(0, 19), "For more PgDn"));  // no key ended the wait
    }
    key(pc::key::enter);  // on Cancel
    expect_navigation_again();
    EXPECT_FALSE(session->ended());
}

TEST_F(HelpViewer, CancelHandsTheCursorBackToTheLoop) {
    start_in_loop();
    open_help();
    click(cancel_x, row_y);
    expect_navigation_again();
    EXPECT_STREQ(pictutor::outname, "TOP");
    open_help();  // and it opens again at its first page
    expect_screen(expected_page(lines(0, 19), "For more PgDn"));
}

// The viewer alone, called once the machine is ready as the program's start-up leaves it.
struct viewer_return {
    int visibility_on_entry = 99;
    pc::mouse_driver::state after{};
};
// At namespace scope because the entry function takes no arguments and so cannot reach the
// fixture. The test reads it only after finish().
viewer_return returned;

// Does the set-up the viewer relies on, without the navigation loop, so the state gethelp() leaves
// can be read before a caller changes it. The name must be in outname before the call, as
// gethelp() takes no argument, and mShow() comes before the first snapshot so that the viewer is
// entered with a visible cursor.
void start_and_run_the_viewer() {
    using namespace pictutor;
    reset_program_state();
    initGCurs();
    mReset();
    const far_address task = far_address_of(&handler);
    mInstTask(0x54, FP_SEG(task), FP_OFF(task));
    theEvents = far_pointer<EVENTREC>(MK_FP(_psp(), 0xC0));
    int d = EGA, m = EGAHI;
    initgraph(&d, &m, "");
    std::strcpy(outname, "TOP");
    mShow();
    returned.visibility_on_entry = bound_machine().mouse.snapshot().visibility;
    gethelp();
    returned.after = bound_machine().mouse.snapshot();
}

// The paging and the blank click before Cancel show that the counter ends one lower, 0 to -1,
// however many passes the viewer made.
TEST_F(HelpViewer, CancelReturnsWithTheCursorHiddenOnceMoreAndTheWindowLeftStanding) {
    returned = {};
    host::session_options options;
    options.lesson_folder = lesson.path();
    options.entry = start_and_run_the_viewer;
    session = std::make_unique<host::script_session>(options);
    // The viewer must be waiting for input before the first click is sent.
    ASSERT_TRUE(session->wait_idle());
    click(pgdn_x, row_y);
    click(380, row_y);
    click(cancel_x, row_y);
    ASSERT_EQ(finish(), 0);
    EXPECT_EQ(returned.visibility_on_entry, 0);
    EXPECT_EQ(returned.after.visibility, -1);
    EXPECT_EQ(returned.after.min_x, 327) << "the strip's ranges stay until the caller sets its own";
    EXPECT_EQ(returned.after.max_y, 334);
    EXPECT_EQ(pixel(325, 100), pictutor::middle) << "the frame is not erased";
    EXPECT_EQ(pixel(500, 100), pictutor::white);
}

// A lone CR, a lone LF and a CR LF pair each end one line, leading spaces are kept, and 1Ah ends
// the text even with more bytes behind it. That byte is a separate literal because the "af" of
// "after" would otherwise be read as more hex digits.
TEST_F(HelpViewer, LinesAreShownAsReadEmptyOnesBlank) {
    lesson.write("TOP.hlp", std::string("first\rsecond\n\nfourth\r\n\r\n   sixth") + "\x1A" + "after the end\r\n");
    start_in_loop();
    open_help();
    expect_screen(expected_page({"first", "second", "", "fourth", "", "   sixth"}, "No More"));
}

TEST_F(HelpViewer, ALongLineRunsOnToTheScreensEdge) {
    // Full blocks: 45 characters, the page area holds 38 (columns 330 to 633).
    lesson.write("TOP.hlp", std::string(45, '\xDB') + "\r\nshort\r\n");
    start_in_loop();
    open_help();
    for (int y = 31; y <= 38; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        for (int x = 330; x <= 633; ++x) ASSERT_EQ(pixel(x, y), pictutor::black) << "column " << x;
        // The 39th character would cross column 639 and is left out whole by the graphics
        // library: nothing but the screen's edge stops the line, and the frame keeps its colour.
        EXPECT_EQ(pixel(634, y), pictutor::white);
        EXPECT_EQ(pixel(635, y), pictutor::middle);
        for (int x = 636; x <= 639; ++x) EXPECT_EQ(pixel(x, y), pictutor::white) << "column " << x;
    }
    expect_screen(expected_page({std::string(45, '\xDB'), "short"}, "No More"));
}

// With 21 lines, PgDn shows 10 to 20, overlapping the first page. With 39 lines the second page
// ends exactly at the last line, 38, and so reads "No More". An empty file still opens, and paging
// leaves it blank.
TEST_F(HelpViewer, ShortTextsAndTheEmptyFile) {
    struct text_case {
        const char* name;
        int count;
        std::vector<std::string> first, down, up;
        const char *first_indicator, *up_indicator;
    };
    const text_case cases[] = {
        {"21 lines", 21, lines(0, 19), lines(10, 20), lines(0, 18), "No More", "For more PgDn"},
        {"39 lines", 39, lines(0, 19), lines(20, 38), lines(1, 19), "For more PgDn", "For more PgDn"},
        {"empty file", 0, {}, {}, {}, "No More", "No More"},
    };
    start_in_loop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        help_lines(c.count);
        open_help();
        expect_screen(expected_page(c.first, c.first_indicator));
        click(pgdn_x, row_y);
        expect_screen(expected_page(c.down, "No More"));
        click(pgup_x, row_y);
        expect_screen(expected_page(c.up, c.up_indicator));
        click(cancel_x, row_y);
    }
}

TEST_F(HelpViewer, OnlyTheFirstThreeHundredLinesAreKept) {
    help_lines(310);
    start_in_loop();
    open_help();
    for (int k = 0; k < 15; ++k) key(pc::key::page_down);
    expect_screen(expected_page(lines(286, 299), "No More"));
    key(pc::key::page_down);
    expect_screen(expected_page({}, "No More"));
    click(pgup_x, row_y);
    expect_screen(expected_page(lines(281, 299), "No More"));
}

// The file is removed before the start, yet the program reaches its loop: the help text is needed
// only once the viewer is opened.
TEST_F(HelpViewer, AMissingHelpFileEndsTheProgram) {
    std::filesystem::remove(lesson.path() / "TOP.hlp");
    start_in_loop();
    click(30, 10);
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(console().find("cant open file "), std::string::npos) << console();
    EXPECT_EQ(mouse().call_mask, 0) << "the driver was reset before the end";
}

}  // namespace
