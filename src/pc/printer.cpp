// The printer device and the file spooler that takes its job.
#include "pc/printer.h"

#include "pc/folder_files.h"

#include <cassert>
#include <filesystem>
#include <utility>

namespace pc {

// ---- report_file ----

std::string report_file::shown_path() const {
    const std::filesystem::path path = folder / name;
    std::error_code ec;
    // The error_code form reports a failure instead of throwing; the path is then shown as it was
    // given, since this text is itself part of error messages.
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path.string() : absolute.lexically_normal().string();
}

std::string report_file::append(const std::string& job) const {
    return append_to_folder_file(folder_files(folder), name, job);
}

std::string report_file::not_saved(const std::string& opening, const std::string& problem, const std::string& job) const {
    return "\n" + opening + " could not be saved in " + shown_path() + " (" + problem + "). Here it is:\n" + job;
}

// ---- file_spooler ----

file_spooler::file_spooler(report_file file) : file_(std::move(file)) {}

std::string file_spooler::spool(const std::string& job) {
    // An empty string means the job was saved. Otherwise the whole job goes back in the console
    // text, because finish_job has already taken it out of the printer.
    const std::string problem = file_.append(job);
    if (!problem.empty()) return file_.not_saved("The report", problem, job);
    return "\nThe report was saved in " + file_.shown_path() + "\n";
}

// ---- printer ----

printer::printer(std::shared_ptr<print_spooler> spooler) : spooler_(std::move(spooler)) { assert(spooler_); }

void printer::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // Both strings grow together, but finish_job empties job_ alone, so printed_ keeps the bytes
    // of jobs already spooled.
    job_.append(bytes);
    printed_.append(bytes);
}

std::string printer::job() const {
    std::lock_guard lock(mutex_);
    return job_;
}

std::string printer::printed() const {
    std::lock_guard lock(mutex_);
    return printed_;
}

std::string printer::finish_job() {
    std::string job;
    {
        std::lock_guard lock(mutex_);
        // The swap takes the job and empties job_ under one lock, so a concurrent write lands
        // wholly in this job or stays for the next, and a second call finds nothing to spool.
        job.swap(job_);
    }
    if (job.empty()) return "";
    return spooler_->spool(job);  // may take a while: no lock held
}

}  // namespace pc
