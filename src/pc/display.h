// The EGA display: two 640 x 350 pages of palette indices, the 16-entry palette, text or graphics mode.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pc {

constexpr int screen_width = 640;
constexpr int screen_height = 350;

using ega_palette = std::array<std::uint8_t, 16>;  // 6-bit EGA colour values, rgbRGB

// The palette the EGA BIOS loads at every mode set.
constexpr ega_palette default_ega_palette = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// One page: row-major palette indices 0-15.
using page_pixels = std::array<std::uint8_t, screen_width * screen_height>;

enum class video_mode { text, graphics };

// What the monitor shows at one moment, copied out for presentation.
struct frame {
    page_pixels pixels{};
    ega_palette palette = default_ega_palette;
    video_mode mode = video_mode::text;
    std::uint64_t generation = 0;
};

// The program thread draws under lock(); the host copies a frame under the same lock.
// Every change bumps the generation and calls the change listener (the host's wake-up).
class display {
public:
    display();

    // Program side. Hold the returned lock while touching pixels; call changed() before
    // releasing it when something visible changed.
    [[nodiscard]] std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
    std::uint8_t* page(int index) { return pages_[static_cast<std::size_t>(index & 1)].data(); }
    const std::uint8_t* page(int index) const { return pages_[static_cast<std::size_t>(index & 1)].data(); }
    int visual_page() const { return visual_; }
    void set_visual_page_locked(int index) { visual_ = index & 1; }
    video_mode mode() const { return mode_; }
    void set_mode_locked(video_mode m) { mode_ = m; }
    ega_palette& palette_locked() { return palette_; }
    void changed();  // caller holds lock()

    // Host side.
    void copy_frame(frame& out) const;
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    void set_change_listener(std::function<void()> listener);

    // Tests: one pixel of the visual page, and the palette, read under the lock.
    std::uint8_t pixel(int x, int y) const;
    ega_palette palette() const;

private:
    mutable std::mutex mutex_;
    std::array<page_pixels, 2> pages_{};
    ega_palette palette_ = default_ega_palette;
    int visual_ = 0;
    video_mode mode_ = video_mode::text;
    std::atomic<std::uint64_t> generation_{0};
    std::function<void()> listener_;
};

// The EGA colour value as 8-bit RGB: bits 0-2 blue, green, red at 0xAA; bits 3-5 at 0x55.
struct rgb {
    std::uint8_t r, g, b;
};
constexpr rgb ega_to_rgb(std::uint8_t value) {
    auto channel = [value](int high_bit, int low_bit) {
        return static_cast<std::uint8_t>(((value >> high_bit) & 1) * 0xAA + ((value >> low_bit) & 1) * 0x55);
    };
    return {channel(2, 5), channel(1, 4), channel(0, 3)};
}

// What a palette register keeps of a value set into it: its low six bits.
constexpr std::uint8_t palette_register_value(int value) { return static_cast<std::uint8_t>(value & 63); }

}  // namespace pc
