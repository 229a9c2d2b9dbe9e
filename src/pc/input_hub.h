// Wake-ups between the host thread (which plays the hardware) and the program thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pc {

// Thrown on the program thread when the machine is switched off while the program runs.
struct power_off {};

// Every input the host delivers (a key, a mouse event) bumps a sequence number and wakes the
// program thread. The program thread reports when it is waiting for input, so a script can
// wait until the program has taken in everything it was given.
class input_hub {
public:
    // Host side: something arrived (a key in the buffer, a release at the mouse driver).
    void notify_input();

    // Host side: switch the machine off; blocked program calls throw power_off.
    void switch_off();
    bool is_off() const;

    // Program side: throw power_off if the machine has been switched off.
    void check_power() const;

    // Program side: a poll found nothing. The first poll after new input returns at once;
    // a poll that starts with the same sequence number as the poll before it means the
    // program has gone round its wait loop once with nothing new: it is idle, and the poll
    // blocks until input arrives or `timeout` passes.
    void idle_poll(std::chrono::milliseconds timeout);

    // Program side: a blocking read (getch, gets, bioskey) found no key. Blocks until input
    // arrives; reports the program idle at once, since nothing else can end this wait.
    void blocking_wait();
    // The same, for a caller that found nothing while the sequence number was `seen`: returns at
    // once when input arrived since, so a key pushed between the caller's look and this call is
    // not slept through.
    void blocking_wait(std::uint64_t seen);

    // Host side (scripts): block until the program is idle with every input delivered so far
    // taken in, or until `timeout` passes or the program ends. True when idle was seen.
    bool wait_until_idle(std::chrono::milliseconds timeout);

    // Host side: the program thread has ended; wakes wait_until_idle.
    void program_ended();
    bool has_ended() const;

    std::uint64_t input_sequence() const;

private:
    void mark_idle_locked(std::uint64_t seq);

    mutable std::mutex mutex_;
    std::condition_variable input_cv_;
    std::condition_variable idle_cv_;
    std::uint64_t seq_ = 0;
    std::uint64_t last_poll_seq_ = ~std::uint64_t{0};
    std::uint64_t idle_seq_ = ~std::uint64_t{0};
    bool off_ = false;
    bool ended_ = false;
};

}  // namespace pc
