// The machine's power switch: once off, every call the program makes on its machine stops it.
#pragma once

#include <atomic>
#include <functional>

namespace pc {

// Thrown on the program's side when the machine is switched off while the program runs.
struct power_off {};

// Lock rules: the switch is one atomic flag, read without a lock at every call on the machine
// and set once, from any thread; it is never switched back on. The listener that wakes blocked
// waits is set while the machine is built, before the program runs, and never changes.
class power_switch {
public:
    void switch_off();
    bool is_off() const { return off_.load(); }
    // Throws power_off when the machine is off.
    void check() const {
        if (is_off()) throw power_off{};
    }

    // Called after the flag is set, on the thread that switched off.
    void set_off_listener(std::function<void()> listener) { off_listener_ = std::move(listener); }

private:
    std::atomic<bool> off_{false};
    std::function<void()> off_listener_;
};

}  // namespace pc
