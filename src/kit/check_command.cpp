// `check`: every problem of a lesson that a student would meet, reported before one does.
#include <filesystem>
#include <iostream>
#include <string>

#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/lesson_check.h"

namespace kit {

namespace {

std::string counted(int n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The last line: what was checked and what was found.
std::string check_verdict(const std::filesystem::path& folder, int errors, int warnings) {
    const std::string where = folder == "." || folder.empty() ? "the lesson in this folder" : folder.string();
    if (errors == 0 && warnings == 0) return "Checked " + where + ": no problems found.";
    std::string found = errors > 0 ? counted(errors, "error") : "";
    if (warnings > 0) found += (found.empty() ? "" : " and ") + counted(warnings, "warning");
    return "Checked " + where + ": " + found + (errors > 0 ? " (the student would meet them)." : ".");
}

}  // namespace

CLI::App* add_check_command(CLI::App& app, int& status) {
    namespace fs = std::filesystem;
    auto* cmd = app.add_subcommand("check", "Report every problem of a lesson, read from TOP as pictutor reads it");
    static fs::path folder = ".";
    static bool quiet = false;
    cmd->add_option("DIR", folder, "the lesson folder (default: the current folder)");
    cmd->add_flag("-q,--quiet", quiet, "print nothing: the status says 0 clean or warnings only, 1 errors");
    cmd->footer("Reports are FILE:LINE: error|warning: message, one a line (FILE: alone for the whole file).");
    cmd->callback([&status] {
        diagnostics report(std::cout, quiet);
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            report.error(folder.string(), 0, "not a folder");
        else
            check_lesson(folder, report);
        status = report.status();
        // The reports are for editors and scripts on standard output; the verdict is for the
        // teacher, who otherwise sees nothing at all when the lesson is clean.
        if (!quiet) std::cerr << check_verdict(folder, report.errors(), report.warnings()) << '\n';
    });
    return cmd;
}

}  // namespace kit
