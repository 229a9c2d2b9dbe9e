/*
 * Copies the visible page out under the display's mutex, and announces changes through a counter
 * and a listener.
 */
#include "pc/display.h"

#include <utility>

namespace pc {

display::display() = default;

// The listener runs while the caller still holds the mutex, which is not recursive: a listener
// that calls copy_frame() or pixel() on the same thread would deadlock.
void display::changed() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    if (listener_) listener_();
}

void display::copy_frame(frame& out) const {
    auto held = lock();
    out.pixels = pages_[static_cast<std::size_t>(visual_)];
    out.palette = palette_;
    out.mode = mode_;
    out.generation = generation_.load(std::memory_order_acquire);
}

void display::set_change_listener(std::function<void()> listener) {
    auto held = lock();
    listener_ = std::move(listener);
}

std::uint8_t display::pixel(int x, int y) const {
    auto held = lock();
    if (x < 0 || y < 0 || x >= screen_width || y >= screen_height) return 0;
    return pages_[static_cast<std::size_t>(visual_)][static_cast<std::size_t>(y * screen_width + x)];
}

ega_palette display::palette() const {
    auto held = lock();
    return palette_;
}

}  // namespace pc
