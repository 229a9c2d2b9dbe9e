// The printer device: bytes sent to PRN are collected as one job and handed to the host's spooler
// when the program ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace pc {

// Where a finished print job goes. Returns one line for the console saying where the report went.
class print_spooler {
public:
    virtual ~print_spooler() = default;
    virtual std::string spool(const std::string& job) = 0;
};

// The computer's printer through a command (the CUPS `lp`), given the job on its standard input;
// when the command cannot be run, fails or takes too long, the job is appended to a file instead.
class command_spooler final : public print_spooler {
public:
    // The command is run without a shell, found on PATH; it is killed when it takes longer than `timeout`.
    command_spooler(std::string command, std::string fallback_file,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string spool(const std::string& job) override;

private:
    std::string command_;
    std::string fallback_file_;
    std::chrono::milliseconds timeout_;
};

// Appends every job to a file (scripts and tests).
class file_spooler final : public print_spooler {
public:
    explicit file_spooler(std::string path);
    std::string spool(const std::string& job) override;

private:
    std::string path_;
};

bool append_to_file(const std::string& path, const std::string& bytes);

class printer {
public:
    explicit printer(std::shared_ptr<print_spooler> spooler);

    void write(std::string_view bytes);  // unchanged: no line-end translation on the printer device
    std::string job() const;             // what was sent so far and not yet spooled
    std::string printed() const;         // every byte sent since power-on (tests)
    // End of the program: a non-empty job goes to the spooler; returns its console line or "".
    std::string finish_job();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<print_spooler> spooler_;
    std::string job_;
    std::string printed_;
};

}  // namespace pc
