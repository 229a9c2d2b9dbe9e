#include "pc/processor.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

namespace pc {

processor::processor(machine& m, std::function<void()> entry) : m_(m), entry_(std::move(entry)) {}

processor::~processor() {
    switch_off();
    if (thread_.joinable()) thread_.join();
}

void processor::start() {
    if (started_) throw std::logic_error("the processor has already started");
    started_ = true;
    thread_ = std::thread([this] {
#if defined(__linux__)
        // Named, so that a look at the process's threads (top -H, /proc) tells the program apart.
        pthread_setname_np(pthread_self(), "program");
#endif
        run();
    });
}

std::optional<int> processor::run_here() {
    if (started_) throw std::logic_error("the processor has already started");
    started_ = true;
    run();
    return status_;
}

void processor::run() {
    try {
        struct running {
            cpu_gate& cpu;
            explicit running(cpu_gate& c) : cpu(c) { cpu.program_started(); }
            ~running() { cpu.program_stopped(); }
        };
        try {
            const running on_the_cpu(m_.cpu);
            entry_();
            m_.rt.run_exit_hooks();
            status_ = 0;
        } catch (const program_exit& e) {
            status_ = e.status;
        }
        // The print job is complete when the program has ended.
        printing_.store(true);
        const std::string where = m_.prn.finish_job();
        printing_.store(false);
        if (!where.empty()) m_.con.write(where);
    } catch (const power_off&) {
        status_.reset();  // switched off: the program has no status of its own
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pictutor: internal error: %s\n", e.what());
        status_ = 70;
    }
    finished_.store(true);
    m_.input.program_ended();
}

void processor::switch_off() { m_.power.switch_off(); }

std::optional<int> processor::join() {
    if (thread_.joinable()) thread_.join();
    return status_;
}

}  // namespace pc
