// The screen for a canvas: RGBA bytes as ImageData holds them, and the console's rows as text.
#pragma once

#include <cstdint>
#include <string>

#include "pc/console.h"
#include "pc/display.h"
#include "pc/mouse_driver.h"

namespace host {

constexpr std::size_t rgba_frame_bytes = static_cast<std::size_t>(pc::screen_width) * pc::screen_height * 4;

// 640 x 350 pixels, 4 bytes each (R, G, B, 255), through the frame's palette as
// pc::render_frame shows them, with `cursor` over it when it is visible.
void frame_to_rgba(const pc::frame& f, const pc::mouse_cursor_view& cursor, std::uint8_t* rgba);

// Row `row` (1-25) of the console as 80 characters of UTF-8; a cell holding a control byte
// reads as a space.
std::string console_row_utf8(const pc::console& con, int row);

}  // namespace host
