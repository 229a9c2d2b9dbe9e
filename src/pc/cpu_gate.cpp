#include "pc/cpu_gate.h"

namespace pc {

void cpu_gate::program_started() { take_back(); }

void cpu_gate::program_stopped() {
    if (holds_processor()) give_up();
}

void cpu_gate::instruction_boundary() {
    // A switched-off machine stops its program at the next call, busy or not; a routine the host
    // runs calls on the machine too, and is not the program.
    if (!holds_processor()) return;
    power_.check();
    if (interrupts_pending_.load() == 0) return;
    give_up();
    {
        std::unique_lock gate(gate_mutex_);
        gate_cv_.wait(gate, [&] { return interrupts_pending_.load() == 0; });
    }
    take_back();
}

void cpu_gate::interrupt(const std::function<void()>& routine) {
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

cpu_gate::released::released(cpu_gate& gate) : gate_(gate), held_(gate.holds_processor()) {
    if (held_) gate_.give_up();
}

cpu_gate::released::~released() {
    if (held_) gate_.take_back();
}

void cpu_gate::give_up() {
    owner_.store(std::thread::id{});
    processor_.unlock();
}

void cpu_gate::take_back() {
    processor_.lock();
    owner_.store(std::this_thread::get_id());
}

}  // namespace pc
