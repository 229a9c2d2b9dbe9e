// Presentation: palette to RGB, and the driver's cursor drawn with its screen and cursor masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/frame_renderer.h"

namespace {

constexpr int width = pc::screen_width;

// Row 0 of the shape holds the four kinds of cursor pixel in columns 0-3, row 2 column 15 one
// more white pixel; every other pixel is transparent (screen mask 1, cursor mask 0).
//   column:          0            1      2      3
//   screen mask:     1            0      0      1
//   cursor mask:     0            0      1      1
//   result:      transparent    black  white  invert
pc::mouse_cursor_view four_kinds_cursor(int x, int y) {
    pc::mouse_cursor_view v;
    v.visible = true;
    v.x = x;
    v.y = y;
    v.shape.screen_mask.fill(0xFFFF);
    v.shape.cursor_mask.fill(0x0000);
    v.shape.screen_mask[0] = 0x9FFF;  // 1001 1111 ...
    v.shape.cursor_mask[0] = 0x3000;  // 0011 0000 ...
    v.shape.screen_mask[2] = 0xFFFE;
    v.shape.cursor_mask[2] = 0x0001;
    v.shape.hot_x = 2;
    v.shape.hot_y = 1;
    return v;
}

class FrameCursorTest : public ::testing::Test {
protected:
    void SetUp() override { pixels->fill(6); }
    std::uint8_t at(int x, int y) const { return (*pixels)[static_cast<std::size_t>(y * width + x)]; }
    std::unique_ptr<pc::page_pixels> pixels = std::make_unique<pc::page_pixels>();
};

TEST_F(FrameCursorTest, FourKindsOfPixelAroundTheHotSpot) {
    // Hot spot (2,1) at (10,20): the shape's top-left corner is at (8,19).
    pc::apply_cursor(*pixels, four_kinds_cursor(10, 20));
    EXPECT_EQ(at(8, 19), 6) << "transparent";
    EXPECT_EQ(at(9, 19), 0) << "black";
    EXPECT_EQ(at(10, 19), 15) << "white";
    EXPECT_EQ(at(11, 19), 9) << "inverted 6";
    EXPECT_EQ(at(23, 21), 15) << "rightmost column is the row word's bit 0";
    EXPECT_EQ(std::count(pixels->begin(), pixels->end(), 6), 640 * 350 - 4);
}

TEST_F(FrameCursorTest, ClippedAtTheScreenEdges) {
    // At (0,0) the shape starts at (-2,-1): its row 0 lies above the screen, columns 0-1 left of it.
    pc::apply_cursor(*pixels, four_kinds_cursor(0, 0));
    EXPECT_EQ(std::count(pixels->begin(), pixels->end(), 6), 640 * 350 - 1);
    EXPECT_EQ(at(13, 1), 15) << "row 2, column 15";

    // At the bottom-right corner only row 0, columns 0 and 1, are on the screen.
    pixels->fill(6);
    auto cursor = four_kinds_cursor(639, 349);
    cursor.shape.hot_x = 1;
    cursor.shape.hot_y = 0;
    pc::apply_cursor(*pixels, cursor);
    EXPECT_EQ(at(638, 349), 6);
    EXPECT_EQ(at(639, 349), 0);
    EXPECT_EQ(std::count(pixels->begin(), pixels->end(), 6), 640 * 350 - 1);
}

TEST_F(FrameCursorTest, HiddenCursorDrawsNothing) {
    auto cursor = four_kinds_cursor(100, 100);
    cursor.visible = false;
    pc::apply_cursor(*pixels, cursor);
    EXPECT_EQ(std::count(pixels->begin(), pixels->end(), 6), 640 * 350);
}

class FrameRenderTest : public ::testing::Test {
protected:
    static constexpr int pitch = 700;  // wider than the screen: the padding must stay untouched
    static constexpr std::uint32_t sentinel = 0xDEADBEEF;

    void SetUp() override {
        f->mode = pc::video_mode::graphics;
        // brown, light grey, light blue, and entry 0 as bright white
        f->palette[0] = 63;
        f->palette[2] = 20;
        f->palette[7] = 7;
        f->palette[9] = 57;
        f->palette[12] = 36;
        f->pixels.fill(0);
        set(0, 0, 2);
        set(639, 0, 7);
        set(0, 349, 9);
        set(639, 349, 12);
        set(320, 175, 1);
    }
    void set(int x, int y, std::uint8_t index) { f->pixels[static_cast<std::size_t>(y * width + x)] = index; }
    std::uint32_t out_at(int x, int y) const { return out[static_cast<std::size_t>(y * pitch + x)]; }
    void render(const pc::mouse_cursor_view& cursor) { pc::render_frame(*f, cursor, out.data(), pitch); }

    std::unique_ptr<pc::frame> f = std::make_unique<pc::frame>();
    std::vector<std::uint32_t> out = std::vector<std::uint32_t>(static_cast<std::size_t>(pitch) * 350, sentinel);
};

TEST_F(FrameRenderTest, IndicesGoThroughTheFramesPalette) {
    render(pc::mouse_cursor_view{});
    EXPECT_EQ(out_at(0, 0), 0xAA5500u);      // 20: red high, green low
    EXPECT_EQ(out_at(639, 0), 0xAAAAAAu);    // 7
    EXPECT_EQ(out_at(0, 349), 0x5555FFu);    // 57: blue both, green and red low
    EXPECT_EQ(out_at(639, 349), 0xFF0000u);  // 36: red both
    EXPECT_EQ(out_at(320, 175), 0x0000AAu);  // 1, default entry
    EXPECT_EQ(out_at(1, 1), 0xFFFFFFu);      // 0 remapped to 63
    EXPECT_EQ(out_at(640, 0), sentinel);
    EXPECT_EQ(out_at(699, 349), sentinel);
}

TEST_F(FrameRenderTest, VisibleCursorIsDrawnOverTheFrameInGraphicsModeOnly) {
    auto cursor = four_kinds_cursor(322, 176);  // shape top-left at (320,175)
    render(cursor);
    EXPECT_EQ(out_at(320, 175), 0x0000AAu) << "transparent over index 1";
    EXPECT_EQ(out_at(321, 175), 0xFFFFFFu) << "black is index 0, here shown as 63";
    EXPECT_EQ(out_at(322, 175), 0xFFFFFFu) << "white is index 15";
    EXPECT_EQ(out_at(323, 175), 0xFFFFFFu) << "inverted 0 is 15";
    EXPECT_EQ(f->pixels[175 * width + 321], 0) << "the frame itself is untouched";

    // A palette where black and white differ, to tell the kinds apart.
    f->palette[0] = 0;
    render(cursor);
    EXPECT_EQ(out_at(321, 175), 0x000000u);
    EXPECT_EQ(out_at(322, 175), 0xFFFFFFu);
    set(323, 175, 7);
    render(cursor);
    EXPECT_EQ(out_at(323, 175), 0x555555u) << "7 inverted is 8, shown through entry 8 = 56";

    f->mode = pc::video_mode::text;
    render(cursor);
    EXPECT_EQ(out_at(321, 175), 0x000000u);
    EXPECT_EQ(out_at(322, 175), 0x000000u) << "no cursor in text mode";
}

}  // namespace
