// `publish`: a lesson checked as `pictutor-kit check` checks it and gathered as `pictutor-kit web`
// gathers it, then stored under its name, in place of an older version in one transaction, so
// that every server on the store serves it at once and whole.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "content/lesson_model/lesson_identity.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/web_site.h"
#include "pc/content_files.h"
#include "server/commands.h"
#include "server/site_paths.h"

namespace server {

namespace fs = std::filesystem;

namespace {

// Filled while the command line is parsed and read by publish. An empty name means the folder's
// own.
struct publish_options {
    fs::path lesson;
    std::string name;
    fs::path player;
    store_options store;
};

// A normalized path that ends in a slash has an empty last part, so the parent's is taken:
// "lessons/birds/" gives "birds". Making the path absolute first lets "." yield the name of the
// current folder.
std::string default_name(const fs::path& lesson) {
    const fs::path normal = fs::absolute(lesson).lexically_normal();
    const fs::path name = normal.filename().empty() ? normal.parent_path().filename() : normal.filename();
    return name.string();
}

// The name, the folder and the gathered site are checked before the store is opened, so a lesson
// refused for any of these leaves the store untouched. The result is the command's exit status.
int publish(const publish_options& options) {
    kit::diagnostics report(std::cerr);
    const std::string name = options.name.empty() ? default_name(options.lesson) : options.name;
    if (!is_lesson_name(name)) {
        report.error(kit::shown(name), 0,
                     "not a lesson name: 1 to 64 of A-Z, a-z, 0-9, _ and -, and not \"teacher\", \"api\" or \"healthz\" "
                     "(--name NAME gives one)");
        return report.status();
    }
    if (!kit::lesson_is_folder(options.lesson, report)) return report.status();
    kit::site_request request;
    request.lesson = options.lesson;
    request.player = options.player;
    request.written = "lesson";
    request.offers_force = false;
    const auto site = kit::gather_site(request, report);
    if (!site) return report.status();

    // The lesson's part of the site; the player is the server's own, from its web player.
    const std::string folder = std::string(kit::site_lesson_folder) + "/";
    std::vector<lesson_file> files;
    // The slash at the end of `folder` keeps out a path that merely begins with the same letters.
    // Stored paths keep the folder in front, because the server looks files up by the path within
    // the site.
    for (const kit::site_file& f : site->files)
        if (f.path.compare(0, folder.size(), folder) == 0) files.push_back({f.path, content_type_for(f.path), f.bytes});
    // The identity is computed from the lesson folder itself, not from the gathered files. The
    // server uses it to find the lesson for records sent without a lesson name in their address.
    const pc::content_files lesson_files(options.lesson);
    const lesson_info info{name, site->title, pictutor::lesson_identity(lesson_files, lesson_files.list()), utc_now(),
                           static_cast<std::int64_t>(files.size())};

    const auto store = open_for_command(options.store);
    if (!store) return 1;
    try {
        store->publish_lesson(info, files);
    } catch (const store_error& e) {
        report.error(store->where(), 0, std::string("the lesson was not stored: ") + e.what());
        return 1;
    }
    std::cout << "Published " << kit::shown(options.lesson) << " as " << name << " (\"" << site->title << "\", "
              << site->lesson_files << " lesson files with files.json and files.js) in " << store->where()
              << ": served at /" << name << "/.\n";
    return 0;
}

}  // namespace

CLI::App* add_publish_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("publish", "Check a lesson and store it for the server to serve at /NAME/");
    // Static because the parser keeps references to these fields and runs the callback after this
    // function has returned; a local would be gone by then. The assignment below clears values
    // left by an earlier call.
    static publish_options options;
    options = publish_options{};
    cmd->add_option("LESSON_DIR", options.lesson, "the lesson folder")->required();
    cmd->add_option("--name", options.name,
                    "the lesson's name in its address (default: the folder's name): 1 to 64 of A-Z, a-z, 0-9, _ and -");
    cmd->add_option("--player", options.player, "the browser's player (default: web-player beside pictutor-server)");
    add_store_options(*cmd, options.store);
    cmd->footer("The lesson is checked as pictutor-kit check does and refused when it has errors. The files\n"
                "pictutor-kit web would publish are stored under NAME, in place of an older version of it;\n"
                "every pictutor-server on the same store serves the new version at once.");
    // `status` is held by reference, so the caller's variable has to outlive the parsing that runs
    // this callback.
    cmd->callback([&status] { status = publish(options); });
    return cmd;
}

}  // namespace server
