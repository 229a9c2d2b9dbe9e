// The site of a lesson as the browser's player runs it, gathered in memory: `web` writes it to a
// folder, `scorm` packs it into a zip.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kit/diagnostics.h"

namespace kit {

// The browser's player: every file of it, at the site's root.
inline constexpr const char* player_files[] = {"index.html",         "pictutor.js",          "pictutor-scorm.js",
                                               "pictutor-engine.js", "pictutor-engine.wasm", "machine-fonts.bin",
                                               "pictutor-player-files.js", "pictutor-send.js"};

// The folder the lesson's files go to in the site.
inline constexpr const char* site_lesson_folder = "lesson";

struct site_file {
    std::string path;  // in the site, "/" between folders: "index.html", "lesson/TOP.pic"
    std::string bytes;
};

struct site_request {
    std::filesystem::path lesson;
    std::filesystem::path player;  // empty: web-player beside pictutor-kit
    bool force = false;            // gathered even when check reports errors
    std::vector<std::string> includes;
    bool include_results = false;  // stulist.txt may be among the includes
    std::string written = "site";  // what is not written when check finds errors
    bool offers_force = true;      // whether the refusal names --force
    // Where check's report goes: the command's standard output; nowhere (a server that checked
    // a draft in a scratch folder itself) when null.
    std::ostream* check_report = &std::cout;
};

struct web_site {
    // The player's files in player_files' order, then the lesson's in byte order of their
    // names, then lesson/files.json and lesson/files.js.
    std::vector<site_file> files;
    std::size_t lesson_files = 0;  // the lesson's own among them
    std::string title;             // pictutor::lesson_title_text's
};

// Whether a name is UTF-8, as a browser can ask for it.
bool is_utf8(const std::string& s);

// Whether `inner` is `outer` or lies inside it; both resolved, absolute.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// False, reported, when `lesson` is not a folder.
bool lesson_is_folder(const std::filesystem::path& lesson, diagnostics& report);

// The site of a lesson that passes `check` (check's report to the request's check_report): the player,
// the files a student can reach from TOP, intro.txt and what the request includes. Nothing,
// with every reason in `report`, when it is refused or a file cannot be read; a lesson file
// that cannot be opened is left out with a warning.
std::optional<web_site> gather_site(const site_request& request, diagnostics& report);

}  // namespace kit
