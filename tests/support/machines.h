// Machines for tests: fonts read once per test process, and the program bound to a machine.
#pragma once

#include <filesystem>
#include <memory>

#include "control/state.h"
#include "pc/machine.h"
#include "screen/platform.h"

namespace testing_support {

inline std::shared_ptr<const pc::machine_fonts> test_fonts() {
    static const auto fonts = std::make_shared<const pc::machine_fonts>(pc::machine_fonts::load({}));
    return fonts;
}

inline pc::machine_config config_in(const std::filesystem::path& folder, bool mouse_installed = true) {
    pc::machine_config config;
    config.lesson_folder = folder;
    config.mouse_installed = mouse_installed;
    return config;
}

// The program's routines run on the calling thread over this machine, their state as loaded.
class bound_machine {
public:
    explicit bound_machine(const std::filesystem::path& folder, bool mouse_installed = true)
        : machine(config_in(folder, mouse_installed), test_fonts()) {
        pictutor::bind_machine(&machine);
        pictutor::reset_program_state();
    }
    ~bound_machine() { pictutor::bind_machine(nullptr); }
    bound_machine(const bound_machine&) = delete;
    bound_machine& operator=(const bound_machine&) = delete;

    pc::machine machine;
};

}  // namespace testing_support
