// Keeps the host's pointer on the program's mouse cursor. The cursor is where the driver says,
// which is not always where the pointer went: the driver keeps it in its ranges, and the program
// may place it itself. The host asks where its pointer should go and warps it there.
#pragma once

#include <cstdint>
#include <optional>

#include "host/common/session.h"
#include "host/common/window_mapping.h"

namespace host {

class pointer_follower {
public:
    explicit pointer_follower(session& s);

    // The pointer moved to, or a button changed at, a window position; the driver is told.
    // Returns where the pointer must go so that it stays on the cursor, if anywhere else.
    std::optional<window_point> motion(const window_mapping& map, int window_x, int window_y);
    std::optional<window_point> button(const window_mapping& map, pc::mouse_button b, bool down, int window_x,
                                       int window_y);

    // The window position of the cursor once the program has moved it (or a range change pulled
    // it) since the last look.
    std::optional<window_point> program_moved(const window_mapping& map);

    // Where the cursor is now (say after the window changed size).
    window_point cursor_position(const window_mapping& map) const;

private:
    bool take_program_moves();
    std::optional<window_point> keep_on_cursor(const window_mapping& map, const screen_point& asked, int window_x,
                                               int window_y) const;

    session& session_;
    std::uint64_t seen_program_moves_;
};

}  // namespace host
