// The graphics library: mode set-up, viewports and clipping, rectangles, text, bitmaps, palette, pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/bitmap_font.h"
#include "pc/console.h"
#include "pc/display.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "pc/stroke_font.h"

namespace {

// Drives pc::graphics against a real display, console and runtime and reads the results back,
// mostly as palette indices from page memory. The struct rig owns those pieces, and start() must
// run before drawing; GraphicsTest does this for its cases, while others build their own rig to
// test the state before initgraph or a missing adapter. Invalid arguments are reported through
// graphresult, which clears the error as it is read, so a second read gives 0. Drawing outside
// graphics mode ends in a program_exit exception instead. The last case runs a second thread that
// copies frames while the first one draws.
const char* const not_initialised_text = "BGI Error: Graphics not initialized (use 'initgraph')\n";

// An 8 x 8 font whose glyphs make placement visible: 'A' a full block, 'B' only its top-left
// and bottom-right pixels, everything else blank.
pc::bitmap_font test_font8() {
    // Glyph rows lie end to end, so row r of character c is at c * 8 + r. Bit 7 is the leftmost
    // pixel: 0x80 in row 0 sets the top-left corner and 0x01 in row 7 the bottom-right one.
    std::vector<std::uint8_t> rows(256 * 8, 0);
    for (int r = 0; r < 8; ++r) rows[static_cast<std::size_t>('A' * 8 + r)] = 0xFF;
    rows['B' * 8 + 0] = 0x80;
    rows['B' * 8 + 7] = 0x01;
    return pc::bitmap_font::from_rows(8, std::move(rows));
}

// The machine's own triplex font, however this build reads it (the browser's build has it packed).
const pc::stroke_font& system_triplex() {
    // Loaded at the first call and kept until the program ends, so the reference handed out stays
    // valid for every rig.
    static const pc::stroke_font font = pc::machine_fonts::load(pc::font_files{}).triplex;
    return font;
}

// The pieces of the machine the graphics library talks to.
struct rig {
    // With adapter false the library is told that no EGA adapter is present, and initgraph then
    // fails with -2.
    explicit rig(bool adapter = true) : gfx(screen, con, rt, font8, system_triplex(), adapter) {}

    // Members are built in the order declared here, whatever an initialiser list says: con needs
    // screen and console_font, and gfx needs screen, con, rt and font8, so gfx has to stay last.
    pc::display screen;
    pc::bitmap_font console_font = pc::bitmap_font::from_rows(14, std::vector<std::uint8_t>(256 * 14, 0));
    pc::console con{screen, console_font};
    pc::runtime rt;
    pc::bitmap_font font8 = test_font8();
    pc::graphics gfx;

    // Starts EGA high mode, or starts it again: tests with several passes call it to clear the
    // screen and reset colours and viewport. The ASSERT returns just from this helper, so a failed
    // start is recorded but the calling test goes on.
    void start() {
        int driver = pc::ega_driver, mode = pc::ega_hi_mode;
        gfx.initgraph(&driver, &mode, "C:TC");
        ASSERT_EQ(gfx.graphresult(), pc::gr_ok);
    }
    // Takes absolute screen coordinates and reads the page memory directly, so neither the
    // viewport nor the visual page affects it. There is no range check; x must be 0 to 639 and y 0
    // to 349.
    std::uint8_t at(int x, int y, int page = 0) const { return screen.page(page)[y * pc::screen_width + x]; }
    void fill_page(int page, std::uint8_t index) {
        std::fill(screen.page(page), screen.page(page) + pc::screen_width * pc::screen_height, index);
    }
    // Counts matching pixels on page 0, both corners included, so 10 to 30 spans 21 columns.
    int count(int left, int top, int right, int bottom, std::uint8_t index) const {
        int n = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) n += at(x, y) == index;
        return n;
    }
};

class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override { r.start(); }
    rig r;
    pc::graphics& gfx = r.gfx;
};

// ---- Mode set-up ----

TEST_F(GraphicsTest, InitgraphLeavesTheDocumentedStartState) {
    // Dirty everything first, then start again: initgraph must reset it all.
    r.fill_page(0, 9);
    r.fill_page(1, 9);
    gfx.setpalette(6, 33);
    gfx.setviewport(10, 10, 20, 20, 0);
    gfx.setcolor(3);
    gfx.setfillstyle(1, 4);
    gfx.settextstyle(1, 0, 4);
    gfx.setvisualpage(1);
    gfx.setactivepage(1);
    // Moves the text cursor to row 12 and leaves a letter there, so that the homed cursor and the
    // emptied text screen can be told from an untouched one.
    r.con.gotoxy(30, 12);
    r.con.write("x");

    // Runs initgraph again without a closegraph in between; palette entry 6, set to 33 above, must
    // read 20 again.
    r.start();
    EXPECT_EQ(r.screen.mode(), pc::video_mode::graphics);
    EXPECT_TRUE(gfx.in_graphics());
    EXPECT_EQ(r.screen.palette(), (pc::ega_palette{0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}));
    const auto vp = gfx.viewport();
    EXPECT_EQ(vp.left, 0);
    EXPECT_EQ(vp.top, 0);
    EXPECT_EQ(vp.right, 639);
    EXPECT_EQ(vp.bottom, 349);
    EXPECT_TRUE(vp.clip);
    EXPECT_EQ(gfx.getcolor(), 15);
    EXPECT_EQ(gfx.fill_color(), 15);
    EXPECT_EQ(gfx.font(), 0);
    EXPECT_EQ(gfx.char_size(), 1);
    EXPECT_EQ(gfx.textheight("H"), 8);
    EXPECT_EQ(r.screen.visual_page(), 0);
    EXPECT_EQ(gfx.getmaxx(), 639);
    EXPECT_EQ(gfx.getmaxy(), 349);
    EXPECT_EQ(r.count(0, 0, 639, 349, 0), 640 * 350) << "page 0 not cleared";
    EXPECT_EQ(std::count(r.screen.page(1), r.screen.page(1) + 640 * 350, 0), 640 * 350) << "page 1 not cleared";
    EXPECT_EQ(r.con.wherex(), 1);
    EXPECT_EQ(r.con.wherey(), 1);
    EXPECT_EQ(r.con.row_text(12).find('x'), std::string::npos);

    // Drawing goes to page 0 again and uses the default colours.
    gfx.bar(5, 5, 6, 6);
    EXPECT_EQ(r.at(5, 5, 0), 15);
    EXPECT_EQ(r.at(5, 5, 1), 0);
}

