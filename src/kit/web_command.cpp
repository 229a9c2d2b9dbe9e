// `web`: a lesson as a web site that runs it in the browser: the player beside the lesson's
// files, unchanged, and files.json naming them. Only a lesson that passes `check` is written.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "content/lesson_model/lesson_walk.h"
#include "host/common/cp850_text.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/lesson_check.h"
#include "kit/lesson_text.h"
#include "pc/content_files.h"
#include "pc/dos_names.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

constexpr const char* player_files[] = {"index.html",           "pictutor.js",       "pictutor-engine.js",
                                        "pictutor-engine.wasm", "machine-fonts.bin", "pictutor-player-files.js"};

std::string base64(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The length of the UTF-8 sequence starting at s[i], or 0 when none starts there.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size() || (len == 2 && b < 0xC2)) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

bool is_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// A JSON string. Bytes that are not UTF-8 are read as Latin-1 (\u00XX), so that any name on
// disk gives a valid file.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    char escape[8];
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = utf8_sequence(s, i);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b == 0x7F || len == 0) {
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            out += escape;
        } else {
            out.append(s, i, len);
            i += len;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// The lesson's title: the first line of its intro.txt (found as the program finds it), else
// the folder's name.
std::string lesson_title(const fs::path& lesson) {
    pc::content_files files(lesson);
    if (const auto intro = files.find("intro.txt")) {
        std::ifstream in(lesson / *intro, std::ios::binary);
        std::string line;
        std::getline(in, line);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\x1a')) line.pop_back();
        const std::string title = host::cp850_to_utf8(line);
        if (!title.empty()) return title;
    }
    const fs::path absolute = fs::absolute(lesson).lexically_normal();
    const std::string name = (absolute.has_filename() ? absolute : absolute.parent_path()).filename().string();
    return name.empty() ? "pictutor" : name;
}

fs::path default_player() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("web-player") : self.parent_path() / "web-player";
}

}  // namespace

