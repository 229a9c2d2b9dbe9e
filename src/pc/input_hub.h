// Wake-ups between the host thread (which plays the hardware) and the program thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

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

    // Program side: a blocking read (getch, gets, bioskey) found no key while the sequence number
    // was `seen`. Blocks until input arrives, and reports the program idle, since nothing else
    // can end this wait; returns at once when input arrived since `seen`, so a key pushed
    // between the caller's look and this call is not slept through.
    void blocking_wait(std::uint64_t seen);

    // Host side (scripts): block until the program is idle with every input delivered so far
    // taken in, or until `timeout` passes or the program ends. True when idle was seen.
    bool wait_until_idle(std::chrono::milliseconds timeout);

    // Host side: the program thread has ended; wakes wait_until_idle.
    void program_ended();
    bool has_ended() const;

    std::uint64_t input_sequence() const;

    // The processor. The program thread holds it while it runs; an interrupt routine runs only
    // between two of the program's calls on its machine, or while the program waits, as on the
    // old machine, where the program was stopped while an interrupt ran. So the program never
    // sees half of what a handler stores.
    void program_started();       // program thread: takes the processor
    void program_stopped();       // program thread: gives it back
    void instruction_boundary();  // program thread, at each call on its machine
    // Host side: runs `routine` with the program stopped.
    void interrupt(const std::function<void()>& routine);

private:
    void mark_idle_locked(std::uint64_t seq);
    bool holds_processor() const { return owner_.load() == std::this_thread::get_id(); }
    // The program's waits let interrupts in while they sleep.
    void release_processor_for_wait();
    void retake_processor_after_wait();
    class processor_released {
    public:
        explicit processor_released(input_hub& hub);
        ~processor_released();
        processor_released(const processor_released&) = delete;
        processor_released& operator=(const processor_released&) = delete;

    private:
        input_hub& hub_;
        bool held_;
    };

    mutable std::mutex mutex_;
    std::condition_variable input_cv_;
    std::condition_variable idle_cv_;
    std::uint64_t seq_ = 0;
    std::uint64_t last_poll_seq_ = ~std::uint64_t{0};
    std::uint64_t idle_seq_ = ~std::uint64_t{0};
    std::atomic<bool> off_{false};  // also read without the mutex, at every call on the machine
    bool ended_ = false;

    std::mutex processor_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<int> interrupts_pending_{0};
    std::mutex gate_mutex_;
    std::condition_variable gate_cv_;
};

}  // namespace pc
