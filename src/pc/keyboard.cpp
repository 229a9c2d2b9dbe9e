// The BIOS keyboard buffer and the run time's key functions built on it (INT 16h services).
#include "pc/keyboard.h"

#include <array>

namespace pc {

namespace {

// Scan codes of the US layout's main block, indexed by ASCII 32-126; shifted characters share
// the scan code of their key.
constexpr std::array<std::uint8_t, 95> printable_scan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

std::uint16_t with_scan(std::uint8_t scan, std::uint8_t ascii) {
    return static_cast<std::uint16_t>((scan << 8) | ascii);
}

}  // namespace

std::uint16_t bios_key_for_char(std::uint8_t c) {
    switch (c) {
        case 8: return key::backspace;
        case 9: return key::tab;
        case 13: return key::enter;
        case 27: return key::escape;
        default: break;
    }
    if (c >= 32 && c <= 126) return with_scan(printable_scan[static_cast<std::size_t>(c - 32)], c);
    if (c >= 1 && c <= 26) return with_scan(printable_scan[static_cast<std::size_t>('a' + c - 1 - 32)], c);  // Ctrl+letter
    return c;  // Alt+number pad gives the character without a key
}

bool keyboard::push(std::uint16_t value) {
    {
        std::lock_guard lock(mutex_);
        if (buffer_.size() >= capacity) return false;
        buffer_.push_back(value);
    }
    input_.notify_input();
    return true;
}

std::size_t keyboard::pending() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

// kbhit: INT 16h function 01h (key waiting?). A poll that finds nothing, when the poll before
// it found nothing new either, rests until input arrives (a key, or a mouse event the handler
// was called for), so the program's wait loops leave the CPU alone however long they wait. It
// still answers "nothing" for the moment it looked: a key that arrives during the rest is
// seen by the next poll, after the caller's loop has looked at its other inputs, as it would
// have been by the next of the old machine's rapid polls.
int keyboard::kbhit() {
    {
        std::lock_guard lock(mutex_);
        if (!buffer_.empty() || getch_pending_scan_ >= 0) return 1;
    }
    input_.idle_poll();
    return 0;
}

std::uint16_t keyboard::wait_and_pop() {
    for (;;) {
        // The sequence number is read before the buffer: a key pushed after the look wakes the wait.
        const std::uint64_t seen = input_.sequence();
        {
            std::lock_guard lock(mutex_);
            if (!buffer_.empty()) {
                const std::uint16_t value = buffer_.front();
                buffer_.pop_front();
                return value;
            }
        }
        reading_.store(true, std::memory_order_release);
        struct read_ends {
            std::atomic<bool>& flag;
            ~read_ends() { flag.store(false, std::memory_order_release); }  // also at switch-off
        } const ends{reading_};
        input_.blocking_wait(seen);
    }
}

std::uint16_t keyboard::bioskey(int command) {
    switch (command) {
        case 0:  // INT 16h function 00h: wait for a key and remove it from the buffer
            return wait_and_pop();
        case 1: {  // INT 16h function 01h: the waiting key, left in the buffer; 0 when none
            std::lock_guard lock(mutex_);
            return buffer_.empty() ? std::uint16_t{0} : buffer_.front();
        }
        case 2:  // INT 16h function 02h: shift flags; no shift key is ever held down here
        default:
            return 0;
    }
}

// getch: the run time's unechoed key read. An extended key (ASCII 0) comes as 0 and then,
// on the next call, its scan code.
int keyboard::getch() {
    {
        std::lock_guard lock(mutex_);
        if (getch_pending_scan_ >= 0) {
            const int scan = getch_pending_scan_;
            getch_pending_scan_ = -1;
            return scan;
        }
    }
    const std::uint16_t value = wait_and_pop();
    const int ascii = value & 0xFF;
    if (ascii == 0) {
        std::lock_guard lock(mutex_);
        getch_pending_scan_ = value >> 8;
    }
    return ascii;
}

}  // namespace pc
