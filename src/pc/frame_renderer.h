// The monitor's view: a frame's palette indices through the EGA palette to RGB, with the mouse
// driver's cursor drawn over it.
#pragma once

#include <cstdint>

#include "pc/display.h"
#include "pc/mouse_driver.h"

namespace pc {

// Writes 640 x 350 pixels as 0x00RRGGBB into `out` (row pitch `pitch_pixels`).
void render_frame(const frame& f, const mouse_cursor_view& cursor, std::uint32_t* out, int pitch_pixels);

// The palette indices with the cursor applied as the driver draws it: (pixel AND screen mask)
// XOR cursor mask, all four bits of the pixel.
void apply_cursor(page_pixels& pixels, const mouse_cursor_view& cursor);

}  // namespace pc
