// Runs pictutor-kit as a teacher would, in a scratch folder of the test's own, and reads back
// its status, its output and the files it wrote.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/lesson_builder.h"

namespace kit_testing {

struct run_result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// A scratch folder of the test's own, and pictutor-kit run in it.
class scratch : public testing_support::lesson_folder {
public:
    explicit scratch(const std::string& tag) : lesson_folder("kit-" + tag) {}

    // pictutor-kit with these arguments, run in the scratch folder after `shell_before` in the
    // same shell (a umask, a file size limit).
    run_result kit(const std::vector<std::string>& args, const std::string& shell_before = "") const {
        std::string cmd = "cd '" + path().string() + "' && { " + shell_before + " '" PICTUTOR_KIT "'";
        for (const auto& a : args) cmd += " '" + a + "'";
        cmd += " >kit.out 2>kit.err; }";
        run_result r;
        const int rc = std::system(cmd.c_str());
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read("kit.out");
        r.err = read("kit.err");
        return r;
    }

    // A lesson as `new` and `build` make it: its sources in FOLDER-source, the lesson in FOLDER.
    run_result new_lesson(const std::string& folder) const {
        const run_result made = kit({"new", folder + "-source"});
        if (made.status != 0) return made;
        return kit({"build", folder + "-source", folder});
    }
};

}  // namespace kit_testing
