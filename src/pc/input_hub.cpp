/*
 * Coordinates a host thread and a program thread through two locks. mutex_ guards the input
 * counter and the idle and end marks, while processor_ is held by whichever of the program and an
 * interrupt routine is running. A waiting program gives up processor_ before it takes mutex_, so a
 * routine can run and deliver input meanwhile.
 */
#include "pc/input_hub.h"

namespace pc {

void input_hub::notify_input() {
    {
        std::lock_guard lock(mutex_);
        ++seq_;
    }
    input_cv_.notify_all();
}

void input_hub::switch_off() {
    {
        // off_ is atomic, yet it is set under the mutex so the change cannot fall between a
        // waiter's test and its sleep, which would lose the wake-up.
        std::lock_guard lock(mutex_);
        off_ = true;
    }
    input_cv_.notify_all();
    idle_cv_.notify_all();
}

bool input_hub::is_off() const { return off_.load(); }

void input_hub::check_power() const {
    if (is_off()) throw power_off{};
}

void input_hub::mark_idle_locked(std::uint64_t seq) {
    if (idle_seq_ != seq) {
        idle_seq_ = seq;
        idle_cv_.notify_all();
    }
}

void input_hub::program_started() {
    processor_.lock();
    owner_.store(std::this_thread::get_id());
}

void input_hub::program_stopped() {
    if (!holds_processor()) return;
    owner_.store(std::thread::id{});
    processor_.unlock();
}

void input_hub::instruction_boundary() {
    // A switched-off machine stops its program at the next call, busy or not.
    if (off_.load() && holds_processor()) throw power_off{};
    if (interrupts_pending_.load() == 0 || !holds_processor()) return;
    release_processor_for_wait();
    {
        std::unique_lock gate(gate_mutex_);
        // Unlocking alone might not let the routine in, since the program could win the mutex
        // straight back; it stays here until the count is 0.
        gate_cv_.wait(gate, [&] { return interrupts_pending_.load() == 0; });
    }
    retake_processor_after_wait();
}

void input_hub::interrupt(const std::function<void()>& routine) {
    // Counted before locking, so a running program sees it at its next boundary and yields.
    interrupts_pending_.fetch_add(1);
    {
        std::lock_guard stopped(processor_);
        routine();
    }
    {
        std::lock_guard gate(gate_mutex_);
        interrupts_pending_.fetch_sub(1);
    }
    gate_cv_.notify_all();
}

input_hub::processor_released::processor_released(input_hub& hub) : hub_(hub), held_(hub.holds_processor()) {
    if (held_) hub_.release_processor_for_wait();
}

input_hub::processor_released::~processor_released() {
    if (held_) hub_.retake_processor_after_wait();
}

void input_hub::release_processor_for_wait() {
    owner_.store(std::thread::id{});
    processor_.unlock();
}

void input_hub::retake_processor_after_wait() {
    processor_.lock();
    owner_.store(std::this_thread::get_id());
}

void input_hub::idle_poll(std::chrono::milliseconds timeout) {
    // Declared before the lock, so destroyed after it: mutex_ is free again when processor_ is
    // retaken, even on a throw. Otherwise a routine calling notify_input could deadlock with this
    // thread.
    const processor_released released(*this);
    std::unique_lock lock(mutex_);
    if (off_) throw power_off{};
    const std::uint64_t start = seq_;
    // With seq_ at 5 and last_poll_seq_ at 4, this poll stores 5 and returns; the next, still at
    // 5, marks idle and sleeps.
    if (last_poll_seq_ != start) {
        // Input came since the previous poll began, maybe just before this one: let the
        // caller look at everything once more before resting.
        last_poll_seq_ = start;
        return;
    }
    mark_idle_locked(start);
    input_cv_.wait_for(lock, timeout, [&] { return off_ || seq_ != start; });
    if (off_) throw power_off{};
}

void input_hub::blocking_wait(std::uint64_t seen) {
    const processor_released released(*this);
    std::unique_lock lock(mutex_);
    if (off_) throw power_off{};
    if (seq_ == seen) mark_idle_locked(seen);
    input_cv_.wait(lock, [&] { return off_ || seq_ != seen; });
    if (off_) throw power_off{};
}

bool input_hub::wait_until_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Power-off and program end also finish the wait, so both are tested again before reporting
    // idle.
    return idle_cv_.wait_for(lock, timeout, [&] { return ended_ || off_ || idle_seq_ == seq_; }) &&
           !ended_ && !off_;
}

void input_hub::program_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    idle_cv_.notify_all();
}

bool input_hub::has_ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::uint64_t input_hub::input_sequence() const {
    std::lock_guard lock(mutex_);
    return seq_;
}

}  // namespace pc