TEST(GraphicsInit, DriverModeAndAdapterCases) {
    struct row {
        const char* name;
        bool adapter;
        int driver, mode;
        int result, driver_after, mode_after;
    };
    // Driver 0 asks for detection, which ignores the mode passed in and yields driver 3, mode 1.
    // On failure the error code is also stored in the driver variable, while the mode keeps its
    // value: driver 3 with mode 5 comes back as -10 and 5.
    const row rows[] = {
        {"ega_hi", true, 3, 1, 0, 3, 1},
        {"detect", true, 0, 7, 0, 3, 1},
        {"other_driver", true, 9, 1, -2, -2, 1},
        {"cga_driver", true, 1, 1, -2, -2, 1},
        {"ega_lo_mode", true, 3, 0, -10, -10, 0},
        {"bad_mode", true, 3, 5, -10, -10, 5},
        {"no_adapter", false, 3, 1, -2, -2, 1},
        {"no_adapter_detect", false, 0, 0, -2, -2, 0},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        rig r(c.adapter);
        int driver = c.driver, mode = c.mode;
        r.gfx.initgraph(&driver, &mode, "");
        EXPECT_EQ(driver, c.driver_after);
        EXPECT_EQ(mode, c.mode_after);
        EXPECT_EQ(r.gfx.graphresult(), c.result);
        EXPECT_EQ(r.gfx.graphresult(), 0) << "graphresult must reset the error";
        const bool ok = c.result == 0;
        EXPECT_EQ(r.gfx.in_graphics(), ok);
        EXPECT_EQ(r.screen.mode(), ok ? pc::video_mode::graphics : pc::video_mode::text);
    }
}

TEST_F(GraphicsTest, ClosegraphReturnsToTextModeWithDefaults) {
    gfx.setpalette(2, 40);
    gfx.bar(0, 0, 9, 9);
    // Moves the cursor off its home position, so the return to 1,1 is visible.
    r.con.gotoxy(30, 12);
    gfx.closegraph();
    EXPECT_EQ(r.con.wherex(), 1) << "the mode set homes the text cursor";
    EXPECT_EQ(r.con.wherey(), 1);
    EXPECT_FALSE(gfx.in_graphics());
    EXPECT_EQ(r.screen.mode(), pc::video_mode::text);
    EXPECT_EQ(r.screen.palette(), pc::default_ega_palette);
    EXPECT_EQ(r.at(0, 0), 0);
    EXPECT_EQ(r.at(9, 9), 0);
}

// Every call that needs graphics mode, made without it, writes the library's message and ends
// the program with status 255 after the exit hooks ran.
TEST(GraphicsNotInitialised, DrawingCallsEndTheProgram) {
    const std::vector<std::pair<const char*, std::function<void(pc::graphics&)>>> calls = {
        {"bar", [](pc::graphics& g) { g.bar(0, 0, 5, 5); }},
        {"rectangle", [](pc::graphics& g) { g.rectangle(0, 0, 5, 5); }},
        {"setviewport", [](pc::graphics& g) { g.setviewport(0, 0, 5, 5, 1); }},
        {"clearviewport", [](pc::graphics& g) { g.clearviewport(); }},
        {"setcolor", [](pc::graphics& g) { g.setcolor(1); }},
        {"setfillstyle", [](pc::graphics& g) { g.setfillstyle(1, 1); }},
        {"settextstyle", [](pc::graphics& g) { g.settextstyle(0, 0, 1); }},
        {"outtextxy", [](pc::graphics& g) { g.outtextxy(0, 0, "A"); }},
        {"textheight", [](pc::graphics& g) { (void)g.textheight("H"); }},
        {"getmaxx", [](pc::graphics& g) { (void)g.getmaxx(); }},
        {"setvisualpage", [](pc::graphics& g) { g.setvisualpage(0); }},
        {"setpalette", [](pc::graphics& g) { g.setpalette(1, 1); }},
        {"putimage", [](pc::graphics& g) {
             // One zero pixel: four zero bytes for width - 1 and height - 1, then one byte for
             // each of the four planes.
             const std::uint8_t one[8] = {};
             g.putimage(0, 0, one, pc::copy_put);
         }},
    };
    // closegraph has to put the library back into the refusing state, so the calls run both in a
    // rig that was never started and in one that was closed.
    for (const bool after_close : {false, true}) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(name) + (after_close ? " after closegraph" : " never started"));
            rig r;
            if (after_close) {
                r.start();
                r.gfx.closegraph();
            }
            bool hook_ran = false;
            r.rt.atexit([&] { hook_ran = true; });
            const std::string before = r.con.transcript();
            try {
                // The call ends in an exception rather than ending the test process, so the hook
                // and the transcript can be examined afterwards.
                call(r.gfx);
                ADD_FAILURE() << "the program went on";
            } catch (const pc::program_exit& e) {
                EXPECT_EQ(e.status, 255);
            }
            EXPECT_TRUE(hook_ran);
            EXPECT_EQ(r.con.transcript().substr(before.size()), not_initialised_text);
        }
    }
}

TEST(GraphicsNotInitialised, QueriesThatNeedNoModeKeepRunning) {
    rig r;
    // 4 header bytes + 201 rows of 4 planes at 41 bytes + 2 trailing bytes = 32970.
    EXPECT_EQ(r.gfx.imagesize(0, 0, 320, 200), 32970u);
    EXPECT_EQ(r.gfx.graphresult(), 0);
    r.gfx.closegraph();
    EXPECT_EQ(r.con.transcript(), "");
    EXPECT_EQ(r.screen.mode(), pc::video_mode::text);
}

// ---- Viewport ----

