// `check`: every problem of a lesson that a student would meet, reported before one does.
#include <filesystem>
#include <iostream>

#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/lesson_check.h"

namespace kit {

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
    });
    return cmd;
}

}  // namespace kit
