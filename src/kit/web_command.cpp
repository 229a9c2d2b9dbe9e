// `web`: a lesson as a web site that runs it in the browser: the player beside the lesson's
// files, unchanged, and files.json naming them. Only a lesson that passes `check` is written.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "content/lesson_model/lesson_walk.h"
#include "host/common/cp850_text.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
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

// The player's files are this build's own: generous, but still a bound.
constexpr std::uint64_t largest_player_file = std::uint64_t{256} * 1024 * 1024;

// Whether `inner` is `outer` or lies inside it; both resolved, absolute.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end() && !o->empty(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

// The lesson's title: the first line of its intro.txt (found as the program finds it), else
// the folder's name.
std::string lesson_title(const fs::path& lesson) {
    pc::content_files files(lesson);
    if (const auto intro = files.find("intro.txt")) {
        // The first line is all that is wanted: one piece of the file, read as the program opens it.
        input_file in;
        std::string line;
        if (in.open_in(files.files(), *intro).empty() && in.read_some(line, 4096) > 0)
            line = line.substr(0, line.find_first_of("\r\n"));
        else
            line.clear();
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
        // The site is written over and the lesson read from: neither may hold the other, or
        // making the site would empty the lesson (or publish the site inside it).
        {
            const fs::path lesson_real = fs::canonical(lesson, ec);
            const fs::path out_real = fs::weakly_canonical(fs::absolute(out, ec), ec);
            if (!lesson_real.empty() && !out_real.empty()) {
                if (is_within(out_real, lesson_real)) {
                    report.error(out.string(), 0, "is inside the lesson folder " + lesson.string() +
                                                      ": the site goes in a folder of its own, outside the lesson");
                    status = report.status();
                    return;
                }
                if (is_within(lesson_real, out_real)) {
                    report.error(lesson.string(), 0, "is inside the site's folder " + out.string() +
                                                         ", which writing the site would empty: copy the lesson elsewhere first");
                    status = report.status();
                    return;
                }
            }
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

        // The site's lesson is made whole in a new folder beside the old one, which it then
        // replaces: a failure on the way leaves the old site as it was.
        output_folder site;
        if (const std::string why = site.open(out, true); !why.empty()) {
            report.error(out.string(), 0, why);
            status = report.status();
            return;
        }
        const fs::path site_lesson = out / "lesson";
        if (fs::is_directory(fs::symlink_status(site_lesson, ec)) && !fs::exists(site_lesson / "files.json", ec) &&
            !fs::is_empty(site_lesson, ec)) {
            report.error(site_lesson.string(), 0, "holds files of another kind than a site's lesson: not written over");
            status = report.status();
            return;
        }
        new_folder staged;
        if (const std::string why = staged.open(site, "lesson"); !why.empty()) {
            report.error(site_lesson.string(), 0, why);
            status = report.status();
            return;
        }
        // The player's files are written beside the old ones now and put in place with the
        // lesson, so that a failure leaves the old site's player too.
        std::vector<std::unique_ptr<output_file>> player_out;
        for (const char* name : player_files) {
            std::string bytes;
            read_rules rules;
            rules.max_bytes = largest_player_file;
            if (const std::string why = read_file(from / name, bytes, rules); !why.empty()) {
                report.error((from / name).string(), 0, why);
                break;
            }
            player_out.push_back(std::make_unique<output_file>());
            std::string why = player_out.back()->open(site, name);
            if (why.empty() && !player_out.back()->write(bytes)) why = player_out.back()->error();
            if (!why.empty()) {
                report.error((out / name).string(), 0, why);
                break;
            }
        }

        // Each lesson file read once, as the program opens it (inside the folder, a regular file
        // no larger than its kind can be), copied and added to files.js as it goes: the page
        // opened from a disk (file://) may run scripts but not fetch.
        output_file script;
        if (report.errors() == 0)
            if (const std::string why = script.open(staged.folder(), "files.js"); !why.empty())
                report.error((site_lesson / "files.js").string(), 0, why);
        script.write("// This lesson's files for a page opened from a disk, where it cannot fetch them.\n"
                     "var pictutorFiles = window.pictutorFiles = window.pictutorFiles || {};\n");
        const pc::folder_files lesson_files(lesson);
        std::vector<std::string> copied;
        for (const std::string& name : names) {
            if (report.errors()) break;
            input_file in;
            read_rules rules;
            rules.max_bytes = largest_lesson_file(name);
            std::string bytes;
            if (const std::string why = in.open_in(lesson_files, name, rules); !why.empty()) {
                report.warning((lesson / name).string(), 0, why + ": left out of the site");
                continue;
            }
            if (!in.read_rest(bytes)) {
                report.error((lesson / name).string(), 0, in.error());
                break;
            }
            if (const std::string why = write_file(staged.folder(), name, bytes); !why.empty()) {
                report.error((site_lesson / name).string(), 0, why);
                break;
            }
            script.write("pictutorFiles[" + json_string("lesson/" + name) + "] = \"");
            // In pieces of whole 3-byte groups, so that a large file needs no second copy.
            constexpr std::size_t group = 3 * 16 * 1024;
            for (std::size_t at = 0; at < bytes.size(); at += group)
                script.write(base64(bytes.substr(at, group)));
            script.write("\";\n");
            copied.push_back(name);
            const std::string upper = pc::dos_upper(name);
            if (upper == "STULIST.TXT" || upper == "PRINTER-OUTPUT.TXT")
                report.warning((lesson / name).string(), 0,
                               "is published with the lesson, and with it the students' names and results");
            if (!is_utf8(name))
                report.warning((lesson / name).string(), 0,
                               "its name is not UTF-8, which a browser cannot ask for: the lesson there will not find it");
        }
        if (report.errors()) {
            std::cout << "Wrote nothing: the site in " << shown(out) << " is as it was.\n";
            status = report.status();
            return;
        }

        std::ostringstream list;
        list << "{\"title\": " << json_string(lesson_title(lesson)) << ", \"files\": [";
        for (std::size_t i = 0; i < copied.size(); ++i) list << (i ? ", " : "") << json_string(copied[i]);
        list << "]}\n";
        if (const std::string why = write_file(staged.folder(), "files.json", list.str()); !why.empty())
            report.error((site_lesson / "files.json").string(), 0, why);
        script.write("pictutorFiles[\"lesson/files.json\"] = \"" + base64(list.str()) + "\";\n");
        if (report.errors() == 0)
            if (const std::string why = script.commit(); !why.empty()) report.error((site_lesson / "files.js").string(), 0, why);
        bool placed = false;
        if (report.errors() == 0) {
            if (const std::string why = staged.commit(); !why.empty())
                report.error(site_lesson.string(), 0, why);
            else
                placed = true;
        }
        for (auto& file : player_out) {
            if (report.errors()) break;
            if (const std::string why = file->commit(); !why.empty()) report.error(file->target().string(), 0, why);
        }
        if (report.errors() == 0)
            std::cout << "Wrote " << shown(out) << " (the player, and " << copied.size()
                      << (copied.size() == 1 ? " lesson file" : " lesson files") << " with files.json and files.js in "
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
