// The graphics library with its EGA 640 x 350 driver, drawing into the display's pages.
#include "pc/graphics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/console.h"
#include "pc/runtime.h"

namespace pc {

namespace {

// Draws pixels, lines, boxes, text and bitmaps as one-byte colour indices (0 to 15) into one of
// two display pages. initgraph must succeed first: it switches the mode and resets the drawing
// state. A drawing call then checks require_graphics, takes the display lock, passes the active
// page to a helper whose name ends in _locked or writes it directly, and reports with changed().
// Coordinates are relative to the viewport, are widened to 64 bits, and are cut to clip_box_now()
// or the screen before a page is written. Rejected arguments leave a code in result_ until
// graphresult reads it.
constexpr int max_x = screen_width - 1;
constexpr int max_y = screen_height - 1;
constexpr unsigned max_image_bytes = 0xFFFF;  // one 64K segment, as the 16-bit library had

// Byte size of a bitmap of w x h pixels: header, four plane rows per pixel row, trailing word.
constexpr std::uint64_t image_bytes(std::int64_t width, std::int64_t height) {
    // Width is rounded up to whole bytes per plane. A 16 x 16 bitmap takes 4 * 2 * 16 + 6 = 134
    // bytes; one 17 wide needs 3 bytes per plane row, so 4 * 3 * 16 + 6 = 198. With corners
    // anywhere in int range the sides reach 2^32, and the product of 2^63 still fits the unsigned
    // 64-bit result.
    return std::uint64_t{4} * static_cast<std::uint64_t>((width + 7) / 8) * static_cast<std::uint64_t>(height) + std::uint64_t{6};
}

// spread[b]: the eight bits of b, leftmost (MSB) first, one per byte of a 64-bit word laid out
// in memory order, so eight pixels of one plane decode with one look-up.
constexpr std::array<std::uint64_t, 256> make_spread() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint64_t v = 0;
        for (unsigned j = 0; j < 8; ++j) {
            const std::uint64_t bit = (b >> (7 - j)) & 1u;
            // put_bitmap copies the word out with memcpy, so the leftmost pixel must land at the
            // lowest address on either byte order. For b = 0x81 the eight bytes in memory are
            // 1,0,0,0,0,0,0,1.
            const unsigned lane = std::endian::native == std::endian::little ? j : 7 - j;
            v |= bit << (8 * lane);
        }
        table[b] = v;
    }
    return table;
}
constexpr auto spread = make_spread();

// Eight pixels (pixel j in bits 8j..8j+7) to the plane byte of colour bit `plane`, leftmost in
// the MSB. The multiply gathers bit 0 of every byte into the top byte without carries.
inline std::uint8_t gather_plane(std::uint64_t pixels, int plane) {
    // The mask drops the other colour bits and those shifted in from the neighbouring byte,
    // leaving 0 or 1 in each byte.
    const std::uint64_t bits = (pixels >> plane) & 0x0101010101010101ull;
    // The factor moves bit 8j to bit 63-j. With only pixel 0 set, bits is 1 and the top byte of
    // the product is 0x80; with only pixel 7 set it is 0x01.
    return static_cast<std::uint8_t>((bits * 0x8040201008040201ull) >> 56);
}

