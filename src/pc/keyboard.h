// The BIOS keyboard buffer: 16-bit key values, scan code in the high byte and ASCII code in the low byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "pc/input_sequence.h"

namespace pc {

// Key values as the PC keyboard gives them.
namespace key {
constexpr std::uint16_t enter = 0x1C0D;
constexpr std::uint16_t ctrl_m = 0x320D;
constexpr std::uint16_t escape = 0x011B;
constexpr std::uint16_t space = 0x3920;
constexpr std::uint16_t backspace = 0x0E08;
constexpr std::uint16_t tab = 0x0F09;
constexpr std::uint16_t f1 = 0x3B00;  // F1-F10: 3B00h-4400h
constexpr std::uint16_t f10 = 0x4400;
constexpr std::uint16_t up = 0x4800;
constexpr std::uint16_t down = 0x5000;
constexpr std::uint16_t left = 0x4B00;
constexpr std::uint16_t right = 0x4D00;
constexpr std::uint16_t page_up = 0x4900;
constexpr std::uint16_t page_down = 0x5100;
constexpr std::uint16_t home = 0x4700;
constexpr std::uint16_t end = 0x4F00;
constexpr std::uint16_t insert = 0x5200;
constexpr std::uint16_t del = 0x5300;
}  // namespace key

// The BIOS value of a typed character: its scan code on the US layout (letters, digits and
// punctuation of the main block) with the character as ASCII; other characters of code
// page 850 come with scan code 0, as the BIOS gives a character composed with Alt.
std::uint16_t bios_key_for_char(std::uint8_t cp850_char);

class keyboard {
public:
    static constexpr std::size_t capacity = 15;  // the BIOS buffer holds 15 keys

    explicit keyboard(input_sequence& input) : input_(input) {}

    // Host side: false when the buffer is full and the key is lost (the PC beeps).
    bool push(std::uint16_t value);

    // Program side.
    int kbhit();                      // non-zero when a key waits; while none does, may rest until input comes
    std::uint16_t bioskey(int command);  // 0: wait for and remove a key; 1: peek (0 if none); 2: shift state 0
    int getch();                      // one key, no echo; an extended key gives 0, then its scan code
    std::size_t pending() const;

    // Host side: a blocking read (getch, gets, bioskey 0) waits for a key: the program wants
    // something typed, not a click. Never blocks.
    bool reading() const { return reading_.load(std::memory_order_acquire); }

private:
    std::uint16_t wait_and_pop();

    input_sequence& input_;
    mutable std::mutex mutex_;
    std::deque<std::uint16_t> buffer_;
    int getch_pending_scan_ = -1;  // second half of an extended key read by getch
    std::atomic<bool> reading_{false};
};

}  // namespace pc
