// Input sequencing: every input the host delivers is numbered, the program's waits rest until
// the number moves, and a host can tell when the program has taken in everything it was given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "pc/cpu_gate.h"
#include "pc/power_switch.h"

namespace pc {

// How a program that runs inline on its host's thread passes the time of a wait: the host takes
// control until input may have come or `bound` has passed (nothing: no bound). The waits here
// never give a bound: only input or the power switch can end them, and a turn that brought
// neither is followed by another. A program that runs on its own thread has no yield and
// blocks instead.
using program_yield = std::function<void(std::optional<std::chrono::milliseconds> bound)>;

// Lock rules: one mutex guards the sequence number, the idle mark and the end mark. It is never
// held while calling out: a wait gives up the processor (cpu_gate::released) before taking it,
// and an inline wait lets it go before yielding, so the host can deliver input meanwhile. Power
// is read through the switch's own flag; the switch wakes every wait when it goes off.
class input_sequence {
public:
    input_sequence(power_switch& power, cpu_gate& cpu, program_yield yield = {});
    input_sequence(const input_sequence&) = delete;
    input_sequence& operator=(const input_sequence&) = delete;

    bool runs_inline() const { return static_cast<bool>(yield_); }

    // Host side: something arrived (a key in the buffer, a release at the mouse driver).
    void notify_input();

    // Program side: a poll found nothing. The first poll after new input returns at once; a
    // poll that starts with the same sequence number as the poll before it means the program
    // has gone round its wait loop once with nothing new: it is idle, and the poll rests until
    // input arrives. No time limit: what ends the program's wait loops is input (a key, the
    // mouse handler's call) or the power switch, so waking without either would only spend
    // CPU. Throws power_off.
    void idle_poll();

    // Program side: a blocking read (getch, gets, bioskey) found no key while the sequence
    // number was `seen`. Rests until input arrives, and reports the program idle, since nothing
    // else can end this wait; returns at once when input arrived since `seen`, so a key pushed
    // between the caller's look and this call is not slept through. Throws power_off.
    void blocking_wait(std::uint64_t seen);

    // Host side: the program is idle with every input delivered so far taken in. Never blocks.
    bool idle() const;
    // Host side (scripts): blocks until idle(), `bound` passes or the program ends; true when
    // idle was seen. With an inline program nothing can change while the host waits: it answers
    // at once.
    bool wait_until_idle(std::chrono::milliseconds bound);

    // The program has ended; wakes wait_until_idle.
    void program_ended();
    bool has_ended() const;

    std::uint64_t sequence() const;

private:
    void mark_idle_locked(std::uint64_t seq);
    // Rests until `moved`, the lock held on entry and on return.
    void rest(std::unique_lock<std::mutex>& lock, const std::function<bool()>& moved);
    void wake_all();

    power_switch& power_;
    cpu_gate& cpu_;
    program_yield yield_;
    mutable std::mutex mutex_;
    std::condition_variable input_cv_;
    std::condition_variable idle_cv_;
    std::uint64_t seq_ = 0;
    std::uint64_t last_poll_seq_ = ~std::uint64_t{0};
    std::uint64_t idle_seq_ = ~std::uint64_t{0};
    bool ended_ = false;
};

}  // namespace pc
