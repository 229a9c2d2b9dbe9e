// The processor: the program holds it while it runs; an interrupt routine runs with it stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "pc/power_switch.h"

namespace pc {

// On the old machine the program stood still while an interrupt routine ran, and was only ever
// interrupted between two instructions: so it never saw half of what a handler stored. Here the
// program's calls on its machine are its instruction boundaries.
//
// Lock rules: `processor_` is held by the program's thread from program_started() to
// program_stopped(), except inside a wait (a `released` scope) and while it steps aside at an
// instruction boundary for a pending interrupt. interrupt() takes it on the host's thread, so a
// routine runs only while the program is at one of those points. `gate_mutex_` guards nothing but
// the wake-up of a program stepping aside; no other lock is taken while either is held, except
// that a routine may call on the machine (which takes the keyboard's or driver's own locks).
// A program run inline (on the host's thread) is parked in a wait whenever the host can deliver
// anything, so the processor is free then, too.
class cpu_gate {
public:
    explicit cpu_gate(const power_switch& power) : power_(power) {}

    void program_started();       // program thread: takes the processor
    void program_stopped();       // program thread: gives it back
    void instruction_boundary();  // program thread, at each call on its machine
    // Host side: runs `routine` with the program stopped.
    void interrupt(const std::function<void()>& routine);

    // The program's waits let interrupts in while they rest: the processor is free for the
    // scope's life when the calling thread held it.
    class released {
    public:
        explicit released(cpu_gate& gate);
        ~released();
        released(const released&) = delete;
        released& operator=(const released&) = delete;

    private:
        cpu_gate& gate_;
        bool held_;
    };

private:
    bool holds_processor() const { return owner_.load() == std::this_thread::get_id(); }
    void give_up();
    void take_back();

    const power_switch& power_;
    std::mutex processor_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<int> interrupts_pending_{0};
    std::mutex gate_mutex_;
    std::condition_variable gate_cv_;
};

}  // namespace pc
