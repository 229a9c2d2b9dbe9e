#include "host/common/pointer_following.h"

namespace host {

pointer_follower::pointer_follower(session& s)
    : session_(s), seen_program_moves_(s.machine().mouse.program_moves()) {}

bool pointer_follower::take_program_moves() {
    const std::uint64_t moves = session_.machine().mouse.program_moves();
    if (moves == seen_program_moves_) return false;
    seen_program_moves_ = moves;
    return true;
}

window_point pointer_follower::cursor_position(const window_mapping& map) const {
    const pc::mouse_cursor_view c = session_.cursor();
    return map.to_window(c.x, c.y);
}

std::optional<window_point> pointer_follower::program_moved(const window_mapping& map) {
    if (!take_program_moves()) return std::nullopt;
    return cursor_position(map);
}

std::optional<window_point> pointer_follower::motion(const window_mapping& map, int window_x, int window_y) {
    // The program has placed the cursor since the pointer last moved: the pointer goes there
    // first, and this motion, which began from the old place, is not taken.
    if (auto placed = program_moved(map)) return placed;
    const screen_point p = map.to_screen(window_x, window_y);
    session_.pointer_move(p.x, p.y);
    return keep_on_cursor(map, p, window_x, window_y);
}

std::optional<window_point> pointer_follower::button(const window_mapping& map, pc::mouse_button b, bool down,
                                                     int window_x, int window_y) {
    if (auto placed = program_moved(map)) {
        // The click is where the program put the cursor, which is where the pointer goes.
        session_.button(b, down);
        return placed;
    }
    const screen_point p = map.to_screen(window_x, window_y);
    session_.button(b, down, p.x, p.y);
    return keep_on_cursor(map, p, window_x, window_y);
}

// When the driver kept the cursor inside its range, the pointer goes back onto the cursor, so
// that the next motion starts from where the student sees it. Not over the bars, where the
// pointer is the desktop's and may leave the window.
std::optional<window_point> pointer_follower::keep_on_cursor(const window_mapping& map, const screen_point& asked,
                                                             int window_x, int window_y) const {
    if (!asked.over_screen) return std::nullopt;
    const pc::mouse_cursor_view c = session_.cursor();
    if (c.x == asked.x && c.y == asked.y) return std::nullopt;
    const window_point target = map.to_window(c.x, c.y);
    if (target.x == window_x && target.y == window_y) return std::nullopt;  // as near as the window can get
    return target;
}

}  // namespace host