// Words are read and written byte by byte, low byte first, so the bitmap layout depends neither on
// the host's byte order nor on the buffer's alignment.
inline std::uint16_t read_word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void write_word(std::uint8_t* p, unsigned value) {
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2. Rounding away from zero
// would treat points on either side of a glyph's origin differently.
inline int round_to_int(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Pixels per font unit of the stroked font: its 31-unit cell at the size, over the 28 units
// from cap line to descender that the Hershey glyphs span.
double stroke_pixel_scale(int size) {
    const stroke_scale s = stroke_size_scale(size);
    // The floating constants keep the size ratio from being truncated as an integer division
    // would.
    return 31.0 * s.num / (28.0 * s.den);
}

constexpr const char* not_initialised_message = "BGI Error: Graphics not initialized (use 'initgraph')\n";

}  // namespace

// Only stores its arguments; the display keeps its mode until initgraph changes it.
graphics::graphics(display& screen, console& con, runtime& rt, const bitmap_font& font8x8,
                   const stroke_font& triplex, bool adapter_present)
    : screen_(screen), con_(con), rt_(rt), font8x8_(font8x8), triplex_(triplex), adapter_present_(adapter_present) {}

// Callers get no result to test: once this returns they go on as if the mode were set. Bad
// arguments are handled differently, through result_.
void graphics::require_graphics() {
    if (initialised_) return;
    con_.write(not_initialised_message);
    rt_.exit(255);
}

// The edges are inclusive and in screen coordinates. With clipping off the box is the whole screen
// rather than unbounded, because the helpers rely on it to keep their writes inside the page.
graphics::clip_box graphics::clip_box_now() const {
    if (vp_.clip) return {vp_.left, vp_.top, vp_.right, vp_.bottom};
    return {0, 0, max_x, max_y};
}

// ---- Mode set-up ----

void graphics::initgraph(int* driver, int* mode, const char* path) {
    (void)path;  // the driver is built in
    // Both pointers are tested before either is read or written, so here the failure shows only in
    // result_.
    if (!driver || !mode) {
        result_ = gr_not_detected;
        return;
    }
    // Tested before detection, so asking for automatic detection also fails without an adapter. A
    // failed call returns before the mode switch and leaves earlier drawing state alone.
    if (!adapter_present_) {
        result_ = gr_not_detected;
        *driver = gr_not_detected;
        return;
    }
    if (*driver == 0) {  // DETECT
        *driver = ega_driver;
        *mode = ega_hi_mode;
    }
    if (*driver != ega_driver) {
        result_ = gr_not_detected;
        *driver = gr_not_detected;
        return;
    }
    // The mode is checked only after the driver was accepted. The error code goes into *driver,
    // while *mode keeps the rejected value.
    if (*mode != ega_hi_mode) {
        result_ = gr_invalid_mode;
        *driver = gr_invalid_mode;
        return;
    }

    set_video_mode(video_mode::graphics);
    initialised_ = true;
    result_ = gr_ok;
    active_page_ = 0;
    // A repeated initgraph also starts from these defaults: full-screen clipped viewport, colour
    // 15, solid fill, bitmap font at size 1, page 0.
    vp_ = {0, 0, max_x, max_y, true};
    color_ = 15;
    fill_pattern_ = 1;
    fill_color_ = 15;
    font_ = 0;
    char_size_ = 1;
    cp_x_ = 0;
    cp_y_ = 0;
}

// Reading clears the code, so a second call gives gr_ok unless something failed in between. It
// does not call require_graphics, which lets a program ask why initgraph failed.
int graphics::graphresult() {
    const int r = result_;
    result_ = gr_ok;
    return r;
}

// A BIOS mode set: both pages cleared, the default palette, page 0 shown, and the text cells
// blanked with the cursor at home.
void graphics::set_video_mode(video_mode mode) {
    {
        // Mode, pages, palette and visible page change under one lock, so no other holder of it
        // sees a half-made switch. The inner block releases it before the console is cleared.
        auto held = screen_.lock();
        screen_.set_mode_locked(mode);
        std::memset(screen_.page(0), 0, sizeof(page_pixels));
        std::memset(screen_.page(1), 0, sizeof(page_pixels));
        screen_.palette_locked() = default_ega_palette;
        screen_.set_visual_page_locked(0);
        screen_.changed();
    }
    con_.clear();
}

// Without a graphics mode this does nothing, unlike the drawing calls, which end the program.
// Viewport, colours and font stay as they were, since initgraph resets them.
void graphics::closegraph() {
    if (!initialised_) return;
    set_video_mode(video_mode::text);
    initialised_ = false;
    active_page_ = 0;
}

void graphics::setvisualpage(int page) {
    require_graphics();
    // Checked before the lock is taken; a bad page number leaves the shown page as it is.
    if (page != 0 && page != 1) {
        result_ = gr_error;
        return;
    }
    auto held = screen_.lock();
    screen_.set_visual_page_locked(page);
    screen_.changed();
}

void graphics::setactivepage(int page) {
    require_graphics();
    if (page != 0 && page != 1) {
        result_ = gr_error;
        return;
    }
    // Only later drawing and reading are redirected. Nothing on display changes, so neither the
    // lock nor changed() is needed.
    active_page_ = page;
}

int graphics::getmaxx() {
    require_graphics();
    return max_x;
}

int graphics::getmaxy() {
    require_graphics();
    return max_y;
}

// ---- Viewport ----

void graphics::setviewport(int left, int top, int right, int bottom, int clip) {
    require_graphics();
    // Corners are absolute screen positions and are not swapped when reversed. Rejecting whatever
    // leaves the screen keeps vp_ inside the page, which clearviewport and clip_box_now depend on.
    // After an error the old viewport stays.
    if (left < 0 || top < 0 || right > max_x || bottom > max_y || right < left || bottom < top) {
        result_ = gr_error;
        return;
    }
    vp_ = {left, top, right, bottom, clip != 0};
    cp_x_ = 0;
    cp_y_ = 0;
}

void graphics::clearviewport() {
    require_graphics();
    auto held = screen_.lock();
    std::uint8_t* page = screen_.page(active_page_);
    for (int y = vp_.top; y <= vp_.bottom; ++y) {
        // No clipping is needed because setviewport admits only on-screen edges. The fill is index
        // 0, whatever the fill style, and it applies with clipping on or off.
        std::memset(page + y * screen_width + vp_.left, 0, static_cast<std::size_t>(vp_.right - vp_.left + 1));
    }
    screen_.changed();
    cp_x_ = 0;
    cp_y_ = 0;
}

int graphics::getx() {
    require_graphics();
    return cp_x_;
}

int graphics::gety() {
    require_graphics();
    return cp_y_;
}

// ---- Colours and primitives ----

void graphics::setcolor(int color) {
    require_graphics();
    // Only the low four bits count: 16 becomes 0 and -1 becomes 15. Pages hold indices from 0 to
    // 15, and the bitmap code stores just four planes.
    color_ = static_cast<std::uint8_t>(color & 15);
}

int graphics::getcolor() {
    require_graphics();
    return color_;
}

void graphics::setfillstyle(int pattern, int color) {
    require_graphics();
    // Patterns 0 (empty: background colour) and 1 (solid) are drawn as such; the hatch patterns
    // 2-11 are drawn solid, the program uses none of them.
    if (pattern < 0 || pattern > 11) {
        result_ = gr_error;
        return;
    }
    fill_pattern_ = pattern;
    fill_color_ = static_cast<std::uint8_t>(color & 15);
}

// The caller holds the display lock and passes the page. A point outside the clip box is dropped
// silently, which lets line_locked step through positions off the screen.
void graphics::plot_locked(std::uint8_t* page, std::int64_t x, std::int64_t y, std::uint8_t color) {
    const std::int64_t ax = vp_.left + x;
    const std::int64_t ay = vp_.top + y;
    const clip_box c = clip_box_now();
    if (ax < c.left || ax > c.right || ay < c.top || ay > c.bottom) return;
    page[ay * screen_width + ax] = color;
}

// Both corners are included and may come in either order. With the viewport's left edge at 600 and
// its right at 639, a fill from 0 to 100 covers 600 to 700, is cut to 639, and writes 40 bytes per
// row. The caller holds the lock.
void graphics::fill_locked(std::uint8_t* page, int left, int top, int right, int bottom, std::uint8_t color) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const clip_box c = clip_box_now();
    // Widen before adding: corners may be anywhere in int range.
    const std::int64_t l = std::max<std::int64_t>(static_cast<std::int64_t>(vp_.left) + left, c.left);
    const std::int64_t r = std::min<std::int64_t>(static_cast<std::int64_t>(vp_.left) + right, c.right);
    const std::int64_t t = std::max<std::int64_t>(static_cast<std::int64_t>(vp_.top) + top, c.top);
    const std::int64_t b = std::min<std::int64_t>(static_cast<std::int64_t>(vp_.top) + bottom, c.bottom);
    // After clipping, a box lying wholly outside has crossed edges; without this return the memset
    // length would be wrong.
    if (l > r || t > b) return;
    for (std::int64_t y = t; y <= b; ++y) {
        std::memset(page + y * screen_width + l, color, static_cast<std::size_t>(r - l + 1));
    }
}

