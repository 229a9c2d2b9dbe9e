// The graphics library with its EGA driver: mode set-up, viewports, rectangles, text, bitmaps, palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/bitmap_font.h"
#include "pc/display.h"
#include "pc/stroke_font.h"

namespace pc {

class console;
class runtime;

// Result codes of graphresult().
enum graphics_result : int {
    gr_ok = 0,
    gr_no_init_graph = -1,
    gr_not_detected = -2,
    gr_invalid_mode = -10,
    gr_error = -11,             // a call with arguments out of range; nothing changed
    gr_invalid_font_num = -14,  // settextstyle with a font other than 0 and 1
};

// putimage operations.
enum put_op : int { copy_put = 0, xor_put = 1, or_put = 2, and_put = 3, not_put = 4 };

constexpr int ega_driver = 3;
constexpr int ega_hi_mode = 1;

class graphics {
public:
    graphics(display& screen, console& con, runtime& rt, const bitmap_font& font8x8, const stroke_font& triplex,
             bool adapter_present = true);

    // Mode set-up. Only the EGA driver in its 640 x 350 mode is present; the path is not used.
    void initgraph(int* driver, int* mode, const char* path);
    int graphresult();  // the last error, reset to 0 by reading
    void closegraph();
    bool in_graphics() const { return initialised_; }
    void setvisualpage(int page);
    void setactivepage(int page);
    int getmaxx();
    int getmaxy();

    // Viewport: later coordinates are relative to (left, top); clip 1 cuts drawing at its edges.
    void setviewport(int left, int top, int right, int bottom, int clip);
    void clearviewport();
    // Current position, relative to the viewport; setviewport and clearviewport move it to (0, 0).
    int getx();
    int gety();

    void setcolor(int color);
    int getcolor();
    void setfillstyle(int pattern, int color);
    void putpixel(int x, int y, int color);
    int getpixel(int x, int y);
    void line(int x1, int y1, int x2, int y2);
    void bar(int left, int top, int right, int bottom);        // corners included, no outline
    void rectangle(int left, int top, int right, int bottom);  // corners included

    // Text: font 0 the 8 x 8 bitmap font, font 1 the triplex stroked font; sizes clamp to 1-10.
    // Only horizontal text is drawn: any direction is accepted and drawn as direction 0.
    void settextstyle(int font, int direction, int size);
    void outtextxy(int x, int y, std::string_view text);
    int textheight(std::string_view text);
    int textwidth(std::string_view text);

    // Bitmaps in the EGA driver's layout (see docs/compatibility.md).
    unsigned imagesize(int left, int top, int right, int bottom);
    void getimage(int left, int top, int right, int bottom, void* bitmap);
    void putimage(int left, int top, const void* bitmap, int op);
    // The same, refusing (gr_error, nothing drawn) a bitmap whose header claims more pixel data
    // than `bitmap_bytes` holds: the safe form for bitmaps read from files.
    void putimage(int left, int top, const void* bitmap, std::size_t bitmap_bytes, int op);

    void setpalette(int index, int value);

    // State for tests.
    struct view {
        int left, top, right, bottom;
        bool clip;
    };
    view viewport() const { return vp_; }
    int fill_color() const { return fill_color_; }
    int font() const { return font_; }
    int char_size() const { return char_size_; }

private:
    // Every drawing operation starts here: without graphics mode it writes the library's
    // error on the console and ends the program with status 255.
    void require_graphics();
    void set_video_mode(video_mode mode);
    struct clip_box {
        int left, top, right, bottom;  // absolute screen pixels, both corners included
    };
    clip_box clip_box_now() const;  // the viewport with clipping on, else the screen
    void put_bitmap(int left, int top, const std::uint8_t* bitmap, int op);
    // Viewport-relative; 64-bit so that far-off coordinates cannot overflow when offset.
    void plot_locked(std::uint8_t* page, std::int64_t x, std::int64_t y, std::uint8_t color);
    void fill_locked(std::uint8_t* page, int left, int top, int right, int bottom, std::uint8_t color);
    void line_locked(std::uint8_t* page, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, std::uint8_t color);
    void bitmap_text_locked(std::uint8_t* page, int x, int y, std::string_view text);
    void stroke_text_locked(std::uint8_t* page, int x, int y, std::string_view text);

    display& screen_;
    console& con_;
    runtime& rt_;
    const bitmap_font& font8x8_;
    const stroke_font& triplex_;
    bool adapter_present_;

    bool initialised_ = false;
    int result_ = gr_ok;
    int active_page_ = 0;
    view vp_{0, 0, screen_width - 1, screen_height - 1, true};
    std::uint8_t color_ = 15;
    int fill_pattern_ = 1;
    std::uint8_t fill_color_ = 15;
    int font_ = 0;
    int char_size_ = 1;
    int cp_x_ = 0;  // current position, viewport-relative
    int cp_y_ = 0;
};

}  // namespace pc
