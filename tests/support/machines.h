// Machines for tests: fonts read once per test process, and the program bound to a machine.
#pragma once

#include <filesystem>
#include <memory>

#include "control/state.h"
#include "host/common/session.h"
#include "pc/machine.h"

namespace testing_support {

inline std::shared_ptr<const pc::machine_fonts> test_fonts() { return host::session_fonts(); }

inline pc::machine_config config_in(const std::filesystem::path& folder, bool mouse_installed = true) {
    pc::machine_config config;
    config.lesson_folder = folder;
    config.mouse_installed = mouse_installed;
    return config;
}

inline host::session_config session_in(const std::filesystem::path& folder, bool mouse_installed) {
    host::session_config config;
    config.lesson_folder = folder;
    config.mouse_installed = mouse_installed;
    return config;
}

// The program's routines run on the calling thread over this machine, their state as loaded:
// a session that is never started.
class bound_machine {
public:
    explicit bound_machine(const std::filesystem::path& folder, bool mouse_installed = true)
        : session_(session_in(folder, mouse_installed)), machine(session_.machine()) {
        pictutor::reset_program_state();
    }
    bound_machine(const bound_machine&) = delete;
    bound_machine& operator=(const bound_machine&) = delete;

private:
    host::session session_;

public:
    pc::machine& machine;
};

}  // namespace testing_support