TEST_F(GraphicsTest, InvalidViewportChangesNothing) {
    // Starts with clipping off, and the bad calls ask for it on, so a rejected call that changed
    // only the flag would show.
    gfx.setviewport(100, 50, 300, 200, 0);
    ASSERT_EQ(gfx.graphresult(), 0);
    struct row {
        const char* name;
        int l, t, r, b;
    };
    const row rows[] = {
        {"negative_left", -1, 50, 300, 200},   {"negative_top", 100, -1, 300, 200},
        {"right_beyond_639", 100, 50, 640, 200}, {"bottom_beyond_349", 100, 50, 300, 350},
        {"right_before_left", 300, 50, 299, 200}, {"bottom_before_top", 100, 200, 300, 199},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        gfx.setviewport(c.l, c.t, c.r, c.b, 1);
        const auto vp = gfx.viewport();
        EXPECT_EQ(vp.left, 100);
        EXPECT_EQ(vp.top, 50);
        EXPECT_EQ(vp.right, 300);
        EXPECT_EQ(vp.bottom, 200);
        EXPECT_FALSE(vp.clip);
        EXPECT_EQ(gfx.graphresult(), pc::gr_error);
    }
    // The edges themselves are allowed, a one-pixel viewport too.
    gfx.setviewport(0, 0, 639, 349, 1);
    EXPECT_EQ(gfx.viewport().right, 639);
    gfx.setviewport(7, 9, 7, 9, 1);
    EXPECT_EQ(gfx.viewport().left, 7);
    EXPECT_EQ(gfx.graphresult(), 0);
}

TEST_F(GraphicsTest, CoordinatesAreRelativeToTheViewport) {
    gfx.setviewport(100, 50, 200, 120, 1);
    EXPECT_EQ(gfx.getx(), 0);
    gfx.setfillstyle(1, 5);
    gfx.bar(0, 0, 2, 1);
    EXPECT_EQ(r.at(100, 50), 5);
    EXPECT_EQ(r.at(102, 51), 5);
    EXPECT_EQ(r.at(103, 51), 0);
    EXPECT_EQ(r.at(0, 0), 0);
    gfx.putpixel(10, 10, 6);
    EXPECT_EQ(r.at(110, 60), 6);
    EXPECT_EQ(gfx.getpixel(10, 10), 6);
}

TEST_F(GraphicsTest, ClearviewportBlanksOnlyTheViewport) {
    r.fill_page(0, 9);
    // Clipping is off here, so the cleared area follows the viewport's bounds and not the clip
    // flag; 10 to 30 and 20 to 40 give 21 pixels each way.
    gfx.setviewport(10, 20, 30, 40, 0);
    gfx.clearviewport();
    EXPECT_EQ(r.count(10, 20, 30, 40, 0), 21 * 21);
    EXPECT_EQ(r.at(9, 20), 9);
    EXPECT_EQ(r.at(31, 40), 9);
    EXPECT_EQ(r.at(10, 19), 9);
    EXPECT_EQ(r.at(30, 41), 9);
}

// Shapes reaching past the viewport (100,50)-(199,149): with clipping on the edge pixel is drawn
// and the one beyond is not; with clipping off only the screen cuts.
TEST_F(GraphicsTest, ClippingAtTheViewportEdge) {
    // A 120 x 120 bitmap of colour 11 (intensity, green and blue planes all ones).
    std::vector<std::uint8_t> picture = {119, 0, 119, 0};
    // A row is four planes of 120 / 8 = 15 bytes, in the order intensity, red, green, blue. With
    // red at 0 the bits read 1011, which is 11.
    for (int y = 0; y < 120; ++y) {
        for (const int plane : {0xFF, 0x00, 0xFF, 0xFF}) picture.insert(picture.end(), 15, static_cast<std::uint8_t>(plane));
    }
    picture.insert(picture.end(), {0, 0});

    struct probe {
        int x, y;  // screen pixel
        std::uint8_t clip_on, clip_off;
    };
    struct row {
        const char* name;
        std::function<void(pc::graphics&)> draw;
        std::vector<probe> probes;
    };
    // The viewport covers relative 0 to 99, so the putpixel row writes at 99, the last pixel
    // inside, and at 100 and -1, just outside. Probes with 0 in both columns lie off the shape
    // itself, which catches drawing too much.
    const row rows[] = {
        {"bar",  // relative (-5,-5)-(104,104): screen (95,45)-(204,154)
         [](pc::graphics& g) { g.setfillstyle(1, 12); g.bar(-5, -5, 104, 104); },
         {{100, 50, 12, 12}, {99, 49, 0, 12}, {199, 149, 12, 12}, {200, 150, 0, 12}, {199, 150, 0, 12},
          {200, 149, 0, 12}, {95, 45, 0, 12}, {204, 154, 0, 12}, {205, 155, 0, 0}}},
        {"rectangle",  // relative (0,0)-(100,100): screen (100,50)-(200,150)
         [](pc::graphics& g) { g.setcolor(13); g.rectangle(0, 0, 100, 100); },
         {{100, 50, 13, 13}, {199, 50, 13, 13}, {200, 50, 0, 13}, {100, 149, 13, 13}, {100, 150, 0, 13},
          {200, 150, 0, 13}, {150, 100, 0, 0}}},
        {"line",  // relative (-3,50)-(103,50): screen (97,100)-(203,100)
         [](pc::graphics& g) { g.setcolor(14); g.line(-3, 50, 103, 50); },
         {{100, 100, 14, 14}, {99, 100, 0, 14}, {199, 100, 14, 14}, {200, 100, 0, 14}, {204, 100, 0, 0}}},
        {"putpixel",
         [](pc::graphics& g) { g.putpixel(99, 99, 6); g.putpixel(100, 100, 6); g.putpixel(0, 0, 6); g.putpixel(-1, -1, 6); },
         {{199, 149, 6, 6}, {200, 150, 0, 6}, {100, 50, 6, 6}, {99, 49, 0, 6}}},
        {"putimage",  // relative (-10,-10), 120 x 120: screen (90,40)-(209,159)
         [&](pc::graphics& g) { g.putimage(-10, -10, picture.data(), pc::copy_put); },
         {{100, 50, 11, 11}, {99, 49, 0, 11}, {100, 49, 0, 11}, {99, 50, 0, 11}, {199, 149, 11, 11},
          {200, 150, 0, 11}, {90, 40, 0, 11}, {209, 159, 0, 11}, {210, 160, 0, 0}}},
    };
    for (const row& c : rows) {
        for (const int clip : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (clip ? " clip on" : " clip off"));
            // Clears what the previous pass drew; otherwise a pixel left from it would pass for
            // this one's.
            r.start();
            gfx.setviewport(100, 50, 199, 149, clip);
            c.draw(gfx);
            for (const probe& p : c.probes) {
                EXPECT_EQ(r.at(p.x, p.y), clip ? p.clip_on : p.clip_off) << "at " << p.x << "," << p.y;
            }
        }
    }
}