CLI::App* add_web_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("web", "Write a web site that runs the lesson in a browser");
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
                "Serve OUT_DIR with any static web server (scripts/serve) and open it.");
    cmd->callback([&status] {
        diagnostics report(std::cerr);
        std::error_code ec;
        if (!fs::is_directory(lesson, ec)) {
            report.error(lesson.string(), 0, "not a folder");
            status = report.status();
            return;
        }
        {
            std::ostringstream found;
            diagnostics checked(found);
            check_lesson(lesson, checked);
            std::cout << found.str();
            if (checked.status() != 0 && !force) {
                report.error(lesson.string(), 0, "the lesson has errors (above): no site written (--force writes it)");
                status = report.status();
                return;
            }
            if (checked.status() != 0) report.warning(lesson.string(), 0, "the lesson has errors (above): written as --force asks");
        }
        const fs::path from = player.empty() ? default_player() : player;
        for (const char* name : player_files) {
            if (!fs::is_regular_file(from / name, ec)) {
                report.error(from.string(), 0,
                             std::string("no browser player here (") + name +
                                 " is missing): build it with emscripten (PICTUTOR_WEB) or give --player DIR");
                status = report.status();
                return;
            }
        }

        // What a student can reach, and what --include names; the class list only on request.
        std::set<std::string> published;
        {
            const pc::content_files files(lesson);
            const pc::content_files::listing listed = files.list();
            const pictutor::lesson_walk walk = pictutor::walk_lesson(files, listed);
            published.insert(walk.files.begin(), walk.files.end());
            // A name as the folder spells it, else as the program finds it.
            const auto find = [&](const std::string& wanted) -> std::optional<std::string> {
                if (!pc::content_files::is_plain_name(wanted)) return std::nullopt;
                if (std::find(listed.names.begin(), listed.names.end(), wanted) != listed.names.end()) return wanted;
                return files.find(wanted, listed);
            };
            for (const std::string& wanted : includes) {
                const auto found = find(wanted);
                if (!found) {
                    report.error((lesson / wanted).string(), 0, "--include names no file of the lesson folder");
                    continue;
                }
                if (pc::dos_upper(*found) == "STULIST.TXT" && !include_results) {
                    report.error((lesson / *found).string(), 0,
                                 "is the class list, with the students' names and results: not published "
                                 "without --include-results");
                    continue;
                }
                published.insert(*found);
            }
            if (report.errors()) {
                status = report.status();
                return;
            }
        }

        // The lesson's regular files, in byte order; folders inside it are no part of it, and a
        // link is followed only while it stays in the folder, as the program follows it.
        std::vector<std::string> names;
        const fs::path inside = fs::weakly_canonical(lesson, ec);
        for (const auto& entry : fs::directory_iterator(lesson, ec)) {
            std::error_code entry_ec;
            if (!entry.is_regular_file(entry_ec)) continue;
            if (!published.count(entry.path().filename().string())) continue;
            if (entry.is_symlink(entry_ec) && fs::canonical(entry.path(), entry_ec).parent_path() != inside) {
                report.warning(entry.path().string(), 0, "leads outside the lesson folder: left out of the site");
                continue;
            }
            names.push_back(entry.path().filename().string());
        }
        if (ec) {
            report.error(lesson.string(), 0, "cannot list the folder (" + ec.message() + ")");
            status = report.status();
            return;
        }
        std::sort(names.begin(), names.end());

        const fs::path site_lesson = out / "lesson";
        if (fs::exists(site_lesson, ec) && !fs::exists(site_lesson / "files.json", ec) &&
            !fs::is_empty(site_lesson, ec)) {
            report.error(site_lesson.string(), 0, "holds files of another kind than a site's lesson: not written over");
            status = report.status();
            return;
        }
        fs::remove_all(site_lesson, ec);  // the lesson of an earlier site: none of its files may linger
        fs::create_directories(site_lesson, ec);
        if (ec) {
            report.error(site_lesson.string(), 0, "cannot be made (" + ec.message() + ")");
            status = report.status();
            return;
        }
        const auto copy = [&](const fs::path& source, const fs::path& target) {
            if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) {
                report.error(target.string(), 0, "cannot be written (" + ec.message() + ")");
                return false;
            }
            return true;
        };
        for (const char* name : player_files)
            if (!copy(from / name, out / name)) break;
        for (const std::string& name : names) {
            if (report.errors()) break;
            copy(lesson / name, site_lesson / name);
            const std::string upper = pc::dos_upper(name);
            if (upper == "STULIST.TXT" || upper == "PRINTER-OUTPUT.TXT")
                report.warning((lesson / name).string(), 0,
                               "is published with the lesson, and with it the students' names and results");
            if (!is_utf8(name))
                report.warning((lesson / name).string(), 0,
                               "its name is not UTF-8, which a browser cannot ask for: the lesson there will not find it");
        }
        if (report.errors()) {
            status = report.status();
            return;
        }

        std::ostringstream list;
        list << "{\"title\": " << json_string(lesson_title(lesson)) << ", \"files\": [";
        for (std::size_t i = 0; i < names.size(); ++i) list << (i ? ", " : "") << json_string(names[i]);
        list << "]}\n";
        std::ofstream index(site_lesson / "files.json", std::ios::binary | std::ios::trunc);
        index << list.str();
        index.close();
        if (!index) report.error((site_lesson / "files.json").string(), 0, "cannot be written");

        // The same list and files as a script, for the page opened from a disk (file://), where
        // it may run scripts but not fetch.
        std::ofstream script(site_lesson / "files.js", std::ios::binary | std::ios::trunc);
        script << "// This lesson's files for a page opened from a disk, where it cannot fetch them.\n"
                  "var pictutorFiles = window.pictutorFiles = window.pictutorFiles || {};\n"
               << "pictutorFiles[\"lesson/files.json\"] = \"" << base64(list.str()) << "\";\n";
        for (const std::string& name : names) {
            std::string bytes;
            if (!read_whole_file(site_lesson / name, bytes)) {
                report.error((site_lesson / name).string(), 0, "cannot be read back");
                break;
            }
            script << "pictutorFiles[" << json_string("lesson/" + name) << "] = \"" << base64(bytes) << "\";\n";
        }
        script.close();
        if (!script) report.error((site_lesson / "files.js").string(), 0, "cannot be written");
        status = report.status();
    });
    return cmd;
}

}  // namespace kit
