/*
 * Converts a drawn frame to RGBA bytes and a console row to UTF-8 for the page.
 */
#include "host/web/web_frame.h"

#include <vector>

#include "host/common/cp850_text.h"
#include "pc/frame_renderer.h"

namespace host {

void frame_to_rgba(const pc::frame& f, const pc::mouse_cursor_view& cursor, std::uint8_t* rgba) {
    // One buffer serves every call, so a redraw allocates no new one and two calls must not
    // overlap.
    static std::vector<std::uint32_t> rgb(static_cast<std::size_t>(pc::screen_width) * pc::screen_height);
    pc::render_frame(f, cursor, rgb.data(), pc::screen_width);
    for (const std::uint32_t c : rgb) {
        *rgba++ = static_cast<std::uint8_t>(c >> 16);
        *rgba++ = static_cast<std::uint8_t>(c >> 8);
        *rgba++ = static_cast<std::uint8_t>(c);
        *rgba++ = 255;
    }
}

std::string console_row_utf8(const pc::console& con, int row) {
    std::string text;
    for (const char c : con.row_text(row)) {
        const auto byte = static_cast<std::uint8_t>(c);
        // A control byte becomes one space, so the columns after it keep their places.
        text += (byte < 0x20 || byte == 0x7F) ? std::string(" ") : cp850_to_utf8(std::string_view(&c, 1));
    }
    return text;
}

}  // namespace host
