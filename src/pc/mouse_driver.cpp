#include "pc/mouse_driver.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace pc {

namespace {
constexpr int screen_max_x = 639;
constexpr int screen_max_y = 349;

// Registers carry 16-bit words; positions and ranges are signed.
int as_signed(std::uint16_t word) { return static_cast<std::int16_t>(word); }
std::uint16_t as_word(int value) { return static_cast<std::uint16_t>(value); }

// The motion counters are 16-bit and wrap; they are kept in eighths of a mickey.
int wrap_eighths(long long eighths) {
    constexpr long long span = 65536 * 8;
    long long v = (eighths + span / 2) % span;
    if (v < 0) v += span;
    return static_cast<int>(v - span / 2);
}

std::uint16_t state_bit(int button) { return static_cast<std::uint16_t>(1u << button); }

constexpr std::uint16_t press_condition[3] = {mouse_event::left_pressed, mouse_event::right_pressed,
                                              mouse_event::middle_pressed};
constexpr std::uint16_t release_condition[3] = {mouse_event::left_released, mouse_event::right_released,
                                                mouse_event::middle_released};
}  // namespace

mouse_cursor_shape default_arrow_cursor() {
    // B: black (screen mask 0, cursor 0), W: white (0, 1), '.': the screen shows through (1, 0).
    static constexpr const char* picture[16] = {
        "B...............", "BB..............", "BWB.............", "BWWB............",
        "BWWWB...........", "BWWWWB..........", "BWWWWWB.........", "BWWWWWWB........",
        "BWWWWWWWB.......", "BWWWWWBBBB......", "BWWBWWB.........", "BWB.BWWB........",
        "BB...BWWB.......", "B.....BWB.......", "......BBB.......", "................",
    };
    mouse_cursor_shape s;
    for (int row = 0; row < 16; ++row) {
        std::uint16_t screen = 0, cursor = 0;
        for (int col = 0; col < 16; ++col) {
            const char c = picture[row][col];
            const auto bit = static_cast<std::uint16_t>(0x8000u >> col);
            if (c == '.') screen = static_cast<std::uint16_t>(screen | bit);
            if (c == 'W') cursor = static_cast<std::uint16_t>(cursor | bit);
        }
        s.screen_mask[static_cast<std::size_t>(row)] = screen;
        s.cursor_mask[static_cast<std::size_t>(row)] = cursor;
    }
    s.hot_x = 0;
    s.hot_y = 0;
    return s;
}

mouse_driver::mouse_driver(cpu_gate& cpu, input_sequence& input, far_memory& memory, bool installed)
    : cpu_(cpu), input_(input), memory_(memory), installed_(installed), shape_(default_arrow_cursor()) {}

void mouse_driver::reset_locked() {
    visibility_ = -1;
    x_ = 320;
    y_ = 175;
    min_x_ = 0;
    max_x_ = screen_max_x;
    min_y_ = 0;
    max_y_ = screen_max_y;
    shape_ = default_arrow_cursor();
    call_mask_ = 0;
    handler_ = {};
    press_count_ = {};
    release_count_ = {};
    press_at_ = {};
    release_at_ = {};
    mickeys_x8_ = 0;
    mickeys_y8_ = 0;
    ratio_x_ = 8;
    ratio_y_ = 16;
    ++resets_;
    ++program_moves_;
}

void mouse_driver::clamp_locked() {
    // The ranges first, then the screen, so a range past the edge still keeps the cursor on it.
    x_ = std::clamp(std::clamp(x_, min_x_, max_x_), 0, screen_max_x);
    y_ = std::clamp(std::clamp(y_, min_y_, max_y_), 0, screen_max_y);
}

