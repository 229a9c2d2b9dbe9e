// The host's pointer kept on the program's cursor: where it must be warped to, and what the
// driver is told.
#include "host/common/pointer_following.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace {

using host::size2d;
using host::window_mapping;
using host::window_point;

host::session_config in_temp() {
    host::session_config c;
    c.lesson_folder = std::filesystem::temp_directory_path();
    return c;
}

void int33(host::session& s, std::uint16_t ax, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    pc::cpu_regs r;
    r.ax = ax;
    r.cx = cx;
    r.dx = dx;
    s.machine().mouse.int33(r);
}

struct xy {
    int x, y;
    friend bool operator==(xy, xy) = default;
};

TEST(PointerFollowing, MotionIsTakenOrThePointerGoesBackOntoTheCursor) {
    struct row {
        const char* name;
        size2d window;
        std::uint16_t max_x;      // the program's horizontal range, set before the follower looks
        bool program_places;      // the program puts the cursor at (60, 70) after that
        window_point to;          // where the pointer moved
        xy cursor;                // where the driver has the cursor then
        std::optional<xy> warp;   // where the pointer must go, in screen pixels
    };
    const std::vector<row> rows = {
        {"free motion is taken", {1280, 960}, 639, false, {200, 300}, {100, 109}, std::nullopt},
        {"the range holds the cursor back", {1280, 960}, 50, false, {200, 300}, {50, 109}, xy{50, 109}},
        {"the program's own move comes first", {1280, 960}, 639, true, {200, 300}, {60, 70}, xy{60, 70}},
        {"over a bar the pointer is the desktop's", {1600, 960}, 639, false, {10, 300}, {0, 109}, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        host::session s(in_temp());
        int33(s, 0);  // reset
        int33(s, 7, 0, r.max_x);
        host::pointer_follower follower(s);
        if (r.program_places) int33(s, 4, 60, 70);
        const window_mapping map(r.window, r.window);
        const std::optional<window_point> warp = follower.motion(map, r.to.x, r.to.y);
        EXPECT_EQ((xy{s.cursor().x, s.cursor().y}), r.cursor);
        ASSERT_EQ(warp.has_value(), r.warp.has_value());
        if (warp) {
            const window_point want = map.to_window(r.warp->x, r.warp->y);
            EXPECT_EQ((xy{warp->x, warp->y}), (xy{want.x, want.y}));
        }
        EXPECT_FALSE(follower.program_moved(map)) << "each move is followed once";
    }
}

TEST(PointerFollowing, AClickAfterTheProgramsMoveIsWhereTheCursorIs) {
    host::session s(in_temp());
    int33(s, 0);
    host::pointer_follower follower(s);
    int33(s, 4, 60, 70);
    const window_mapping map({1280, 960}, {1280, 960});
    const std::optional<window_point> warp = follower.button(map, pc::mouse_button::left, true, 200, 300);
    ASSERT_TRUE(warp.has_value());
    const window_point want = map.to_window(60, 70);
    EXPECT_EQ((xy{warp->x, warp->y}), (xy{want.x, want.y}));
    EXPECT_EQ((xy{s.cursor().x, s.cursor().y}), (xy{60, 70}));
    EXPECT_TRUE(s.machine().mouse.snapshot().buttons & 1) << "the press reached the driver";
}

}  // namespace
