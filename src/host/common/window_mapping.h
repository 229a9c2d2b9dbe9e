// Where the 640 x 350 screen sits in the window, and window positions to screen pixels and back.
#pragma once

namespace host {

// The monitor's shape: the 640 x 350 picture fills a 4:3 tube, so its pixels are taller than wide.
constexpr int aspect_w = 4;
constexpr int aspect_h = 3;

struct size2d {
    int w = 0;
    int h = 0;
    friend bool operator==(size2d, size2d) = default;
};

// A rectangle of drawable pixels, far edge excluded.
struct pixel_rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(pixel_rect, pixel_rect) = default;
};

// The largest 4:3 rectangle centred in the drawable area; black bars fill the rest.
pixel_rect letterbox(size2d drawable);

// The window's first size on a desktop of `desktop` points: 1280 x 960 when that fits within
// about 90 % of it, else the largest 4:3 size that does.
size2d initial_window_size(size2d desktop);

struct screen_point {
    int x = 0;  // 0-639
    int y = 0;  // 0-349
    bool over_screen = false;  // false when the window position lies in a bar or off the window
};

struct window_point {
    int x = 0;
    int y = 0;
};

// Window positions (points, as mouse events give them) against the screen's pixels. The window
// and its drawable may differ in size (high-DPI desktops): the letterbox is laid out in drawable
// pixels, positions come in window points.
class window_mapping {
public:
    window_mapping(size2d window, size2d drawable);

    const pixel_rect& screen_rect() const { return box_; }

    // The screen pixel under a window position, clamped to the screen's edges.
    screen_point to_screen(int window_x, int window_y) const;

    // The window position nearest the centre of a screen pixel (to warp the pointer to).
    window_point to_window(int screen_x, int screen_y) const;

private:
    size2d window_;
    size2d drawable_;
    pixel_rect box_;
};

}  // namespace host
