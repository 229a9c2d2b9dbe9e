// Process exit and exit hooks of the old C run time: exit(code) ends the program from any depth.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace pc {

// Thrown by runtime::exit on the program thread and caught where the program thread began.
struct program_exit {
    int status;
};

class runtime {
public:
    // Hooks run in reverse order of registration, once, when the program ends (exit or return).
    void atexit(std::function<void()> hook);
    // Runs the hooks, then unwinds the program thread with the status.
    [[noreturn]] void exit(int status);
    // The program's entry returned: run the hooks as the C run time does.
    void run_exit_hooks();

private:
    std::vector<std::function<void()>> hooks_;
    bool ran_ = false;
};

}  // namespace pc
