// The resident mouse driver: the INT 33h service (functions 0-15), its graphic cursor, and the call
// of the installed event handler on every event in its call mask.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "pc/far_memory.h"
#include "pc/cpu_gate.h"
#include "pc/input_sequence.h"

namespace pc {

// Call-mask and condition bits of function 12.
namespace mouse_event {
constexpr std::uint16_t moved = 0x01;
constexpr std::uint16_t left_pressed = 0x02;
constexpr std::uint16_t left_released = 0x04;
constexpr std::uint16_t right_pressed = 0x08;
constexpr std::uint16_t right_released = 0x10;
constexpr std::uint16_t middle_pressed = 0x20;
constexpr std::uint16_t middle_released = 0x40;
}  // namespace mouse_event

// Buttons as the driver numbers them (0 left, 1 right, 2 middle); state bits 1, 2 and 4.
enum class mouse_button : int { left = 0, right = 1, middle = 2 };

// The graphic cursor: 16 rows of screen mask, then 16 of cursor mask, MSB leftmost.
struct mouse_cursor_shape {
    std::array<std::uint16_t, 16> screen_mask{};
    std::array<std::uint16_t, 16> cursor_mask{};
    int hot_x = 0;
    int hot_y = 0;
};

// A copy of what the driver would draw, for presentation.
struct mouse_cursor_view {
    bool visible = false;
    int x = 0;
    int y = 0;
    mouse_cursor_shape shape;
};

class mouse_driver {
public:
    mouse_driver(cpu_gate& cpu, input_sequence& input, far_memory& memory, bool installed);

    bool installed() const { return installed_; }

    // Program side: INT 33h with the function number in AX. Without a driver nothing answers
    // and the registers come back as they went in.
    void int33(cpu_regs& regs);

    // Host side: the pointing device. Positions are screen pixels; the driver keeps the cursor
    // inside its ranges. An event whose bit is in the call mask calls the handler at once and
    // then counts as input, waking the program's wait; the others do not wake it.
    void host_move(int x, int y);
    void host_button(mouse_button button, bool down);
    void host_button_at(mouse_button button, bool down, int x, int y);

    mouse_cursor_view cursor() const;
    // Called on the program thread whenever the program may have changed what cursor() shows
    // (reset, show, hide, position, ranges, shape), so a host can present it without polling.
    void set_change_listener(std::function<void()> listener);
    // Bumped whenever the program moved the cursor or a range change pulled it inside, so the
    // host can move the system pointer to match.
    std::uint64_t program_moves() const;

    // Driver state, for tests.
    struct state {
        int visibility;  // 0 shows the cursor; reset sets -1
        int x, y;
        int min_x, max_x, min_y, max_y;
        std::uint16_t buttons;
        std::uint16_t call_mask;
        far_address handler;
        std::array<int, 3> presses, releases;
        int resets;
    };
    state snapshot() const;

private:
    void reset_locked();
    void clamp_locked();
    // When `condition` is in the call mask: the handler's address and entry registers, and true.
    bool event_locked(std::uint16_t condition, far_address& target, cpu_regs& call) const;
    void call_handler(far_address target, cpu_regs call);

    cpu_gate& cpu_;
    input_sequence& input_;
    far_memory& memory_;
    const bool installed_;

    mutable std::mutex mutex_;
    std::mutex handler_mutex_;  // one handler call at a time, in event order
    int visibility_ = -1;
    int x_ = 320, y_ = 175;
    int min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 349;
    std::uint16_t buttons_ = 0;
    std::array<int, 3> press_count_{}, release_count_{};
    std::array<std::array<int, 2>, 3> press_at_{}, release_at_{};
    mouse_cursor_shape shape_;
    std::uint16_t call_mask_ = 0;
    far_address handler_{};
    std::uint64_t program_moves_ = 0;
    int resets_ = 0;
    std::function<void()> listener_;
    // Motion counters in eighths of a mickey, and the mickeys per 8 pixels (function 15).
    int mickeys_x8_ = 0, mickeys_y8_ = 0;
    int ratio_x_ = 8, ratio_y_ = 16;
};

// The driver's default cursor: the arrow it sets at reset.
mouse_cursor_shape default_arrow_cursor();

}  // namespace pc