TEST_F(GraphicsTest, RectangleOutlineJustInsideTheClipEdgeIsDrawnWhole) {
    gfx.setviewport(100, 50, 199, 149, 1);
    gfx.setcolor(13);
    gfx.rectangle(0, 0, 99, 99);
    EXPECT_EQ(r.at(100, 50), 13);
    EXPECT_EQ(r.at(199, 149), 13);
    EXPECT_EQ(r.at(199, 50), 13);
    EXPECT_EQ(r.at(150, 149), 13);
    EXPECT_EQ(r.at(101, 51), 0);
}

TEST_F(GraphicsTest, BarAndRectangleIncludeBothCornersEitherWayRound) {
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped corners" : "ordered corners");
        r.start();
        gfx.setcolor(4);
        gfx.setfillstyle(1, 9);
        if (swapped) {
            gfx.bar(30, 20, 10, 10);
            gfx.rectangle(80, 70, 50, 40);
        } else {
            gfx.bar(10, 10, 30, 20);
            gfx.rectangle(50, 40, 80, 70);
        }
        EXPECT_EQ(r.count(10, 10, 30, 20, 9), 21 * 11) << "bar in the fill colour, no outline";
        EXPECT_EQ(r.at(9, 10), 0);
        EXPECT_EQ(r.at(31, 20), 0);
        EXPECT_EQ(r.at(30, 21), 0);
        EXPECT_EQ(r.at(10, 9), 0);

        EXPECT_EQ(r.count(50, 40, 80, 40, 4), 31);  // top edge
        EXPECT_EQ(r.count(50, 70, 80, 70, 4), 31);  // bottom edge
        EXPECT_EQ(r.count(50, 40, 50, 70, 4), 31);  // left edge
        EXPECT_EQ(r.count(80, 40, 80, 70, 4), 31);  // right edge
        EXPECT_EQ(r.count(51, 41, 79, 69, 0), 29 * 29) << "inside stays untouched";
        EXPECT_EQ(r.at(81, 70), 0);
        EXPECT_EQ(r.at(80, 71), 0);
    }
}

TEST_F(GraphicsTest, EdgesBeyondTheScreenAreClipped) {
    gfx.setviewport(0, 0, 639, 349, 0);
    gfx.setfillstyle(1, 2);
    gfx.bar(320, 150, 640, 200);
    gfx.setcolor(3);
    // Column 640 and row 350 each lie one pixel past the screen, so the right and bottom edges
    // vanish while the top and left ones remain.
    gfx.rectangle(0, 200, 640, 350);
    EXPECT_EQ(r.at(639, 150), 2);
    EXPECT_EQ(r.at(639, 200), 3);
    EXPECT_EQ(r.at(5, 349), 0) << "bottom edge at 350 lies off the screen";
    EXPECT_EQ(r.at(0, 349), 3) << "left edge runs down to the screen's last row";
    EXPECT_EQ(r.at(638, 348), 0) << "right edge at 640 lies off the screen";
    // Coordinates far outside the screen, and beyond 16 bits, are cut to it rather than wrapping;
    // the fill colour is still 2.
    gfx.bar(-100000, -100000, 100000, 100000);
    EXPECT_EQ(r.count(0, 0, 639, 349, 2), 640 * 350);
}

TEST_F(GraphicsTest, LineIncludesBothEndPoints) {
    gfx.setcolor(7);
    gfx.line(15, 10, 5, 5);
    EXPECT_EQ(r.at(5, 5), 7);
    EXPECT_EQ(r.at(15, 10), 7);
    // x spans 10 steps and y 5, so there are 11 columns with one pixel apiece; a gap or a doubled
    // pixel would change the count.
    EXPECT_EQ(r.count(0, 0, 20, 20, 7), 11);  // one pixel per column of the major axis
    gfx.line(30, 0, 30, 9);
    EXPECT_EQ(r.count(30, 0, 30, 20, 7), 10);
}

TEST_F(GraphicsTest, EachOperationSignalsOneChange) {
    // The display's generation counter rises by one per call, not per edge or character: the four
    // sides count as one change, and so do the two letters below.
    const auto before = r.screen.generation();
    gfx.rectangle(1, 1, 5, 5);
    EXPECT_EQ(r.screen.generation(), before + 1);
    gfx.outtextxy(0, 0, "AB");
    EXPECT_EQ(r.screen.generation(), before + 2);
}

// ---- Text ----

TEST_F(GraphicsTest, BitmapTextIsPlacedByItsTopLeftCorner) {
    gfx.setcolor(14);
    gfx.outtextxy(10, 20, "B");
    EXPECT_EQ(r.at(10, 20), 14);
    EXPECT_EQ(r.at(17, 27), 14);
    EXPECT_EQ(r.count(0, 0, 40, 40, 14), 2);
    gfx.outtextxy(100, 20, "AB");
    EXPECT_EQ(r.count(100, 20, 107, 27, 14), 64);
    EXPECT_EQ(r.at(108, 20), 14) << "second cell starts 8 to the right";
    EXPECT_EQ(r.at(115, 27), 14);
    EXPECT_EQ(gfx.textwidth("AB"), 16);
}

