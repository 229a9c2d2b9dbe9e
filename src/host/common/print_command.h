// The desktop's printer: a print command run without a shell, the job on its standard input.
#pragma once

#include <chrono>
#include <string>

#include "pc/printer.h"

namespace host {

// The computer's printer through a command (the CUPS `lp`), given the job on its standard input;
// when the command cannot be run, fails or takes too long, the job is appended to a file instead.
class command_spooler final : public pc::print_spooler {
public:
    // The command is run without a shell, found on PATH; it is killed when it takes longer than `timeout`.
    command_spooler(std::string command, pc::report_file fallback,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string spool(const std::string& job) override;

private:
    std::string command_;
    pc::report_file fallback_;
    std::chrono::milliseconds timeout_;
};

}  // namespace host
