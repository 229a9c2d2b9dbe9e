// Presenting one frame in a real window: copy the screen, palette to RGB with the cursor, upload
// to the streaming texture, scale it into the window. Needs a display (Xvfb will do); without
// one the benchmark is skipped.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "pc/display.h"
#include "pc/frame_renderer.h"
#include "pc/mouse_driver.h"

namespace {

// range(0): 1 to also scale the texture into the window, 0 for the upload alone.
void BM_PresentFrameUpToVsync(benchmark::State& state) {
    const bool scale = state.range(0) != 0;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no display");
        return;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_Window* window = SDL_CreateWindow("pictutor bench", 0, 0, 1280, 960, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                        pc::screen_width, pc::screen_height)
                                    : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
    } else {
        pc::display screen;
        {
            auto held = screen.lock();
            std::uint8_t* page = screen.page(0);
            for (int i = 0; i < pc::screen_width * pc::screen_height; ++i) page[i] = static_cast<std::uint8_t>((i * 7) & 15);
            screen.set_mode_locked(pc::video_mode::graphics);
            screen.changed();
        }
        pc::mouse_cursor_view cursor;
        cursor.visible = true;
        cursor.x = 320;
        cursor.y = 175;
        cursor.shape = pc::default_arrow_cursor();
        auto frame = std::make_unique<pc::frame>();
        const SDL_Rect dst{0, 0, 1280, 960};
        for (auto _ : state) {
            screen.copy_frame(*frame);
            void* pixels = nullptr;
            int pitch = 0;
            SDL_LockTexture(texture, nullptr, &pixels, &pitch);
            pc::render_frame(*frame, cursor, static_cast<std::uint32_t*>(pixels), pitch / 4);
            SDL_UnlockTexture(texture);
            if (scale) {
                SDL_RenderClear(renderer);
                SDL_RenderCopy(renderer, texture, nullptr, &dst);
            }
            SDL_RenderFlush(renderer);
            benchmark::ClobberMemory();
        }
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_PresentFrameUpToVsync)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