TEST_F(GraphicsTest, BitmapTextSizeTwoDrawsTwoByTwoBlocks) {
    gfx.setcolor(14);
    gfx.settextstyle(0, 0, 2);
    EXPECT_EQ(gfx.textheight("H"), 16);
    EXPECT_EQ(gfx.textwidth("AB"), 32);
    gfx.outtextxy(10, 20, "BB");
    EXPECT_EQ(r.count(10, 20, 11, 21, 14), 4) << "top-left font pixel";
    // Font pixel 7,7 starts at 10 + 14 = 24 and 20 + 14 = 34 and covers two pixels each way.
    EXPECT_EQ(r.count(24, 34, 25, 35, 14), 4) << "bottom-right font pixel";
    EXPECT_EQ(r.count(10, 20, 25, 35, 14), 8);
    EXPECT_EQ(r.count(26, 20, 27, 21, 14), 4) << "second glyph 16 to the right";
    EXPECT_EQ(r.at(12, 20), 0);
}

TEST_F(GraphicsTest, TextHeightIsEightTimesTheSize) {
    for (int size = 1; size <= 10; ++size) {
        gfx.settextstyle(0, 0, size);
        EXPECT_EQ(gfx.textheight("H"), 8 * size) << "size " << size;
    }
    gfx.settextstyle(0, 0, 0);
    EXPECT_EQ(gfx.textheight("H"), 8);
    // An unknown font number is reported, and the library falls back to font 0 at size 1; the
    // requested size 3 is not taken over.
    gfx.settextstyle(7, 0, 3);
    EXPECT_EQ(gfx.graphresult(), pc::gr_invalid_font_num);
    EXPECT_EQ(gfx.font(), 0);
    EXPECT_EQ(gfx.char_size(), 1);
}

// Viewport (100,100)-(139,139): an 8 x 8 cell fits at relative x 0 to 32.
TEST_F(GraphicsTest, CharacterNotWhollyInsideTheClipIsLeftOut) {
    struct row {
        const char* name;
        int clip;
        int x, y;
        const char* text;
        int drawn_cells;  // 'A' cells found, counted from the first
        int first_abs_x;  // where the first drawn cell starts
    };
    // Cells are accepted or dropped whole. At x 20 the cells cover 20-27, 28-35 and 36-43; the
    // third passes 39 and is dropped. At x -4 the first cell is dropped but still advances the
    // position, so the second starts at 4, screen column 104.
    const row rows[] = {
        {"fits_at_right_edge", 1, 32, 0, "A", 1, 132},
        {"one_past_right_edge", 1, 33, 0, "A", 0, 0},
        {"fits_at_bottom_edge", 1, 0, 32, "A", 1, 100},
        {"one_past_bottom_edge", 1, 0, 33, "A", 0, 0},
        {"third_cell_sticks_out", 1, 20, 0, "AAA", 2, 120},
        {"first_cell_left_of_viewport", 1, -4, 0, "AA", 1, 104},
        {"one_left_of_viewport", 1, -1, 0, "A", 0, 0},
        {"one_above_viewport", 1, 0, -1, "A", 0, 0},
        {"clip_off_draws_it_whole", 0, 35, 0, "A", 1, 135},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        r.start();
        gfx.setviewport(100, 100, 139, 139, c.clip);
        gfx.setcolor(10);
        gfx.outtextxy(c.x, c.y, c.text);
        // A full-screen count first, then the same count within the expected cells; equal numbers
        // mean nothing was drawn elsewhere.
        EXPECT_EQ(r.count(0, 0, 639, 349, 10), 64 * c.drawn_cells);
        if (c.drawn_cells > 0) {
            EXPECT_EQ(r.count(c.first_abs_x, 100 + c.y, c.first_abs_x + 8 * c.drawn_cells - 1, 107 + c.y, 10),
                      64 * c.drawn_cells);
        }
    }
}

TEST_F(GraphicsTest, BitmapTextWithClippingOffIsCutAtTheScreenEdge) {
    gfx.setviewport(0, 0, 639, 349, 0);
    gfx.setcolor(10);
    gfx.outtextxy(636, 346, "A");
    // With clipping off the letter is cut instead of dropped: columns 636 to 639 and rows 346 to
    // 349 remain, 4 * 4 pixels.
    EXPECT_EQ(r.count(630, 340, 639, 349, 10), 16);
    EXPECT_EQ(r.at(636, 346), 10);
    EXPECT_EQ(r.at(639, 349), 10);
}

TEST_F(GraphicsTest, TriplexHeightsAtSizesOneAndTwo) {
    gfx.settextstyle(1, 0, 1);
    EXPECT_EQ(gfx.textheight("H"), 18);
    gfx.settextstyle(1, 0, 2);
    EXPECT_EQ(gfx.textheight("H"), 20);
    gfx.settextstyle(1, 0, 40);
    EXPECT_EQ(gfx.textheight("H"), 124);
}

TEST_F(GraphicsTest, TriplexTextStaysInsideItsCell) {
    for (const int size : {1, 2, 4}) {
        SCOPED_TRACE("size " + std::to_string(size));
        r.start();
        gfx.settextstyle(1, 0, size);
        gfx.setcolor(12);
        const int x = 100, y = 100;
        const int w = gfx.textwidth("HELLO");
        const int h = gfx.textheight("HELLO");
        gfx.outtextxy(x, y, "HELLO");
        // The last column and row of the cell are x + w - 1 and y + h - 1, so a stroke touching x
        // + w would count as outside.
        const int inside = r.count(x, y, x + w - 1, y + h - 1, 12);
        EXPECT_GT(inside, 5 * h) << "five capitals draw at least one cell height each";
        EXPECT_EQ(r.count(0, 0, 639, 349, 12), inside) << "nothing outside the cell";
        EXPECT_GT(r.count(x, y, x + w - 1, y, 12), 0) << "the cap line is the top row";
        EXPECT_EQ(r.count(0, y - 1, 639, y - 1, 12), 0);
    }
}

