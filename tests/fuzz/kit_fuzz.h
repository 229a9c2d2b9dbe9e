// What the fuzz targets of the kit's commands share: a scratch folder of the process, and a
// command run in-process as pictutor-kit runs it, from its own command line, with what it
// prints thrown away.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "../support/lesson_builder.h"

namespace kit_fuzzing {

// Reported as a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

inline const testing_support::lesson_folder& scratch() {
    static const testing_support::lesson_folder folder("kit-fuzz");
    return folder;
}

inline std::filesystem::path scratch_file(const std::string& name) { return scratch().path() / name; }

// Takes every character, keeps none: the tables and messages are still formatted in full.
class discarding_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

using add_command = CLI::App* (*)(CLI::App&, int&);

// Runs the command `add` makes with `arguments` (after the command's name) and gives its exit
// status. A command line the command refuses is the target's fault, not the input's.
inline int run_command(add_command add, const std::vector<std::string>& arguments) {
    CLI::App app{"pictutor-kit"};
    app.require_subcommand(1);
    int status = 0;
    CLI::App* command = add(app, status);
    std::vector<std::string> reversed{command->get_name()};
    reversed.insert(reversed.end(), arguments.begin(), arguments.end());
    std::reverse(reversed.begin(), reversed.end());

    static discarding_buffer discard;
    std::streambuf* const out = std::cout.rdbuf(&discard);
    std::streambuf* const err = std::cerr.rdbuf(&discard);
    bool refused = false;
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError&) {
        refused = true;
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    if (refused) fail("the command line was refused");
    return status;
}

}  // namespace kit_fuzzing