void mouse_driver::int33(cpu_regs& regs) {
    if (!installed_) return;  // no driver: the vector returns at once

    // Function 9 reads the shape from the program's memory; done before taking the lock.
    mouse_cursor_shape new_shape;
    if (regs.ax == 9) {
        for (std::size_t i = 0; i < 16; ++i) {
            const auto off = static_cast<std::uint16_t>(regs.dx + 2 * i);
            const auto off2 = static_cast<std::uint16_t>(regs.dx + 32 + 2 * i);
            new_shape.screen_mask[i] = memory_.peek({regs.es, off});
            new_shape.cursor_mask[i] = memory_.peek({regs.es, off2});
        }
        new_shape.hot_x = as_signed(regs.bx);
        new_shape.hot_y = as_signed(regs.cx);
    }

    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        // What the driver draws depends on the reset, show, hide, position, range and shape functions.
        if (regs.ax <= 2 || regs.ax == 4 || regs.ax == 7 || regs.ax == 8 || regs.ax == 9) notify = listener_;
        switch (regs.ax) {
            // 0: reset and status -- AX FFFFh when installed, BX the number of buttons.
            case 0:
                reset_locked();
                regs.ax = 0xFFFF;
                regs.bx = 3;
                break;

            // 1: show the cursor -- undoes one hide; never above visible.
            case 1:
                if (visibility_ < 0) ++visibility_;
                break;

            // 2: hide the cursor -- hides nest.
            case 2:
                --visibility_;
                break;

            // 3: position and button state -- BX buttons, CX column, DX row.
            case 3:
                regs.bx = buttons_;
                regs.cx = as_word(x_);
                regs.dx = as_word(y_);
                break;

            // 4: set the cursor position -- CX column, DX row, kept inside the ranges.
            case 4:
                x_ = as_signed(regs.cx);
                y_ = as_signed(regs.dx);
                clamp_locked();
                ++program_moves_;
                break;

            // 5: button press data -- BX button; count since last asked, position of the last press.
            // 6: button release data -- the same for releases.
            case 5:
            case 6: {
                const bool press = regs.ax == 5;
                const std::uint16_t button = regs.bx;
                regs.ax = buttons_;
                if (button > 2) {
                    regs.bx = 0;
                    regs.cx = as_word(x_);
                    regs.dx = as_word(y_);
                    break;
                }
                auto& count = press ? press_count_[button] : release_count_[button];
                const auto& at = press ? press_at_[button] : release_at_[button];
                regs.bx = as_word(count);
                regs.cx = as_word(at[0]);
                regs.dx = as_word(at[1]);
                count = 0;
                break;
            }

            // 7: column range -- CX min, DX max; the cursor is pulled inside at once.
            // 8: row range -- the same for rows.
            case 7:
            case 8: {
                int lo = as_signed(regs.cx), hi = as_signed(regs.dx);
                if (lo > hi) std::swap(lo, hi);
                if (regs.ax == 7) {
                    min_x_ = lo;
                    max_x_ = hi;
                } else {
                    min_y_ = lo;
                    max_y_ = hi;
                }
                clamp_locked();
                ++program_moves_;
                break;
            }

            // 9: graphic cursor -- BX, CX hot spot; ES:DX 16 words of screen mask, 16 of cursor mask.
            case 9:
                shape_ = new_shape;
                break;

            // 10: text cursor -- accepted; the graphics screen has no text cursor to draw.
            case 10:
                break;

            // 11: motion counters -- CX, DX mickeys moved since last asked.
            case 11:
                regs.cx = as_word(mickeys_x8_ / 8);
                regs.dx = as_word(mickeys_y8_ / 8);
                mickeys_x8_ %= 8;
                mickeys_y8_ %= 8;
                break;

            // 12: event handler -- CX call mask, ES:DX the routine's far address.
            case 12:
                call_mask_ = regs.cx;
                handler_ = {regs.es, regs.dx};
                break;

            // 13: light-pen emulation on -- accepted; there is no light pen.
            // 14: light-pen emulation off -- accepted.
            case 13:
            case 14:
                break;

            // 15: mickey-to-pixel ratio -- CX, DX mickeys per 8 pixels across and down.
            case 15:
                if (as_signed(regs.cx) > 0) ratio_x_ = as_signed(regs.cx);
                if (as_signed(regs.dx) > 0) ratio_y_ = as_signed(regs.dx);
                break;

            default:
                break;
        }
    }
    if (notify) notify();
}

void mouse_driver::set_change_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