TEST_F(GraphicsTest, TriplexWidthSumsScaledAdvances) {
    gfx.settextstyle(1, 0, 4);  // 31/28 pixel per font unit
    const auto& f = system_triplex();
    // Rounds one glyph's width to the nearest pixel; an advance of 24 gives 26.57 and so 27.
    auto scaled = [](int units) { return static_cast<int>(units * 31.0 / 28.0 + 0.5); };
    EXPECT_EQ(gfx.textwidth("H"), scaled(f.glyph('H').advance));
    // Glyphs are rounded one at a time and then added, which can differ from rounding the sum:
    // three widths of 24 make 81, while 72 units scaled together give 79.7, or 80.
    EXPECT_EQ(gfx.textwidth("HIH"), 2 * scaled(f.glyph('H').advance) + scaled(f.glyph('I').advance));
    EXPECT_EQ(gfx.textwidth("H\xC8"), gfx.textwidth("H")) << "a glyph the font lacks advances nothing";
    gfx.setcolor(5);
    gfx.outtextxy(10, 10, "\xC8\xC9");
    EXPECT_EQ(r.count(0, 0, 639, 349, 5), 0);
}

// A font of our own: '!' is one stroke from the cap line (y 21) to the baseline at x 4, with an
// advance of 8 units; '"' is the same stroke one unit below the baseline (fonts_test reads the
// same glyphs from a font file).
class StrokeGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Value initialisation leaves the other entries with no advance and no strokes, so they
        // behave as missing glyphs.
        std::array<pc::stroke_glyph, 256> glyphs{};
        glyphs[' '].advance = 16;
        glyphs['!'] = {8, {{{4, 21}, {4, 0}}}};
        glyphs['"'] = {8, {{{4, 20}, {4, -1}}}};
        font_ = pc::stroke_font::from_glyphs(std::move(glyphs));
    }
    pc::stroke_font font_;
};

TEST_F(StrokeGeometryTest, StrokeMapsCapLineToTopAndScalesByCellOverSpan) {
    pc::display screen;
    const auto console_font = pc::bitmap_font::from_rows(14, std::vector<std::uint8_t>(256 * 14, 0));
    pc::console con(screen, console_font);
    pc::runtime rt;
    const auto font8 = test_font8();
    // Built by hand because rig is tied to the system triplex font. As in rig, the objects passed
    // in have to be constructed first.
    pc::graphics gfx(screen, con, rt, font8, font_);
    int d = 3, m = 1;
    gfx.initgraph(&d, &m, "");
    gfx.settextstyle(1, 0, 4);  // 31 pixels for 28 units
    gfx.setcolor(9);
    // The middle character is missing from the font and must neither draw nor move the position.
    gfx.outtextxy(50, 40, "!\xC8!");
    auto at = [&](int x, int y) { return screen.page(0)[y * 640 + x]; };
    // x 4 -> 4.43 -> 4; y 21 -> row 0; y 0 -> 21 * 31/28 = 23.25 -> row 23.
    EXPECT_EQ(at(54, 40), 9);
    EXPECT_EQ(at(54, 63), 9);
    EXPECT_EQ(at(54, 39), 0);
    EXPECT_EQ(at(54, 64), 0);
    EXPECT_EQ(at(53, 50), 0);
    EXPECT_EQ(at(55, 50), 0);
    // Advance 8 units -> 8.86 -> 9 pixels; the missing glyph between adds nothing.
    EXPECT_EQ(at(63, 50), 9);
    EXPECT_EQ(gfx.textwidth("!\xC8!"), 18);
    // Size 1: 18.6 / 28 pixels per unit, 18 rows of cell.
    gfx.settextstyle(1, 0, 1);
    EXPECT_EQ(gfx.textheight("!"), 18);
    gfx.setcolor(3);
    gfx.outtextxy(200, 40, "\"");
    // y 20 -> 0.66 -> row 1; y -1 -> 22 * 0.664 = 14.6 -> row 15; x 4 -> 2.66 -> 3.
    EXPECT_EQ(at(203, 40), 0);
    // Starting at 200,40, the rounded offsets 3, 1 and 15 put the stroke in column 203 from row 41
    // to row 55.
    EXPECT_EQ(at(203, 41), 3);
    EXPECT_EQ(at(203, 55), 3);
    EXPECT_EQ(at(203, 56), 0);
}

// ---- Bitmaps ----

TEST(GraphicsImageSize, MatchesTheDriverLayout) {
    rig r;  // no graphics mode needed
    struct row {
        const char* name;
        int l, t, rr, b;
        unsigned size;
    };
    // The size is 4 header bytes, rows * 4 planes * bytes per plane row, and 2 trailing bytes,
    // with the width rounded up to whole bytes: 9 pixels take 2 bytes, so 4 + 8 + 2 = 14. With
    // 16382 rows of 4 bytes the total is 65534; one row more would make 65538 and is reported as
    // 0xFFFF.
    const row rows[] = {
        {"picture_area", 0, 0, 320, 200, 32970},
        {"picture_swapped", 320, 200, 0, 0, 32970},
        {"one_pixel", 5, 5, 5, 5, 10},
        {"eight_wide", 0, 0, 7, 0, 10},
        {"nine_wide", 0, 0, 8, 0, 14},
        {"largest_below_cap", 0, 0, 7, 16381, 65534},
        {"just_over_cap", 0, 0, 7, 16382, 0xFFFF},
        {"whole_screen", 0, 0, 639, 349, 0xFFFF},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.gfx.imagesize(c.l, c.t, c.rr, c.b), c.size);
    }
}

