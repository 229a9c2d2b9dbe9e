// The browser's canvas bytes: RGBA in ImageData's order through the frame's palette, and the
// console's rows as text.
#include "host/web/web_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../support/machines.h"
#include "pc/console.h"
#include "pc/display.h"

namespace {

TEST(FrameToRgba, PaletteColoursInImageDataOrderWithTheCursorOnlyWhenVisible) {
    auto f = std::make_unique<pc::frame>();
    f->mode = pc::video_mode::graphics;
    f->pixels.fill(1);
    f->pixels[static_cast<std::size_t>(349 * pc::screen_width + 639)] = 2;
    f->palette[1] = 0x3F;  // white
    f->palette[2] = 0x24;  // EGA "rgb" bits: red 2/3 (bit 2) and red 1/3 (bit 5): bright red
    std::vector<std::uint8_t> rgba(host::rgba_frame_bytes);
    host::frame_to_rgba(*f, pc::mouse_cursor_view{}, rgba.data());
    const pc::rgb white = pc::ega_to_rgb(0x3F);
    const pc::rgb red = pc::ega_to_rgb(0x24);
    EXPECT_EQ(rgba[0], white.r);
    EXPECT_EQ(rgba[1], white.g);
    EXPECT_EQ(rgba[2], white.b);
    EXPECT_EQ(rgba[3], 255);
    const std::size_t last = host::rgba_frame_bytes - 4;
    EXPECT_EQ(rgba[last + 0], red.r);
    EXPECT_EQ(rgba[last + 1], red.g);
    EXPECT_EQ(rgba[last + 2], red.b);
    EXPECT_EQ(rgba[last + 3], 255);
    EXPECT_NE(red.r, red.b) << "a colour whose channel order shows";

    // A cursor whose shape is all black (both masks 0) at (100, 50), hot spot at its corner.
    pc::mouse_cursor_view cursor;
    cursor.visible = true;
    cursor.x = 100;
    cursor.y = 50;
    cursor.shape.screen_mask.fill(0);
    cursor.shape.cursor_mask.fill(0);
    host::frame_to_rgba(*f, cursor, rgba.data());
    const std::size_t at = (50u * pc::screen_width + 100u) * 4u;
    const pc::rgb black = pc::ega_to_rgb(static_cast<std::uint8_t>(f->palette[0] & 63));
    EXPECT_EQ(rgba[at], black.r);
    EXPECT_EQ(rgba[at + 2], black.b);
    EXPECT_EQ(rgba[at - 4], white.r) << "left of the cursor";
}

TEST(ConsoleRowUtf8, EightyCharactersFromCodePage850) {
    pc::display screen;
    const auto fonts = testing_support::test_fonts();
    pc::console con(screen, fonts->font8x14);
    con.gotoxy(1, 3);
    con.write("Gr\x81\xE1" "e");  // "Grüße" in code page 850
    const std::string row = host::console_row_utf8(con, 3);
    EXPECT_EQ(row, "Gr\xC3\xBC\xC3\x9F" "e" + std::string(75, ' '));
    EXPECT_EQ(host::console_row_utf8(con, 1), std::string(80, ' '));
}

}  // namespace