bool mouse_driver::event_locked(std::uint16_t condition, far_address& target, cpu_regs& call) const {
    if ((call_mask_ & condition) == 0) return false;
    target = handler_;
    call = {};
    call.ax = condition;
    call.bx = buttons_;
    call.cx = as_word(x_);
    call.dx = as_word(y_);
    call.cs = handler_.segment;
    call.ds = far_memory::data_segment;  // not the program's own: the handler must not rely on it
    return true;
}

void mouse_driver::call_handler(far_address target, cpu_regs call) {
    // An address that holds no routine would crash the old machine; here the call is skipped.
    if (const far_routine routine = memory_.routine_at(target)) cpu_.interrupt([&] { routine(call); });
}

void mouse_driver::host_move(int x, int y) {
    if (!installed_) return;
    bool do_call = false;
    {
        std::lock_guard order(handler_mutex_);
        far_address target;
        cpu_regs call;
        {
            std::lock_guard lock(mutex_);
            // The mouse travelled from where the cursor was to where the host put it.
            x = std::clamp(x, -32768, 32767);
            y = std::clamp(y, -32768, 32767);
            mickeys_x8_ = wrap_eighths(mickeys_x8_ + static_cast<long long>(x - x_) * ratio_x_);
            mickeys_y8_ = wrap_eighths(mickeys_y8_ + static_cast<long long>(y - y_) * ratio_y_);
            x_ = x;
            y_ = y;
            clamp_locked();
            do_call = event_locked(mouse_event::moved, target, call);
        }
        if (do_call) call_handler(target, call);
    }
    // The program's waits rest until input: what the handler stored must end that rest, or a
    // loop waiting on it would sleep through it.
    if (do_call) input_.notify_input();
}

void mouse_driver::host_button(mouse_button button, bool down) {
    if (!installed_) return;
    const int b = static_cast<int>(button);
    assert(b >= 0 && b <= 2);
    const auto index = static_cast<std::size_t>(b);
    bool do_call = false;
    {
        std::lock_guard order(handler_mutex_);
        far_address target;
        cpu_regs call;
        {
            std::lock_guard lock(mutex_);
            // Every event counts, even one that repeats the button's state: a script may send a
            // release alone, and the program must still see that click.
            if (down) {
                buttons_ = static_cast<std::uint16_t>(buttons_ | state_bit(b));
                ++press_count_[index];
                press_at_[index] = {x_, y_};
                do_call = event_locked(press_condition[index], target, call);
            } else {
                buttons_ = static_cast<std::uint16_t>(buttons_ & ~state_bit(b));
                ++release_count_[index];
                release_at_[index] = {x_, y_};
                do_call = event_locked(release_condition[index], target, call);
            }
        }
        if (do_call) call_handler(target, call);
    }
    // Only an event the program is told of wakes it, after the handler, so that it sees the
    // record the handler wrote. Woken by a press, it would look before the release's handler
    // had run, and a key typed just after the release could overtake it.
    if (do_call) input_.notify_input();
}

void mouse_driver::host_button_at(mouse_button button, bool down, int x, int y) {
    host_move(x, y);
    host_button(button, down);
}

mouse_cursor_view mouse_driver::cursor() const {
    std::lock_guard lock(mutex_);
    mouse_cursor_view v;
    v.visible = installed_ && visibility_ == 0;
    v.x = x_;
    v.y = y_;
    v.shape = shape_;
    return v;
}

std::uint64_t mouse_driver::program_moves() const {
    std::lock_guard lock(mutex_);
    return program_moves_;
}

mouse_driver::state mouse_driver::snapshot() const {
    std::lock_guard lock(mutex_);
    state s{};
    s.visibility = visibility_;
    s.x = x_;
    s.y = y_;
    s.min_x = min_x_;
    s.max_x = max_x_;
    s.min_y = min_y_;
    s.max_y = max_y_;
    s.buttons = buttons_;
    s.call_mask = call_mask_;
    s.handler = handler_;
    s.presses = press_count_;
    s.releases = release_count_;
    s.resets = resets_;
    return s;
}

}  // namespace pc
