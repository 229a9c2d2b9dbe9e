#include "pc/input_sequence.h"

#include <utility>

namespace pc {

input_sequence::input_sequence(power_switch& power, cpu_gate& cpu, program_yield yield)
    : power_(power), cpu_(cpu), yield_(std::move(yield)) {
    power_.set_off_listener([this] { wake_all(); });
}

void input_sequence::wake_all() {
    // Taking the lock orders the wake-up after a waiter's look at the switch: none sleeps through it.
    { const std::lock_guard lock(mutex_); }
    input_cv_.notify_all();
    idle_cv_.notify_all();
}

void input_sequence::notify_input() {
    {
        const std::lock_guard lock(mutex_);
        ++seq_;
    }
    input_cv_.notify_all();
}

void input_sequence::mark_idle_locked(std::uint64_t seq) {
    if (idle_seq_ != seq) {
        idle_seq_ = seq;
        idle_cv_.notify_all();
    }
}

void input_sequence::rest(std::unique_lock<std::mutex>& lock, const std::function<bool()>& moved) {
    if (!yield_) {
        input_cv_.wait(lock, moved);
        return;
    }
    // Inline: the host runs until it hands control back, as often as it does so with nothing new.
    do {
        lock.unlock();
        yield_(std::nullopt);
        lock.lock();
    } while (!moved());
}

void input_sequence::idle_poll() {
    const cpu_gate::released released(cpu_);
    std::unique_lock lock(mutex_);
    power_.check();
    const std::uint64_t start = seq_;
    if (last_poll_seq_ != start) {
        // Input came since the previous poll began, maybe just before this one: let the
        // caller look at everything once more before resting.
        last_poll_seq_ = start;
        return;
    }
    mark_idle_locked(start);
    rest(lock, [&] { return power_.is_off() || seq_ != start; });
    power_.check();
}

void input_sequence::blocking_wait(std::uint64_t seen) {
    const cpu_gate::released released(cpu_);
    std::unique_lock lock(mutex_);
    power_.check();
    if (seq_ == seen) mark_idle_locked(seen);
    rest(lock, [&] { return power_.is_off() || seq_ != seen; });
    power_.check();
}

bool input_sequence::idle() const {
    const std::lock_guard lock(mutex_);
    return ended_ || idle_seq_ == seq_;
}

bool input_sequence::wait_until_idle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    const auto settled = [&] { return ended_ || power_.is_off() || idle_seq_ == seq_; };
    const bool seen = yield_ ? settled() : idle_cv_.wait_for(lock, bound, settled);
    return seen && !ended_ && !power_.is_off();
}

void input_sequence::program_ended() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    idle_cv_.notify_all();
}

bool input_sequence::has_ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

std::uint64_t input_sequence::sequence() const {
    const std::lock_guard lock(mutex_);
    return seq_;
}

}  // namespace pc