// A 10 x 2 bitmap whose four planes all differ. Row 0 holds the indices
// 8 4 2 1 0 15 9 6 3 12, row 1 holds 5 nine times and then 10. The low six bits of every
// second plane byte lie beyond the width and are set, to show that they are ignored.
const std::vector<std::uint8_t> ten_by_two = {
    9, 0, 1, 0,                  // width - 1, height - 1
    0x86, 0x40 | 0x3F,           // row 0 intensity
    0x45, 0x40 | 0x3F,           // row 0 red
    0x25, 0x80 | 0x3F,           // row 0 green
    0x16, 0x80 | 0x3F,           // row 0 blue
    0x00, 0x40 | 0x3F,           // row 1 intensity
    0xFF, 0x80 | 0x3F,           // row 1 red
    0x00, 0x40 | 0x3F,           // row 1 green
    0xFF, 0x80 | 0x3F,           // row 1 blue
    0, 0,                        // trailing word
};
// The decoded form. Bits are taken from the top, and intensity weighs 8, red 4, green 2, blue 1:
// column 0 of row 0 has its bit set only in 0x86, the intensity byte, giving 8. Column 9 uses bit
// 6 of the second bytes, set for intensity and red, giving 12.
const std::array<std::array<std::uint8_t, 10>, 2> ten_by_two_indices = {{
    {8, 4, 2, 1, 0, 15, 9, 6, 3, 12},
    {5, 5, 5, 5, 5, 5, 5, 5, 5, 10},
}};

TEST_F(GraphicsTest, PutimageDecodesThePlanesInDriverOrder) {
    // Index 7 occurs nowhere in the bitmap, so a stray or missing pixel stands out against it.
    r.fill_page(0, 7);
    gfx.putimage(100, 50, ten_by_two.data(), pc::copy_put);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(r.at(100 + x, 50 + y), ten_by_two_indices[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                << "pixel " << x << "," << y;
    EXPECT_EQ(r.at(110, 50), 7) << "padding bits drawn";
    EXPECT_EQ(r.at(99, 50), 7);
    EXPECT_EQ(r.at(100, 52), 7);
    EXPECT_EQ(r.at(100, 49), 7);
}

TEST_F(GraphicsTest, PutimageCutAtTheLeftScreenEdge) {
    struct row {
        const char* name;
        int x;
    };
    // At -3 screen column 0 shows bitmap column 3, which starts inside a plane byte. At -9 just
    // column 9 is left, which comes from the second byte of each plane.
    for (const row c : {row{"three_off", -3}, row{"nine_off_second_byte", -9}, row{"one_off", -1}}) {
        SCOPED_TRACE(c.name);
        r.start();
        gfx.putimage(c.x, 50, ten_by_two.data(), pc::copy_put);
        for (int x = 0; x < 10 + c.x; ++x) {
            EXPECT_EQ(r.at(x, 50), ten_by_two_indices[0][static_cast<std::size_t>(x - c.x)]) << "x " << x;
            EXPECT_EQ(r.at(x, 51), ten_by_two_indices[1][static_cast<std::size_t>(x - c.x)]) << "x " << x;
        }
        EXPECT_EQ(r.at(10 + c.x, 50), 0);
    }
}

TEST_F(GraphicsTest, GetimageWritesTheSameLayoutBack) {
    gfx.putimage(20, 30, ten_by_two.data(), pc::copy_put);
    const unsigned size = gfx.imagesize(20, 30, 29, 31);
    ASSERT_EQ(size, ten_by_two.size());
    std::vector<std::uint8_t> got(size + 4, 0xEE);  // guard bytes after the bitmap
    gfx.getimage(20, 30, 29, 31, got.data());
    std::vector<std::uint8_t> expected = ten_by_two;
    // Offsets 5, 7 and so on to 19 are the second bytes of the eight plane rows; 0xC0 keeps the
    // two bits for columns 8 and 9.
    for (std::size_t i = 5; i < 4 + 16; i += 2) expected[i] &= 0xC0;  // padding reads back as 0
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(size)), expected);
    EXPECT_EQ(got[size], 0xEE) << "wrote past imagesize";
    EXPECT_EQ(got[size + 3], 0xEE);
}

TEST_F(GraphicsTest, GetimagePutimageRoundTripAcrossAPicture) {
    // Every colour at every bit position: index (3x + 5y) & 15 over a 21 x 6 block.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 21; ++x) gfx.putpixel(40 + x, 60 + y, (3 * x + 5 * y) & 15);
    // 21 pixels need 3 bytes per plane, so the size is 4 + 6 * 12 + 2 = 78, and the last byte of a
    // plane row is only partly used.
    const unsigned size = gfx.imagesize(40, 60, 60, 65);
    std::vector<std::uint8_t> bitmap(size, 0xEE);
    gfx.getimage(40, 60, 60, 65, bitmap.data());
    EXPECT_EQ(bitmap[0] | bitmap[1] << 8, 20);
    EXPECT_EQ(bitmap[2] | bitmap[3] << 8, 5);
    // The trailing word is written as 0 over the 0xEE fill, not left as it was.
    EXPECT_EQ(bitmap[size - 2], 0);
    EXPECT_EQ(bitmap[size - 1], 0);
    gfx.putimage(300, 200, bitmap.data(), pc::copy_put);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 21; ++x) ASSERT_EQ(r.at(300 + x, 200 + y), (3 * x + 5 * y) & 15) << x << "," << y;
    EXPECT_EQ(r.at(321, 200), 0);
}

TEST_F(GraphicsTest, GetimageAtTheScreenCornerReadsOffScreenPixelsAsZero) {
    r.fill_page(0, 9);
    std::vector<std::uint8_t> bitmap(gfx.imagesize(636, 348, 641, 350));
    gfx.getimage(636, 348, 641, 350, bitmap.data());  // 6 x 3, of which 4 x 2 on the screen
    gfx.setfillstyle(1, 0);
    // Clears the target area, so the 9s checked below can come only from the bitmap.
    gfx.bar(0, 0, 20, 20);
    gfx.putimage(10, 10, bitmap.data(), pc::copy_put);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(r.at(10 + x, 10 + y), x < 4 && y < 2 ? 9 : 0) << x << "," << y;
}