void graphics::line_locked(std::uint8_t* page, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, std::uint8_t color) {
    // Bresenham over both end points. Far-off end points are stepped through, which bounds the
    // work by the line's length; the program draws only short lines.
    std::int64_t x = x1, y = y1;
    const std::int64_t dx = std::abs(x2 - x1);
    // Kept negative so that one error term serves both axes and slopes of either kind.
    const std::int64_t dy = -std::abs(y2 - y1);
    const std::int64_t sx = x1 < x2 ? 1 : -1;
    const std::int64_t sy = y1 < y2 ? 1 : -1;
    std::int64_t err = dx + dy;
    for (;;) {
        plot_locked(page, x, y, color);
        // Tested after plotting, so the last point is drawn and a line with equal end points gives
        // one pixel.
        if (x == x2 && y == y2) break;
        // Both tests use this one value, taken before err changes, so a step may be diagonal. From
        // (0,0) to (3,1), err starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void graphics::putpixel(int x, int y, int color) {
    require_graphics();
    auto held = screen_.lock();
    plot_locked(screen_.page(active_page_), x, y, static_cast<std::uint8_t>(color & 15));
    screen_.changed();
}

int graphics::getpixel(int x, int y) {
    require_graphics();
    const std::int64_t ax = static_cast<std::int64_t>(vp_.left) + x;
    const std::int64_t ay = static_cast<std::int64_t>(vp_.top) + y;
    // The viewport only shifts the origin here; the limit is the screen, so pixels outside the
    // viewport can be read. Off the screen the result is 0, the same as a pixel of index 0.
    if (ax < 0 || ax > max_x || ay < 0 || ay > max_y) return 0;
    auto held = screen_.lock();
    return screen_.page(active_page_)[ay * screen_width + ax];
}

void graphics::line(int x1, int y1, int x2, int y2) {
    require_graphics();
    auto held = screen_.lock();
    line_locked(screen_.page(active_page_), x1, y1, x2, y2, color_);
    screen_.changed();
}

void graphics::bar(int left, int top, int right, int bottom) {
    require_graphics();
    // Pattern 0 paints index 0 and ignores the fill colour; it does not leave the area as it was.
    const std::uint8_t color = fill_pattern_ == 0 ? std::uint8_t{0} : fill_color_;
    auto held = screen_.lock();
    fill_locked(screen_.page(active_page_), left, top, right, bottom, color);
    screen_.changed();
}

void graphics::rectangle(int left, int top, int right, int bottom) {
    require_graphics();
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    auto held = screen_.lock();
    std::uint8_t* page = screen_.page(active_page_);
    // Each side is a fill one pixel thick, clipped by itself, so a side outside the viewport
    // disappears instead of moving to its edge.
    fill_locked(page, left, top, right, top, color_);
    fill_locked(page, left, bottom, right, bottom, color_);
    fill_locked(page, left, top, left, bottom, color_);
    fill_locked(page, right, top, right, bottom, color_);
    screen_.changed();
}

// ---- Text ----

void graphics::settextstyle(int font, int direction, int size) {
    require_graphics();
    (void)direction;  // horizontal only
    if (font != 0 && font != 1) {
        result_ = gr_invalid_font_num;
        return;
    }
    font_ = font;
    // Size is forced into range without an error: 0 becomes 1 and 12 becomes 10. A bad font
    // number, in contrast, returns above and changes neither font nor size.
    char_size_ = std::clamp(size, 1, 10);
}

void graphics::bitmap_text_locked(std::uint8_t* page, int x, int y, std::string_view text) {
    const int n = char_size_;
    const int cell = 8 * n;
    const std::int64_t top = static_cast<std::int64_t>(vp_.top) + y;
    std::int64_t left = static_cast<std::int64_t>(vp_.left) + x;
    for (const char ch : text) {
        // char may be signed, so the cast maps codes from 0x80 up to 128 to 255 instead of
        // negative numbers.
        const auto code = static_cast<std::uint8_t>(ch);
        // With clipping on, a character that does not fit whole inside the viewport is left out.
        const bool whole = left >= vp_.left && left + cell - 1 <= vp_.right && top >= vp_.top && top + cell - 1 <= vp_.bottom;
        if (!vp_.clip || whole) {
            for (int row = 0; row < 8; ++row) {
                const std::uint8_t bits = font8x8_.row(code, row);
                if (bits == 0) continue;
                for (int col = 0; col < 8; ++col) {
                    // Clear font bits leave the page as it is, so text has a transparent
                    // background.
                    if (!(bits & (0x80 >> col))) continue;
                    // One font pixel is an n x n block; clipped to the screen (and, being whole,
                    // already inside the viewport when clipping is on).
                    const std::int64_t bx = left + col * n;
                    const std::int64_t by = top + row * n;
                    const std::int64_t l = std::max<std::int64_t>(bx, 0), r = std::min<std::int64_t>(bx + n - 1, max_x);
                    const std::int64_t t = std::max<std::int64_t>(by, 0), b = std::min<std::int64_t>(by + n - 1, max_y);
                    for (std::int64_t py = t; py <= b; ++py) {
                        for (std::int64_t px = l; px <= r; ++px) page[py * screen_width + px] = color_;
                    }
                }
            }
        }
        // Moves on even past a character that was left out, so the following ones keep their
        // places.
        left += cell;
    }
}

void graphics::stroke_text_locked(std::uint8_t* page, int x, int y, std::string_view text) {
    const double scale = stroke_pixel_scale(char_size_);
    // Relative to the viewport, as plot_locked and line_locked add its origin. Stroked text is
    // therefore clipped pixel by pixel, not by whole characters.
    std::int64_t pen = x;
    for (const char ch : text) {
        const stroke_glyph& g = triplex_.glyph(static_cast<std::uint8_t>(ch));
        for (const auto& stroke : g.strokes) {
            auto to_px = [&](const std::array<int, 2>& v) {
                // Font heights grow upward and screen rows downward, so y is flipped: a point at
                // cap_units lands on row y, and lower points fall below it.
                return std::array<std::int64_t, 2>{pen + round_to_int(v[0] * scale),
                                           static_cast<std::int64_t>(y) + round_to_int((stroke_font::cap_units - v[1]) * scale)};
            };
            std::array<std::int64_t, 2> from = to_px(stroke.front());
            // A stroke of one point has no segment for the loop below and would otherwise vanish.
            if (stroke.size() == 1) plot_locked(page, from[0], from[1], color_);
            for (std::size_t i = 1; i < stroke.size(); ++i) {
                const std::array<std::int64_t, 2> to = to_px(stroke[i]);
                line_locked(page, from[0], from[1], to[0], to[1], color_);
                from = to;
            }
        }
        // Rounded for each glyph, exactly as textwidth does, so the measured width equals the
        // distance the pen moves.
        pen += round_to_int(g.advance * scale);
    }
}

void graphics::outtextxy(int x, int y, std::string_view text) {
    require_graphics();
    // One lock covers the whole string, so no other holder of it sees part of the text.
    auto held = screen_.lock();
    std::uint8_t* page = screen_.page(active_page_);
    if (font_ == 0) {
        bitmap_text_locked(page, x, y, text);
    } else {
        stroke_text_locked(page, x, y, text);
    }
    screen_.changed();
}

int graphics::textheight(std::string_view text) {
    require_graphics();
    (void)text;  // one line: the height is the font's
    return font_ == 0 ? 8 * char_size_ : stroke_text_height(char_size_);
}

int graphics::textwidth(std::string_view text) {
    require_graphics();
    // Five characters at size 2 measure 5 * 8 * 2 = 80 pixels.
    if (font_ == 0) return static_cast<int>(text.size()) * 8 * char_size_;
    const double scale = stroke_pixel_scale(char_size_);
    int width = 0;
    for (const char ch : text) width += round_to_int(triplex_.glyph(static_cast<std::uint8_t>(ch)).advance * scale);
    return width;
}

// ---- Bitmaps ----
//
// Layout: word width-1, word height-1 (little-endian); then per pixel row, top to bottom, four
// plane rows of ceil(width/8) bytes: intensity (colour bit 3), red (2), green (1), blue (0),
// leftmost pixel in the MSB; then one trailing word.

unsigned graphics::imagesize(int left, int top, int right, int bottom) {
    // Widened before subtracting, as the difference of two ints can overflow. Corners may come in
    // either order, and no graphics mode is required.
    const std::int64_t w = std::abs(static_cast<std::int64_t>(right) - left) + 1;
    const std::int64_t h = std::abs(static_cast<std::int64_t>(bottom) - top) + 1;
    const std::uint64_t bytes = image_bytes(w, h);
    // The cap stands for "too large": a full 640 x 350 screen needs 112006 bytes, gets 65535 here,
    // and is refused by getimage.
    return bytes > max_image_bytes ? max_image_bytes : static_cast<unsigned>(bytes);
}

void graphics::getimage(int left, int top, int right, int bottom, void* bitmap) {
    require_graphics();
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const std::int64_t w = static_cast<std::int64_t>(right) - left + 1;
    const std::int64_t h = static_cast<std::int64_t>(bottom) - top + 1;
    // A larger block does not fit the size imagesize reports; writing it would overrun the buffer.
    if (image_bytes(w, h) > max_image_bytes || !bitmap) {
        result_ = gr_error;
        return;
    }
    const auto width = static_cast<int>(w);
    const auto height = static_cast<int>(h);
    const int bytes_per_row = (width + 7) / 8;
    auto* out = static_cast<std::uint8_t*>(bitmap);
    write_word(out, static_cast<unsigned>(width - 1));
    write_word(out + 2, static_cast<unsigned>(height - 1));
    std::uint8_t* planes = out + 4;

    // Padded to whole bytes: a width of 10 gives 2 bytes per plane row and 16 entries, the last
    // six staying 0.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bytes_per_row) * 8);
    const std::int64_t ax0 = static_cast<std::int64_t>(vp_.left) + left;
    auto held = screen_.lock();
    const std::uint8_t* page = screen_.page(active_page_);
    for (int r = 0; r < height; ++r) {
        const std::int64_t ay = static_cast<std::int64_t>(vp_.top) + top + r;
        std::fill(row.begin(), row.end(), std::uint8_t{0});  // off-screen and padding pixels read 0
        if (ay >= 0 && ay <= max_y) {
            // Only the screen limits the copy, not the viewport. If the block starts at column -3,
            // from is 0 and the first pixel goes to row[3], so the picture keeps its alignment.
            const std::int64_t from = std::max(ax0, std::int64_t{0});
            const std::int64_t to = std::min(ax0 + width - 1, static_cast<std::int64_t>(max_x));
            if (from <= to) {
                std::memcpy(row.data() + (from - ax0), page + ay * screen_width + from, static_cast<std::size_t>(to - from + 1));
            }
        }
        std::uint8_t* dst = planes + static_cast<std::size_t>(r) * 4 * static_cast<std::size_t>(bytes_per_row);
        for (int k = 0; k < bytes_per_row; ++k) {
            std::uint64_t eight = 0;
            // Built with shifts from pixel 7 down, so pixel 0 ends in the low byte on any host, as
            // gather_plane expects.
            for (int j = 7; j >= 0; --j) eight = (eight << 8) | row[static_cast<std::size_t>(k * 8 + j)];
            dst[k] = gather_plane(eight, 3);
            dst[bytes_per_row + k] = gather_plane(eight, 2);
            dst[2 * bytes_per_row + k] = gather_plane(eight, 1);
            dst[3 * bytes_per_row + k] = gather_plane(eight, 0);
        }
    }
    write_word(planes + static_cast<std::size_t>(height) * 4 * static_cast<std::size_t>(bytes_per_row), 0);
}

void graphics::putimage(int left, int top, const void* bitmap, int op) {
    require_graphics();
    if (!bitmap) {
        result_ = gr_error;
        return;
    }
    // With no size passed, the two header words alone decide how much is read; the buffer must
    // hold as much as they say.
    put_bitmap(left, top, static_cast<const std::uint8_t*>(bitmap), op);
}

void graphics::putimage(int left, int top, const void* bitmap, std::size_t bitmap_bytes, int op) {
    require_graphics();
    // The header takes four bytes, which must be present before its words are read.
    if (!bitmap || bitmap_bytes < 4) {
        result_ = gr_error;
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(bitmap);
    // A stored 0xFFFF means 65536, which no longer fits 16 bits, hence the wider type.
    const std::uint64_t width = read_word(in) + std::uint64_t{1};
    const std::uint64_t height = read_word(in + 2) + std::uint64_t{1};
    // The pixel data must be there; the trailing word is not read.
    if (image_bytes(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)) - 2 > bitmap_bytes) {
        result_ = gr_error;
        return;
    }
    put_bitmap(left, top, in, op);
}

void graphics::put_bitmap(int left, int top, const std::uint8_t* in, int op) {
    // The range test relies on copy_put being the lowest and not_put the highest of the
    // operations; the switch below handles the five values.
    if (op < copy_put || op > not_put) {
        result_ = gr_error;
        return;
    }
    const int width = read_word(in) + 1;
    const int height = read_word(in + 2) + 1;
    // The 16-bit library could not hold more than one segment; refuse what it could not have made.
    if (image_bytes(width, height) > max_image_bytes) {
        result_ = gr_error;
        return;
    }
    const int bytes_per_row = (width + 7) / 8;
    const std::uint8_t* planes = in + 4;

    const clip_box c = clip_box_now();
    const std::int64_t x0 = static_cast<std::int64_t>(vp_.left) + left;
    const std::int64_t y0 = static_cast<std::int64_t>(vp_.top) + top;
    const std::int64_t vx0 = std::max<std::int64_t>(x0, c.left), vx1 = std::min<std::int64_t>(x0 + width - 1, c.right);
    const std::int64_t vy0 = std::max<std::int64_t>(y0, c.top), vy1 = std::min<std::int64_t>(y0 + height - 1, c.bottom);
    // Being wholly out of view is not an error, so result_ stays as it is.
    if (vx0 > vx1 || vy0 > vy1) return;

    // Only the plane bytes that cover visible columns are decoded.
    const auto k0 = static_cast<int>((vx0 - x0) / 8);
    // With a 32-pixel-wide image at column -10 and the clip box starting at 0, columns 0 to 21 are
    // visible: k0 is 1, k1 is 3, skip is 10 and span is 22. Byte 0 is never decoded, and its part
    // of row is never read.
    const auto k1 = static_cast<int>((vx1 - x0) / 8);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bytes_per_row) * 8);
    const auto span = static_cast<std::size_t>(vx1 - vx0 + 1);
    const std::size_t skip = static_cast<std::size_t>(vx0 - x0);

    auto held = screen_.lock();
    std::uint8_t* page = screen_.page(active_page_);
    for (std::int64_t ay = vy0; ay <= vy1; ++ay) {
        // Rows above the clip box are skipped by the offset ay - y0.
        const std::uint8_t* src =
            planes + static_cast<std::size_t>(ay - y0) * 4 * static_cast<std::size_t>(bytes_per_row);
        const std::uint8_t* pi = src;
        const std::uint8_t* pr = src + bytes_per_row;
        const std::uint8_t* pg = src + 2 * bytes_per_row;
        const std::uint8_t* pb = src + 3 * bytes_per_row;
        for (int k = k0; k <= k1; ++k) {
            // Each spread byte is 0 or 1, so shifting by up to 3 stays within its byte. If the
            // first and last planes hold 0x80 and the others 0, the leftmost pixel becomes 8 + 1 =
            // 9.
            const std::uint64_t eight = (spread[pi[k]] << 3) | (spread[pr[k]] << 2) | (spread[pg[k]] << 1) | spread[pb[k]];
            std::memcpy(row.data() + static_cast<std::size_t>(k) * 8, &eight, 8);
        }
        const std::uint8_t* s = row.data() + skip;
        std::uint8_t* d = page + ay * screen_width + vx0;
        switch (op) {
            case copy_put:
                std::memcpy(d, s, span);
                break;
            case xor_put:
                // Putting the same image twice at one place restores what was there.
                for (std::size_t i = 0; i < span; ++i) d[i] = static_cast<std::uint8_t>(d[i] ^ s[i]);
                break;
            case or_put:
                for (std::size_t i = 0; i < span; ++i) d[i] = static_cast<std::uint8_t>(d[i] | s[i]);
                break;
            case and_put:
                for (std::size_t i = 0; i < span; ++i) d[i] = static_cast<std::uint8_t>(d[i] & s[i]);
                break;
            case not_put:
                // Replaces the page pixel with the inverted image pixel, without reading the page:
                // 5 becomes 10. Flipping just four bits keeps the index within 0 to 15.
                for (std::size_t i = 0; i < span; ++i) d[i] = static_cast<std::uint8_t>(s[i] ^ 0x0F);
                break;
            default:
                assert(false && "op checked above");
        }
    }
    screen_.changed();
}

// ---- Palette ----

void graphics::setpalette(int index, int value) {
    require_graphics();
    if (index < 0 || index > 15) {
        result_ = gr_error;
        return;
    }
    auto held = screen_.lock();
    // Page pixels hold indices, so what is already drawn in this index changes colour too, without
    // redrawing.
    screen_.palette_locked()[static_cast<std::size_t>(index)] = palette_register_value(value);
    screen_.changed();
}

}  // namespace pc
