// Runs the program, on its own thread as it ran on the CPU or inline on the caller's, and reports how it ended.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "pc/machine.h"

namespace pc {

class processor {
public:
    // `entry` is the program's entry; it returns normally or ends through runtime::exit.
    processor(machine& m, std::function<void()> entry);
    ~processor();  // switches the machine off and joins

    // Either of these, once: start() runs the program on a thread of its own; run_here() runs it
    // on the calling thread to its end (its waits yield to the host, see machine_config::yield)
    // and returns what join() would.
    void start();
    std::optional<int> run_here();
    // Switch the machine off: blocked program calls unwind, the thread ends, nothing more is written.
    void switch_off();
    // Blocks until the program has ended; its exit status (0 for a return from the entry), or
    // nothing when it was switched off.
    std::optional<int> join();
    bool finished() const { return finished_.load(); }
    // True while the program has ended and its print job is being handed to the printer: the
    // report has left the machine, and switching off does not take it back.
    bool printing() const { return printing_.load(); }

private:
    void run();

    machine& m_;
    std::function<void()> entry_;
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<bool> printing_{false};
    std::optional<int> status_;
};

}  // namespace pc