TEST_F(GraphicsTest, GetimageRefusesABlockTooBigForItsSize) {
    // imagesize caps this block at 0xFFFF, so a caller could not learn its true length; the
    // untouched first byte shows that getimage refused before writing there.
    std::vector<std::uint8_t> buffer(16, 0xEE);
    gfx.getimage(0, 0, 639, 349, buffer.data());
    EXPECT_EQ(gfx.graphresult(), pc::gr_error);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(GraphicsTest, PutimageOperations) {
    // Screen pixel 12 (1100) under a one-pixel bitmap of 10 (1010: intensity and green).
    const std::uint8_t ten[] = {0, 0, 0, 0, 0x80, 0x00, 0x80, 0x00, 0, 0};
    struct row {
        const char* name;
        int op;
        std::uint8_t result;
    };
    // In bits, screen 1100 with bitmap 1010: xor gives 0110, or 1110, and 1000. The not operation
    // stores the inverted bitmap, 0101, without regard to the screen.
    const row rows[] = {
        {"copy", pc::copy_put, 10}, {"xor", pc::xor_put, 6}, {"or", pc::or_put, 14},
        {"and", pc::and_put, 8},    {"not", pc::not_put, 5},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        r.fill_page(0, 12);
        gfx.putimage(3, 4, ten, c.op);
        EXPECT_EQ(r.at(3, 4), c.result);
        EXPECT_EQ(r.at(4, 4), 12);
    }
    r.fill_page(0, 12);
    // 5 is none of the five operations above, and the pixel must stay as it was.
    gfx.putimage(3, 4, ten, 5);
    EXPECT_EQ(gfx.graphresult(), pc::gr_error);
    EXPECT_EQ(r.at(3, 4), 12);
}

TEST_F(GraphicsTest, PutimageRefusesBitmapsItCannotHaveBeenGiven) {
    // Header claims 321 x 201 but only 100 bytes are there.
    std::vector<std::uint8_t> short_picture(100, 0xFF);
    // Width - 1 is 64 + 1 * 256 = 320 and height - 1 is 200, so the planes alone would take 201 *
    // 4 * 41 = 32964 bytes.
    short_picture[0] = 64;
    short_picture[1] = 1;
    short_picture[2] = 200;
    short_picture[3] = 0;
    gfx.putimage(0, 0, short_picture.data(), short_picture.size(), pc::copy_put);
    EXPECT_EQ(gfx.graphresult(), pc::gr_error);
    EXPECT_EQ(r.count(0, 0, 639, 349, 0), 640 * 350);

    // A header beyond one segment is refused before any pixel data is read (ASan watches).
    const std::vector<std::uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    gfx.putimage(0, 0, huge.data(), pc::copy_put);
    EXPECT_EQ(gfx.graphresult(), pc::gr_error);

    // With the byte count right the sized form draws like the plain one.
    gfx.putimage(0, 0, ten_by_two.data(), ten_by_two.size() - 2, pc::copy_put);
    // 20 bytes, header and planes, are enough: the trailing word is not required.
    EXPECT_EQ(gfx.graphresult(), 0);
    EXPECT_EQ(r.at(5, 0), 15);
}

// ---- Palette and pages ----

TEST_F(GraphicsTest, SetpaletteTakesTheLowSixBits) {
    const auto before = r.screen.generation();
    gfx.setpalette(3, 100);  // 100 & 63 = 36
    EXPECT_GT(r.screen.generation(), before) << "palette changes must reach the screen at once";
    gfx.setpalette(15, 0);
    pc::ega_palette expected = pc::default_ega_palette;
    expected[3] = 36;
    expected[15] = 0;
    EXPECT_EQ(r.screen.palette(), expected);
    // The palette has entries 0 to 15; an index on either side is refused and the palette stays as
    // it was.
    for (const int bad : {-1, 16}) {
        gfx.setpalette(bad, 5);
        EXPECT_EQ(gfx.graphresult(), pc::gr_error) << bad;
    }
    EXPECT_EQ(r.screen.palette(), expected);
}

TEST_F(GraphicsTest, DrawingGoesToTheActivePageTheVisualOneIsShown) {
    gfx.setactivepage(1);
    gfx.setfillstyle(1, 6);
    gfx.bar(0, 0, 3, 3);
    EXPECT_EQ(r.at(0, 0, 1), 6);
    EXPECT_EQ(r.at(0, 0, 0), 0);
    // pixel reads the page being shown, while at with a page number reads that page's memory.
    EXPECT_EQ(r.screen.pixel(0, 0), 0) << "page 0 is still shown";
    EXPECT_EQ(gfx.getpixel(0, 0), 6) << "getpixel reads the active page";
    gfx.setvisualpage(1);
    EXPECT_EQ(r.screen.visual_page(), 1);
    EXPECT_EQ(r.screen.pixel(0, 0), 6);
    gfx.setactivepage(0);
    gfx.setfillstyle(1, 2);
    gfx.bar(0, 0, 3, 3);
    EXPECT_EQ(r.screen.pixel(0, 0), 6);
    EXPECT_EQ(r.at(0, 0, 0), 2);
    // Pages 0 and 1 are the ones in use; a request for page 2 is refused and leaves page 1 on
    // show.
    gfx.setvisualpage(2);
    EXPECT_EQ(gfx.graphresult(), pc::gr_error);
    EXPECT_EQ(r.screen.visual_page(), 1);
}

// ---- Threads ----

// The host copies frames while the program draws: each drawing operation is whole in every copy.
TEST_F(GraphicsTest, HostFrameCopiesSeeWholeOperations) {
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, frames{0};
    std::thread host([&] {
        auto f = std::make_unique<pc::frame>();
        while (!done.load()) {
            r.screen.copy_frame(*f);
            // Bars cover the whole screen in one colour, so a whole frame has 640 * 350 equal
            // pixels; a copy taken halfway through a bar would mix two indices. The cleared start
            // screen passes as well.
            const std::uint8_t first = f->pixels[0];
            if (std::count(f->pixels.begin(), f->pixels.end(), first) != 640 * 350) ++mixed;
            ++frames;
        }
    });
    // Goes on past 200 passes until the host has copied at least 5 frames, so a slow thread start
    // cannot leave the check empty.
    for (int i = 0; i < 200 || frames.load() < 5; ++i) {
        gfx.setfillstyle(1, i % 2 ? 3 : 5);
        gfx.bar(0, 0, 639, 349);
        gfx.setpalette(1, i & 63);
    }
    // Must come before join, or the host loop would not end. Nothing between starting the thread
    // and joining it may return early, as destroying a joinable std::thread terminates the
    // program.
    done = true;
    host.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
