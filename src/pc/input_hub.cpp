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
        std::lock_guard lock(mutex_);
        off_ = true;
    }
    input_cv_.notify_all();
    idle_cv_.notify_all();
}

bool input_hub::is_off() const {
    std::lock_guard lock(mutex_);
    return off_;
}

void input_hub::check_power() const {
    if (is_off()) throw power_off{};
}

void input_hub::mark_idle_locked(std::uint64_t seq) {
    if (idle_seq_ != seq) {
        idle_seq_ = seq;
        idle_cv_.notify_all();
    }
}

void input_hub::idle_poll(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (off_) throw power_off{};
    const std::uint64_t start = seq_;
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

void input_hub::blocking_wait() {
    std::unique_lock lock(mutex_);
    if (off_) throw power_off{};
    const std::uint64_t start = seq_;
    mark_idle_locked(start);
    input_cv_.wait(lock, [&] { return off_ || seq_ != start; });
    if (off_) throw power_off{};
}

void input_hub::blocking_wait(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    if (off_) throw power_off{};
    if (seq_ == seen) mark_idle_locked(seen);
    input_cv_.wait(lock, [&] { return off_ || seq_ != seen; });
    if (off_) throw power_off{};
}

bool input_hub::wait_until_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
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
