// The printer device: bytes sent to PRN are collected as one job and handed to the host's spooler
// when the program ends.
#pragma once

#include <chrono>
#include <filesystem>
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

// A file in the lesson folder that takes reports: each job appended whole, as the class list's
// lines are.
struct report_file {
    std::filesystem::path folder;
    std::string name;
    std::string append(const std::string& job) const;  // "" or the reason it failed
    std::string shown_path() const;  // as the user can find it again from anywhere
    // The console text for a job that could not be saved: `opening` ("The report" or the
    // like), where and why, and the report itself, so that it is not lost.
    std::string not_saved(const std::string& opening, const std::string& problem, const std::string& job) const;
};

// Appends every job to a file (scripts and tests).
class file_spooler final : public print_spooler {
public:
    explicit file_spooler(report_file file);
    std::string spool(const std::string& job) override;

private:
    report_file file_;
};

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
