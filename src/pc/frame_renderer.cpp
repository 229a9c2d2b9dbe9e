// Presentation of a frame: palette look-up to RGB, and the mouse driver's graphic cursor over it.
#include "pc/frame_renderer.h"

#include <array>
#include <cassert>
#include <cstddef>

namespace pc {

namespace {

constexpr int cursor_size = 16;

// Calls put(x, y, new_index) for every on-screen pixel of the cursor shape over `pixels`.
template <typename Put>
void for_each_cursor_pixel(const std::uint8_t* pixels, const mouse_cursor_view& cursor, Put put) {
    const int left = cursor.x - cursor.shape.hot_x;
    const int top = cursor.y - cursor.shape.hot_y;
    for (int row = 0; row < cursor_size; ++row) {
        const int y = top + row;
        if (y < 0 || y >= screen_height) continue;
        const std::uint16_t screen_mask = cursor.shape.screen_mask[static_cast<std::size_t>(row)];
        const std::uint16_t cursor_mask = cursor.shape.cursor_mask[static_cast<std::size_t>(row)];
        for (int col = 0; col < cursor_size; ++col) {
            const int x = left + col;
            if (x < 0 || x >= screen_width) continue;
            const unsigned bit = 0x8000u >> col;  // MSB is the leftmost pixel
            const std::uint8_t keep = (screen_mask & bit) ? 0x0F : 0x00;
            const std::uint8_t flip = (cursor_mask & bit) ? 0x0F : 0x00;
            const std::uint8_t before = pixels[y * screen_width + x];
            put(x, y, static_cast<std::uint8_t>((before & keep) ^ flip));
        }
    }
}

}  // namespace

void apply_cursor(page_pixels& pixels, const mouse_cursor_view& cursor) {
    if (!cursor.visible) return;
    for_each_cursor_pixel(pixels.data(), cursor, [&](int x, int y, std::uint8_t index) {
        pixels[static_cast<std::size_t>(y * screen_width + x)] = index;
    });
}

void render_frame(const frame& f, const mouse_cursor_view& cursor, std::uint32_t* out, int pitch_pixels) {
    assert(out && pitch_pixels >= screen_width);
    std::array<std::uint32_t, 16> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const rgb c = ega_to_rgb(static_cast<std::uint8_t>(f.palette[i] & 63));
        colours[i] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | std::uint32_t{c.b};
    }
    const std::uint8_t* pixels = f.pixels.data();
    for (int y = 0; y < screen_height; ++y) {
        const std::uint8_t* src = pixels + y * screen_width;
        std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(y) * pitch_pixels;
        for (int x = 0; x < screen_width; ++x) dst[x] = colours[src[x] & 15];
    }
    // The driver draws its cursor only in graphics modes; the page itself stays untouched.
    if (cursor.visible && f.mode == video_mode::graphics) {
        for_each_cursor_pixel(pixels, cursor, [&](int x, int y, std::uint8_t index) {
            out[static_cast<std::ptrdiff_t>(y) * pitch_pixels + x] = colours[index & 15];
        });
    }
}

}  // namespace pc
