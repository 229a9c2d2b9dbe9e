// `scorm`: a lesson's site packed as a SCORM package for an LMS: what `web` writes, with
// imsmanifest.xml, in one zip that comes out the same for the same lesson.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/scorm_manifest.h"
#include "kit/web_site.h"
#include "kit/zip_archive.h"

namespace kit {

namespace fs = std::filesystem;

namespace {

// A whole percent, 0 to 100, or why not.
std::string percent_problem(const std::string& value) {
    // At most three characters are let through, as 100 is the longest valid value, so std::stoi
    // below never meets a number too big for an int. Signs and points fail the digit test: -5 and
    // 8.5 are refused, while 007 passes and reads as 7.
    const bool digits = !value.empty() && value.size() <= 3 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    // CLI11 takes an empty string from a validator as success and any other text as the error to
    // show.
    if (digits && std::stoi(value) <= 100) return "";
    return "the percent a student needs to pass is a whole number from 0 to 100, not '" + value + "'";
}

}  // namespace

// Only sets the command up: the work is in the callback, which CLI11 runs once the arguments have
// been parsed. The callback holds status by reference, so the caller's variable has to outlive the
// parse.
CLI::App* add_scorm_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("scorm", "Write a SCORM package that runs the lesson in an LMS (Moodle, Canvas)");
    // CLI11 keeps references to these variables and fills them in after this function has
    // returned, so they are static; as locals they would be gone by then. The callback reads them
    // without capturing them.
    static fs::path lesson;
    static fs::path out;
    static fs::path player;
    static std::string version = "1.2";
    static std::string mastery;
    static bool force = false;
    static std::vector<std::string> includes;
    static bool include_results = false;
    cmd->add_option("LESSON_DIR", lesson, "the lesson folder")->required();
    cmd->add_option("OUT_ZIP", out, "the package to write, outside the lesson folder")->required();
    cmd->add_option("--version", version, "the SCORM version the LMS is to track: 1.2 (Moodle tracks it best) or 2004")
        ->check(CLI::IsMember({"1.2", "2004"}))
        ->capture_default_str();
    cmd->add_option("--mastery", mastery, "the percent a student needs to pass (without it, a finished lesson is completed)")
        ->check(CLI::Validator(percent_problem, "PERCENT"));
    cmd->add_option("--player", player, "the browser's player (default: web-player beside pictutor-kit)");
    cmd->add_flag("--force", force, "write the package even when check reports errors (the student meets them there)");
    cmd->add_option("--include", includes, "also publish this file of the lesson folder (repeatable)");
    cmd->add_flag("--include-results", include_results,
                  "allow --include stulist.txt: the students' names and results go in the package");
    cmd->footer("The package holds what `web` writes (the player, and the lesson under lesson/) and\n"
                "imsmanifest.xml. The lesson is checked first, and not written when check reports an error\n"
                "unless --force is given. Upload OUT_ZIP to the LMS as a SCORM package.");
    cmd->callback([&status] {
        // No mastery and a mastery of 0 are different cases: without the option there is no pass
        // mark at all, while 0 becomes a pass mark of 0 and is written to the manifest.
        const std::optional<int> pass_mark = mastery.empty() ? std::nullopt : std::optional<int>(std::stoi(mastery));
        const scorm_version kind = version == "2004" ? scorm_version::v2004 : scorm_version::v1_2;
        diagnostics report(std::cerr);
        if (!lesson_is_folder(lesson, report)) {
            status = report.status();
            return;
        }
        // A package inside the lesson would be published with the lesson's next site.
        std::error_code ec;
        // Both paths are resolved before they are compared, so a symbolic link or a ".." can't
        // hide that the package would land in the lesson. The package may not exist yet, hence
        // weakly_canonical, which resolves as much of the path as exists. A path that can't be
        // resolved comes back empty, and the comparison is then skipped.
        const fs::path lesson_real = fs::canonical(lesson, ec);
        const fs::path out_real = fs::weakly_canonical(fs::absolute(out, ec), ec);
        if (!lesson_real.empty() && !out_real.empty() && is_within(out_real, lesson_real)) {
            report.error(out.string(), 0, "is inside the lesson folder " + lesson.string() +
                                              ": the package goes outside the lesson");
            status = report.status();
            return;
        }
        auto gathered = gather_site({lesson, player, force, includes, include_results, "package"}, report);
        if (!gathered) {
            status = report.status();
            return;
        }

        // Only the file list is moved out; the title and the lesson file count are still read from
        // gathered below.
        std::vector<site_file> files = std::move(gathered->files);
        // Sorting by path fixes the order of both the zip entries and the manifest's file list,
        // whatever order the files were gathered in.
        std::sort(files.begin(), files.end(), [](const site_file& a, const site_file& b) { return a.path < b.path; });
        scorm_package package{kind, gathered->title, pass_mark, {}};
        for (const site_file& file : files) package.files.push_back(file.path);
        // The manifest is made and put in front only after package.files has been filled, so it
        // leads the archive and doesn't list itself.
        files.insert(files.begin(), site_file{"imsmanifest.xml", scorm_manifest(package)});

        std::string zip;
        // An empty why means that all went well so far. Each step runs only if those before it
        // succeeded, so commit is reached only with the whole zip written, and the first failure's
        // reason is the one reported.
        std::string why = make_zip(files, zip);
        output_file written;
        if (why.empty()) why = written.open(out);
        if (why.empty() && !written.write(zip)) why = written.error();
        if (why.empty()) why = written.commit();
        if (!why.empty()) report.error(out.string(), 0, why);
        if (report.errors()) {
            std::cout << "Wrote nothing: " << shown(out) << " is as it was.\n";
            status = report.status();
            return;
        }
        std::cout << "Wrote " << shown(out) << " (SCORM " << (kind == scorm_version::v1_2 ? "1.2" : "2004 4th Edition")
                  << " package: the player and " << gathered->lesson_files
                  << (gathered->lesson_files == 1 ? " lesson file" : " lesson files") << ").\n";
        status = report.status();
    });
    return cmd;
}

}  // namespace kit
