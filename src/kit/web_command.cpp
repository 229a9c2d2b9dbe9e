// `web`: a lesson as a web site that runs it in the browser: the player beside the lesson's
// files, unchanged, and files.json naming them. Only a lesson that passes `check` is written.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/web_site.h"

namespace kit {

namespace fs = std::filesystem;

// The command's options are registered here, but the work happens in the callback, which CLI11
// runs while parsing, after this function has returned. `status` is held by reference until then,
// so the caller's variable must outlive the parse.
CLI::App* add_web_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("web", "Write a web site that runs the lesson in a browser");
    // Static, because add_option and add_flag keep references to these variables and fill them at
    // parse time. The callback can then read them without capturing them.
    static fs::path lesson;
    static fs::path out;
    static fs::path player;
    static bool force = false;
    static std::vector<std::string> includes;
    static bool include_results = false;
    cmd->add_option("LESSON_DIR", lesson, "the lesson folder")->required();
    cmd->add_option("OUT_DIR", out, "the site's folder (made if missing); the lesson goes to OUT_DIR/lesson")->required();
    cmd->add_option("--player", player, "the browser's player (default: web-player beside pictutor-kit)");
    cmd->add_flag("--force", force, "write the site even when check reports errors (the student meets them there)");
    cmd->add_option("--include", includes, "also publish this file of the lesson folder (repeatable)");
    cmd->add_flag("--include-results", include_results,
                  "allow --include stulist.txt: the students' names and results go on the site");
    cmd->footer("The lesson is checked first, and not written when check reports an error unless --force is\n"
                "given. The site has the files a student can reach from TOP and intro.txt; nothing else of\n"
                "the folder (the class list, printed reports, box sources) unless named by --include.\n"
                "Serve OUT_DIR with any static web server and open it; pictutor-server publish serves\n"
                "a lesson and keeps its results.");
    cmd->callback([&status] {
        diagnostics report(std::cerr);
        std::error_code ec;
        // Tested before the paths are compared, because fs::canonical below needs a lesson that
        // exists.
        if (!lesson_is_folder(lesson, report)) {
            status = report.status();
            return;
        }
        // The site is written over and the lesson read from: neither may hold the other, or
        // making the site would empty the lesson (or publish the site inside it).
        {
            // OUT_DIR may not exist yet, so it gets weakly_canonical, which resolves the part that
            // is there and keeps the rest as written. A path that cannot be resolved comes back
            // empty, and is_within takes an empty outer path to hold everything, hence the test
            // for empty before the comparisons.
            const fs::path lesson_real = fs::canonical(lesson, ec);
            const fs::path out_real = fs::weakly_canonical(fs::absolute(out, ec), ec);
            if (!lesson_real.empty() && !out_real.empty()) {
                // With the lesson in /a/les, an OUT_DIR of /a/les/site is refused here, and so is
                // /a/les itself, since is_within also holds for equal paths.
                if (is_within(out_real, lesson_real)) {
                    report.error(out.string(), 0, "is inside the lesson folder " + lesson.string() +
                                                      ": the site goes in a folder of its own, outside the lesson");
                    status = report.status();
                    return;
                }
                // The other way round: with OUT_DIR /w and the lesson in /w/lesson, the site's
                // lesson folder would be the source folder itself.
                if (is_within(lesson_real, out_real)) {
                    report.error(lesson.string(), 0, "is inside the site's folder " + out.string() +
                                                         ", which writing the site would empty: copy the lesson elsewhere first");
                    status = report.status();
                    return;
                }
            }
        }
        // The braces fill the first five members of site_request in the order they are declared,
        // so a member added among them must be added here too. The rest keep their defaults. The
        // whole site is in memory before OUT_DIR is opened, so a refused lesson changes nothing
        // there.
        const auto gathered = gather_site({lesson, player, force, includes, include_results}, report);
        if (!gathered) {
            status = report.status();
            return;
        }

        // The site's lesson is made whole in a new folder beside the old one, which it then
        // replaces: a failure on the way leaves the old site as it was.
        output_folder site;
        if (const std::string why = site.open(out, true); !why.empty()) {
            report.error(out.string(), 0, why);
            status = report.status();
            return;
        }
        const fs::path site_lesson = out / site_lesson_folder;
        // A files.json marks the folder as a site's lesson that may be replaced, and an empty
        // folder may be taken as well. symlink_status looks at the entry itself, so a link does
        // not count as a folder here.
        if (fs::is_directory(fs::symlink_status(site_lesson, ec)) && !fs::exists(site_lesson / "files.json", ec) &&
            !fs::is_empty(site_lesson, ec)) {
            report.error(site_lesson.string(), 0, "holds files of another kind than a site's lesson: not written over");
            status = report.status();
            return;
        }
        new_folder staged;
        if (const std::string why = staged.open(site, site_lesson_folder); !why.empty()) {
            report.error(site_lesson.string(), 0, why);
            status = report.status();
            return;
        }
        // The player's files are written beside the old ones now and put in place with the
        // lesson, so that a failure leaves the old site's player too.
        const std::string in_lesson = std::string(site_lesson_folder) + "/";
        // These files stay open, not yet in place, until the commit loop below. Held by pointer,
        // each keeps its address while the vector grows.
        std::vector<std::unique_ptr<output_file>> player_out;
        for (const site_file& file : gathered->files) {
            // gather_site returns nothing whenever it reports an error, so the report has none
            // when the loop starts, and an error counted here comes from writing.
            if (report.errors()) break;
            if (file.path.starts_with(in_lesson)) {
                // "lesson/TOP.pic" goes into the staged folder as "TOP.pic"; a path without the
                // prefix, such as "index.html", goes to the site's root.
                const std::string name = file.path.substr(in_lesson.size());
                if (const std::string why = write_file(staged.folder(), name, file.bytes); !why.empty())
                    report.error((site_lesson / name).string(), 0, why);
                continue;
            }
            player_out.push_back(std::make_unique<output_file>());
            std::string why = player_out.back()->open(site, file.path);
            if (why.empty() && !player_out.back()->write(file.bytes)) why = player_out.back()->error();
            if (!why.empty()) report.error((out / file.path).string(), 0, why);
        }
        if (report.errors()) {
            std::cout << "Wrote nothing: the site in " << shown(out) << " is as it was.\n";
            status = report.status();
            return;
        }

        // The lesson goes in first. If that fails, the error stops the loop below before its first
        // commit, and the old player stays with the old lesson. If a player file fails later, the
        // new lesson is already in place and the remaining player files are not committed, which
        // is why the messages below tell three outcomes apart.
        const std::string not_placed = staged.commit();
        const bool placed = not_placed.empty();
        if (!placed) report.error(site_lesson.string(), 0, not_placed);
        for (auto& file : player_out) {
            if (report.errors()) break;
            if (const std::string why = file->commit(); !why.empty()) report.error(file->target().string(), 0, why);
        }
        if (report.errors() == 0)
            std::cout << "Wrote " << shown(out) << " (the player, and " << gathered->lesson_files
                      << (gathered->lesson_files == 1 ? " lesson file" : " lesson files") << " with files.json and files.js in "
                      << shown(site_lesson) << ").\n";
        else if (placed)
            std::cout << "Wrote the site's lesson in " << shown(site_lesson) << ", but not all of its player (above).\n";
        else
            std::cout << "Wrote nothing: the site in " << shown(out) << " is as it was.\n";
        status = report.status();
    });
    return cmd;
}

}  // namespace kit
