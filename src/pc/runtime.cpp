#include "pc/runtime.h"

#include <utility>

namespace pc {

void runtime::atexit(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }

void runtime::run_exit_hooks() {
    if (ran_) return;
    ran_ = true;
    // A hook may itself call exit(); it must not run the hooks a second time.
    while (!hooks_.empty()) {
        auto hook = std::move(hooks_.back());
        hooks_.pop_back();
        hook();
    }
}

void runtime::exit(int status) {
    run_exit_hooks();
    throw program_exit{status};
}

}  // namespace pc
