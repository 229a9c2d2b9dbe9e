// Graphics library and presentation speed: drawing the 321 x 201 picture of an image set, and
// turning a frame with a visible mouse cursor into RGB for the window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "pc/bitmap_font.h"
#include "pc/console.h"
#include "pc/display.h"
#include "pc/frame_renderer.h"
#include "pc/graphics.h"
#include "pc/runtime.h"
#include "pc/stroke_font.h"

namespace {

// The graphics library in graphics mode, with blank fonts (text is not measured here).
struct graphics_rig {
    // Members are constructed in the order declared. The console takes the screen and its font,
    // and the graphics library takes nearly everything above it, so it must stay last.
    pc::display screen;
    pc::bitmap_font console_font = pc::bitmap_font::from_rows(14, std::vector<std::uint8_t>(256 * 14, 0));
    pc::bitmap_font font8 = pc::bitmap_font::from_rows(8, std::vector<std::uint8_t>(256 * 8, 0));
    pc::stroke_font triplex;
    pc::console con{screen, console_font};
    pc::runtime rt;
    pc::graphics gfx{screen, con, rt, font8, triplex};

    graphics_rig() {
        // initgraph takes driver and mode by pointer, so they need to be variables. It runs here
        // so that a rig is ready for drawing as soon as it exists.
        int driver = pc::ega_driver, mode = pc::ega_hi_mode;
        gfx.initgraph(&driver, &mode, "");
    }
};

// A picture-area bitmap with noise in every plane, as a photograph-like lesson picture has.
std::vector<std::uint8_t> noisy_picture(graphics_rig& rig) {
    // The fixed seed gives the same noise in each run, which keeps timings comparable.
    std::mt19937 random(1234);
    // Both bounds are inclusive, as in the image calls below: 0 to 320 is 321 columns and 0 to 200
    // is 201 rows.
    for (int y = 0; y <= 200; ++y)
        for (int x = 0; x <= 320; ++x) rig.gfx.putpixel(x, y, static_cast<int>(random() & 15));
    // The buffer size must be asked for with the same corners getimage is given, since getimage
    // receives only a bare pointer.
    std::vector<std::uint8_t> bitmap(rig.gfx.imagesize(0, 0, 320, 200));
    rig.gfx.getimage(0, 0, 320, 200, bitmap.data());
    return bitmap;
}

void BM_PutimagePictureArea(benchmark::State& state) {
    auto rig = std::make_unique<graphics_rig>();
    const std::vector<std::uint8_t> picture = noisy_picture(*rig);
    for (auto _ : state) {
        // copy_put replaces what is on the screen, so each pass does the same work whatever the
        // pass before it left there.
        rig->gfx.putimage(0, 0, picture.data(), pc::copy_put);
        benchmark::ClobberMemory();
    }
    // Counts the size of the getimage buffer, not one byte per pixel, so the rate is in bytes of
    // the stored bitmap.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(picture.size()));
}
BENCHMARK(BM_PutimagePictureArea)->Unit(benchmark::kMicrosecond);

void BM_GetimagePictureArea(benchmark::State& state) {
    auto rig = std::make_unique<graphics_rig>();
    std::vector<std::uint8_t> picture = noisy_picture(*rig);
    for (auto _ : state) {
        // Reads into the buffer that noisy_picture sized for this same rectangle, so no allocation
        // is timed.
        rig->gfx.getimage(0, 0, 320, 200, picture.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GetimagePictureArea)->Unit(benchmark::kMicrosecond);

void BM_RenderFrameWithCursor(benchmark::State& state) {
    auto f = std::make_unique<pc::frame>();
    std::mt19937 random(99);
    // Masking with 15 keeps the pixels within the 16 colour indices.
    for (auto& p : f->pixels) p = static_cast<std::uint8_t>(random() & 15);
    f->mode = pc::video_mode::graphics;
    pc::mouse_cursor_view cursor;
    cursor.visible = true;
    cursor.x = 320;
    cursor.y = 175;
    for (int row = 0; row < 16; ++row) {
        // The two masks differ from row to row: row 4 has 0x0FFF for the screen and the single bit
        // 0x0800 for the cursor. The cast drops nothing, as the shifted values fit 16 bits.
        cursor.shape.screen_mask[static_cast<std::size_t>(row)] = static_cast<std::uint16_t>(0xFFFFu >> row);
        cursor.shape.cursor_mask[static_cast<std::size_t>(row)] = static_cast<std::uint16_t>(0x8000u >> row);
    }
    // Rows are packed without padding, which is why the stride passed to render_frame is the
    // screen width in pixels.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(pc::screen_width) * pc::screen_height);
    for (auto _ : state) {
        pc::render_frame(*f, cursor, out.data(), pc::screen_width);
        // Together with the clobber below, this makes the compiler treat the output as read, so
        // the rendering cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderFrameWithCursor)->Unit(benchmark::kMicrosecond);

}  // namespace
