/*
 * Fits a 4:3 picture into the drawable area and converts positions between window points and
 * screen pixels. The constructor works out the letterbox once, and to_screen() and to_window()
 * both scale through drawable pixels, the unit of that box. A resized window needs a new mapping.
 */
#include "host/common/window_mapping.h"

#include <algorithm>
#include <cmath>

#include "pc/display.h"

namespace host {

pixel_rect letterbox(size2d drawable) {
    if (drawable.w <= 0 || drawable.h <= 0) return {};
    if (drawable.w * aspect_h <= drawable.h * aspect_w) {
        // Taller than 4:3: bars above and below.
        const int h = (drawable.w * aspect_h * 2 + aspect_w) / (aspect_w * 2);
        // The height is rounded to the nearest pixel: a width of 1366 gives (8196 + 4) / 8 = 1025
        // for an exact 1024.5.
        return {0, (drawable.h - h) / 2, drawable.w, h};
    }
    // Wider than 4:3: bars left and right.
    const int w = (drawable.h * aspect_w * 2 + aspect_h) / (aspect_h * 2);
    // For 1920 x 1080 the width is 8643 / 6 = 1440, with a bar of 240 on the left.
    return {(drawable.w - w) / 2, 0, w, drawable.h};
}

size2d initial_window_size(size2d desktop) {
    constexpr size2d preferred{1280, 960};
    constexpr size2d smallest{320, 240};
    if (desktop.w <= 0 || desktop.h <= 0) return preferred;
    const int limit_w = desktop.w * 9 / 10;
    const int limit_h = desktop.h * 9 / 10;
    if (preferred.w <= limit_w && preferred.h <= limit_h) return preferred;
    // Whole multiples of 4 x 3, so the window is exactly 4:3.
    const int units = std::max(std::min(limit_w / aspect_w, limit_h / aspect_h), smallest.w / aspect_w);
    // On 1280 x 800 the limits are 1152 and 720, so 240 units give 960 x 720. The 320 x 240
    // minimum holds even where it exceeds the limits.
    return {units * aspect_w, units * aspect_h};
}

window_mapping::window_mapping(size2d window, size2d drawable)
    : window_(window), drawable_(drawable), box_(letterbox(drawable)) {}

screen_point window_mapping::to_screen(int window_x, int window_y) const {
    if (box_.w <= 0 || box_.h <= 0 || window_.w <= 0 || window_.h <= 0) return {};
    // The centre of the window point, in drawable pixels.
    const double px = (window_x + 0.5) * drawable_.w / window_.w;
    const double py = (window_y + 0.5) * drawable_.h / window_.h;
    // Floor, not a bare cast: a cast would turn -0.4 into 0 and count a point in the bar as over
    // the screen.
    const int sx = static_cast<int>(std::floor((px - box_.x) * pc::screen_width / box_.w));
    const int sy = static_cast<int>(std::floor((py - box_.y) * pc::screen_height / box_.h));
    const bool inside = sx >= 0 && sx < pc::screen_width && sy >= 0 && sy < pc::screen_height;
    return {std::clamp(sx, 0, pc::screen_width - 1), std::clamp(sy, 0, pc::screen_height - 1), inside};
}

window_point window_mapping::to_window(int screen_x, int screen_y) const {
    if (drawable_.w <= 0 || drawable_.h <= 0) return {};
    screen_x = std::clamp(screen_x, 0, pc::screen_width - 1);
    screen_y = std::clamp(screen_y, 0, pc::screen_height - 1);
    const double px = box_.x + (screen_x + 0.5) * box_.w / pc::screen_width;
    const double py = box_.y + (screen_y + 0.5) * box_.h / pc::screen_height;
    return {static_cast<int>(std::floor(px * window_.w / drawable_.w)),
            static_cast<int>(std::floor(py * window_.h / drawable_.h))};
}

}  // namespace host
