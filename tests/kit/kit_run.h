// Runs pictutor-kit as a teacher would, in a scratch folder of the test's own, and reads back
// its status, its output and the files it wrote.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kit_testing {

struct run_result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

class scratch {
public:
    explicit scratch(const std::string& tag) {
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("pictutor-kit-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // pictutor-kit with these arguments, run in the scratch folder.
    run_result kit(const std::vector<std::string>& args) const {
        std::string cmd = "cd '" + dir_.string() + "' && '" PICTUTOR_KIT "'";
        for (const auto& a : args) cmd += " '" + a + "'";
        cmd += " >kit.out 2>kit.err";
        run_result r;
        const int rc = std::system(cmd.c_str());
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read("kit.out");
        r.err = read("kit.err");
        return r;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace kit_testing
