// The printer device: bytes sent to PRN are collected as one job and handed to the host's spooler
// when the program ends.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
    command_spooler(std::string command, std::string fallback_file);
    std::string spool(const std::string& job) override;

private:
    std::string command_;
    std::string fallback_file_;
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
