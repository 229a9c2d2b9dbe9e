// The window's letterbox and the mapping of window positions to screen pixels and back.
#include "host/common/window_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::letterbox;
using host::pixel_rect;
using host::size2d;
using host::window_mapping;

// Tables of worked sizes and positions pin down the geometry between a window and a 640 x 350
// screen shown inside a centred 4:3 rectangle. The letterbox cases fix where that rectangle lies,
// and the later cases rely on it: a window_mapping built from a window size and a drawable size
// turns window positions into screen pixels, to_window goes the other way, and the last test
// chains the two and expects the starting pixel back. The tests share no state, so they can run in
// any order.
TEST(Letterbox, IsTheLargestCentredFourByThreeRectangle) {
    struct row {
        const char* name;
        size2d drawable;
        pixel_rect expected;
    };
    // The expected rectangle is x, y, width, height. The fitted side is rounded to nearest, but an
    // odd leftover puts the smaller half first: 1001 x 1000 gives 1001 * 3 / 4 = 750.75, so 751
    // rows, and the remaining 249 leave 124 above and 125 below. A drawable of zero size must give
    // an empty rectangle, not a division by zero.
    const std::vector<row> rows = {
        {"exactly 4:3", {1280, 960}, {0, 0, 1280, 960}},
        {"wider: bars left and right", {1600, 960}, {160, 0, 1280, 960}},
        {"taller: bars above and below", {1280, 1200}, {0, 120, 1280, 960}},
        {"wide full screen", {1920, 1080}, {240, 0, 1440, 1080}},
        {"odd width rounds to nearest", {1001, 700}, {34, 0, 933, 700}},
        {"odd height rounds to nearest", {1001, 1000}, {0, 124, 1001, 751}},
        {"the bare 640 x 350 area", {640, 350}, {86, 0, 467, 350}},
        {"minimised", {0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& r : rows) {
        // The assertion below is shared by the whole table, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(letterbox(r.drawable), r.expected);
    }
}

TEST(InitialWindowSize, PrefersDoubleSizeElseLargestFourByThreeWithinNinetyPercent) {
    struct row {
        const char* name;
        size2d desktop;
        size2d expected;
    };
    // When 1280 x 960 does not fit in 90% of the desktop, the result is an exact 4:3 size, not a
    // rounded one. For a height of 1056 the limit is 950; 950 / 3 gives 316 whole steps, hence 4 *
    // 316 = 1264 by 3 * 316 = 948. The 320 x 240 minimum wins over the 90% limit, even on a
    // desktop smaller than that, and a zero desktop falls back to the double size.
    const std::vector<row> rows = {
        {"room to spare", {1600, 1200}, {1280, 960}},
        {"full HD: 960 fits in 972", {1920, 1080}, {1280, 960}},
        {"just too low: 960 > 950", {1920, 1056}, {1264, 948}},
        {"laptop 1366 x 768", {1366, 768}, {920, 690}},
        {"width-limited 1280 x 1024", {1280, 1024}, {1152, 864}},
        {"tiny desktop keeps a usable window", {200, 100}, {320, 240}},
        {"desktop unknown", {0, 0}, {1280, 960}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(host::initial_window_size(r.desktop), r.expected);
    }
}

TEST(WindowToScreen, RoundsDownAndClampsBarsAndOutsideToTheEdge) {
    struct row {
        const char* name;
        size2d window;
        size2d drawable;
        // The input wx, wy is in window coordinates, which differ from drawable pixels on a
        // high-DPI display; the expected sx, sy are screen pixels in 0..639 and 0..349.
        int wx, wy;
        int sx, sy;
        // False on a bar or outside the window. The pixel is still checked then, because callers
        // get a clamped position as well as the flag.
        bool over;
    };
    // Each axis is clamped on its own: at (159, 500) the column sticks to 0 while the row is still
    // 500 * 350 / 960 = 182.3, so 182. In the high-DPI rows the position is first scaled to the
    // drawable: window column 79 is drawable column 158, inside the 160-wide bar, while 80 is 160,
    // the first column of the picture.
    const std::vector<row> rows = {
        {"top-left corner", {1280, 960}, {1280, 960}, 0, 0, 0, 0, true},
        {"bottom-right corner", {1280, 960}, {1280, 960}, 1279, 959, 639, 349, true},
        {"second window column is still pixel 0", {1280, 960}, {1280, 960}, 1, 0, 0, 0, true},
        {"third window column is pixel 1", {1280, 960}, {1280, 960}, 2, 0, 1, 0, true},
        // Rows are 960 / 350 = 2.74 window rows tall: row 1 starts at 2.74.
        {"window row 2 is still row 0", {1280, 960}, {1280, 960}, 0, 2, 0, 0, true},
        {"window row 3 is row 1", {1280, 960}, {1280, 960}, 0, 3, 0, 1, true},
        {"left bar clamps to column 0", {1600, 960}, {1600, 960}, 159, 500, 0, 182, false},
        {"first column after the left bar", {1600, 960}, {1600, 960}, 160, 500, 0, 182, true},
        {"last column before the right bar", {1600, 960}, {1600, 960}, 1439, 500, 639, 182, true},
        {"right bar clamps to column 639", {1600, 960}, {1600, 960}, 1440, 500, 639, 182, false},
        {"far right of the right bar", {1600, 960}, {1600, 960}, 1599, 0, 639, 0, false},
        {"top bar clamps to row 0", {1280, 1200}, {1280, 1200}, 640, 119, 320, 0, false},
        {"first row under the top bar", {1280, 1200}, {1280, 1200}, 640, 120, 320, 0, true},
        {"last row above the bottom bar", {1280, 1200}, {1280, 1200}, 640, 1079, 320, 349, true},
        {"bottom bar clamps to row 349", {1280, 1200}, {1280, 1200}, 640, 1080, 320, 349, false},
        {"dragged off the top-left", {1280, 960}, {1280, 960}, -50, -50, 0, 0, false},
        {"dragged off the bottom-right", {1280, 960}, {1280, 960}, 5000, 5000, 639, 349, false},
        {"high-DPI: points are twice the pixels", {640, 480}, {1280, 960}, 639, 479, 639, 349, true},
        {"high-DPI: the middle", {640, 480}, {1280, 960}, 320, 240, 320, 175, true},
        {"high-DPI with bars: in the bar", {800, 480}, {1600, 960}, 79, 10, 0, 7, false},
        {"high-DPI with bars: first column", {800, 480}, {1600, 960}, 80, 10, 0, 7, true},
        {"minimised window", {0, 0}, {0, 0}, 10, 10, 0, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const window_mapping map(r.window, r.drawable);
        const auto p = map.to_screen(r.wx, r.wy);
        // The coordinates and the flag are compared separately, so a failure shows which of the
        // three is wrong.
        EXPECT_EQ(p.x, r.sx);
        EXPECT_EQ(p.y, r.sy);
        EXPECT_EQ(p.over_screen, r.over);
    }
}

TEST(ScreenToWindow, ClampsOutOfRangePixelsToTheEdge) {
    // A 1600 x 960 window has a 1280 x 960 picture between two 160-wide bars, so a screen pixel is
    // 2 columns wide and about 2.74 rows tall.
    const window_mapping map({1600, 960}, {1600, 960});
    const auto left = map.to_window(-5, -5);
    const auto corner = map.to_window(0, 0);
    // Comparing with the in-range corner pixel, not with fixed numbers, tests the clamping apart
    // from how the centre is rounded.
    EXPECT_EQ(left.x, corner.x);
    EXPECT_EQ(left.y, corner.y);
    const auto right = map.to_window(700, 400);
    const auto far_corner = map.to_window(639, 349);
    EXPECT_EQ(right.x, far_corner.x);
    EXPECT_EQ(right.y, far_corner.y);
    // The centre of pixel (0, 0): the first column after the 160-wide bar, one pixel in.
    EXPECT_EQ(corner.x, 161);
    // Half of a 2.74-row pixel is 1.37, which comes down to 1.
    EXPECT_EQ(corner.y, 1);
}

// A warp to a pixel must land on that same pixel, or the cursor would creep on every warp.
TEST(ScreenToWindow, RoundTripIsIdentityForEveryPixelOfARowAndAColumn) {
    struct row {
        const char* name;
        size2d window;
        size2d drawable;
    };
    // The round trip can only hold while a screen pixel covers at least one window position;
    // otherwise two pixels would share one. The tightest row is 640 x 480, with exactly one column
    // per pixel and 480 / 350 = 1.37 rows. In the high-DPI row a pixel is 2.5 drawable columns but
    // only 1.25 window columns wide, so rounding errors show there first.
    const std::vector<row> rows = {
        {"1:1 at 640 x 480", {640, 480}, {640, 480}},
        {"default 1280 x 960", {1280, 960}, {1280, 960}},
        {"wider with bars", {1600, 960}, {1600, 960}},
        {"taller with bars", {1280, 1200}, {1280, 1200}},
        {"full HD full screen", {1920, 1080}, {1920, 1080}},
        {"odd sizes", {1001, 777}, {1001, 777}},
        {"high-DPI", {800, 600}, {1600, 1200}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const window_mapping map(r.window, r.drawable);
        for (int x = 0; x < 640; ++x) {
            // The edges and a middle row are enough, as the sweep along x is what looks for
            // rounding errors; the second loop does the same along y.
            for (const int y : {0, 174, 349}) {
                const auto w = map.to_window(x, y);
                const auto back = map.to_screen(w.x, w.y);
                // Requiring over_screen catches an edge pixel that lands on a bar and comes back
                // right only through clamping. ASSERT ends the test at the first bad pixel, so one
                // error does not print hundreds of failures.
                ASSERT_TRUE(back.x == x && back.y == y && back.over_screen)
                    << "pixel (" << x << ", " << y << ") came back as (" << back.x << ", " << back.y << ")";
            }
        }
        for (int y = 0; y < 350; ++y) {
            for (const int x : {0, 320, 639}) {
                const auto w = map.to_window(x, y);
                const auto back = map.to_screen(w.x, w.y);
                ASSERT_TRUE(back.x == x && back.y == y && back.over_screen)
                    << "pixel (" << x << ", " << y << ") came back as (" << back.x << ", " << back.y << ")";
            }
        }
    }
}

}  // namespace
