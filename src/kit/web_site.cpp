/*
 * Gathers a lesson's whole site in memory as a list of paths and bytes. The lesson is checked
 * first, then the player's files are looked for, the names a student can reach are joined with the
 * requested ones, and these are matched against the folder's regular files before anything is read
 * into the site. Each lesson file goes in twice: as itself, and as base64 text in a generated
 * script. An error ends the gathering with nothing returned, while a warning lets it go on, at
 * times without the file concerned.
 */
#include "kit/web_site.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <system_error>

#include "content/lesson_model/lesson_identity.h"
#include "content/lesson_model/lesson_walk.h"
#include "host/common/cp850_text.h"
#include "kit/kit_files.h"
#include "kit/lesson_check.h"
#include "pc/content_files.h"
#include "pc/dos_names.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// Each three bytes make a 24-bit number, written as four digits of six bits; bytes missing at the
// end count as zero. "A" (0x41) gives v = 0x410000, whose first two digits are both 16, so the
// result is "QQ==".
std::string base64(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // A group of n bytes needs n + 1 digits, and '=' fills the other places.
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The length of the UTF-8 sequence starting at s[i], or 0 when none starts there.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // Refuses a continuation byte in first place, a sequence cut off by the end of the string, and
    // the leads C0 and C1, which could only spell ASCII in two bytes.
    if (len == 0 || i + len > s.size() || (len == 2 && b < 0xC2)) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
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
            // The sequence is copied whole and stepped over, so that its continuation bytes are
            // not looked at as starts; `continue` skips the single step below.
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

// On Linux /proc/self/exe links to the running program, so the player is found beside it whatever
// the current folder is. Where the link cannot be read, the path is relative to the current
// folder.
fs::path default_player() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("web-player") : self.parent_path() / "web-player";
}

// What a student can reach, and what --include names; the class list only on request.
std::optional<std::set<std::string>> published_names(const site_request& request, diagnostics& report) {
    std::set<std::string> published;
    const pc::content_files files(request.lesson);
    const pc::content_files::listing listed = files.list();
    const pictutor::lesson_walk walk = pictutor::walk_lesson(files, listed);
    published.insert(walk.files.begin(), walk.files.end());
    // A name as the folder spells it, else as the program finds it.
    const auto find = [&](const std::string& wanted) -> std::optional<std::string> {
        if (!pc::content_files::is_plain_name(wanted)) return std::nullopt;
        // The exact spelling is tried first: on a disk that tells case apart, two names may differ
        // in case alone, and the one asked for must win.
        if (std::find(listed.names.begin(), listed.names.end(), wanted) != listed.names.end()) return wanted;
        return files.find(wanted, listed);
    };
    bool refused = false;
    // A refused name does not end the loop, so one run reports all the bad names; `refused` then
    // withholds the whole set.
    for (const std::string& wanted : request.includes) {
        const auto found = find(wanted);
        if (!found) {
            report.error((request.lesson / wanted).string(), 0, "--include names no file of the lesson folder");
            refused = true;
            continue;
        }
        // The test is made on the name found, in capitals, so another spelling of the class list
        // in --include is refused as well.
        if (pc::dos_upper(*found) == "STULIST.TXT" && !request.include_results) {
            report.error((request.lesson / *found).string(), 0,
                         "is the class list, with the students' names and results: not published "
                         "without --include-results");
            refused = true;
            continue;
        }
        published.insert(*found);
    }
    if (refused) return std::nullopt;
    return published;
}

// The published names among the lesson's regular files, in byte order; folders inside it are no
// part of it, and a link is followed only while it stays in the folder, as the program follows it.
std::optional<std::vector<std::string>> listed_names(const fs::path& lesson, const std::set<std::string>& published,
                                                     diagnostics& report) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path inside = fs::weakly_canonical(lesson, ec);
    for (const auto& entry : fs::directory_iterator(lesson, ec)) {
        std::error_code entry_ec;
        // is_regular_file follows links, so a link to a file passes here and is judged below. The
        // entry's own error code keeps a broken entry from being taken for a failure to list the
        // folder.
        if (!entry.is_regular_file(entry_ec)) continue;
        if (!published.count(entry.path().filename().string())) continue;
        // In /les, a link to /les/b.pic is kept and one to /other/b.pic is left out. If the target
        // cannot be resolved, canonical gives an empty path, whose parent differs from the folder,
        // so the link is left out too.
        if (entry.is_symlink(entry_ec) && fs::canonical(entry.path(), entry_ec).parent_path() != inside) {
            report.warning(entry.path().string(), 0, "leads outside the lesson folder: left out of the site");
            continue;
        }
        names.push_back(entry.path().filename().string());
    }
    // When the folder cannot be opened, the iterator starts at its end, the loop does nothing, and
    // the reason is still in ec.
    if (ec) {
        report.error(lesson.string(), 0, "cannot list the folder (" + ec.message() + ")");
        return std::nullopt;
    }
    // A directory is listed in no promised order; sorting gives the same site for the same lesson.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Steps from one sequence to the next. The stop at length 0 also keeps the loop from standing
// still. An empty string passes.
bool is_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Compared folder by folder, not as text, so /a/les2 is not taken to lie inside /a/les. The test
// for an empty part allows for a slash at the end of `outer`, which gives an empty last element.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end() && !o->empty(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

bool lesson_is_folder(const fs::path& lesson, diagnostics& report) {
    std::error_code ec;
    if (fs::is_directory(lesson, ec)) return true;
    report.error(lesson.string(), 0, "not a folder");
    return false;
}

std::optional<web_site> gather_site(const site_request& request, diagnostics& report) {
    const fs::path& lesson = request.lesson;
    {
        // The check reports into diagnostics of its own, so its errors are not counted in the
        // caller's report. With --force they become one warning there, and the caller, which stops
        // on errors, can go on to write.
        std::ostringstream found;
        diagnostics checked(found);
        check_lesson(lesson, checked);
        if (request.check_report) *request.check_report << found.str();
        if (checked.status() != 0 && !request.force) {
            report.error(lesson.string(), 0,
                         "the lesson has errors (above): no " + request.written + " written" +
                             (request.offers_force ? " (--force writes it)" : ""));
            return std::nullopt;
        }
        if (checked.status() != 0) report.warning(lesson.string(), 0, "the lesson has errors (above): written as --force asks");
    }
    const fs::path from = request.player.empty() ? default_player() : request.player;
    std::error_code ec;
    for (const char* name : player_files) {
        if (!fs::is_regular_file(from / name, ec)) {
            report.error(from.string(), 0,
                         std::string("no browser player here (") + name +
                             " is missing): build it with emscripten (PICTUTOR_WEB) or give --player DIR");
            return std::nullopt;
        }
    }
    const auto published = published_names(request, report);
    if (!published) return std::nullopt;
    const auto names = listed_names(lesson, *published, report);
    if (!names) return std::nullopt;

    web_site site;
    for (const char* name : player_files) {
        std::string bytes;
        read_rules rules;
        rules.max_bytes = largest_player_file;
        if (const std::string why = read_file(from / name, bytes, rules); !why.empty()) {
            report.error((from / name).string(), 0, why);
            return std::nullopt;
        }
        site.files.push_back({name, std::move(bytes)});
    }

    // Each lesson file read once, as the program opens it (inside the folder, a regular file no
    // larger than its kind can be), and carried by files.js too: the page opened from a disk
    // (file://) may run scripts but not fetch.
    const std::string folder = std::string(site_lesson_folder) + "/";
    std::string script =
        "// This lesson's files for a page opened from a disk, where it cannot fetch them.\n"
        "var pictutorFiles = window.pictutorFiles = window.pictutorFiles || {};\n";
    const pc::folder_files lesson_files(lesson);
    std::vector<std::string> copied;
    for (const std::string& name : *names) {
        input_file in;
        read_rules rules;
        rules.max_bytes = largest_lesson_file(name);
        std::string bytes;
        // A file that cannot be opened is left out of `copied` too, so files.json does not name
        // it. One that opens but cannot be read to its end stops the whole site.
        if (const std::string why = in.open_in(lesson_files, name, rules); !why.empty()) {
            report.warning((lesson / name).string(), 0, why + ": left out of the site");
            continue;
        }
        if (!in.read_rest(bytes)) {
            report.error((lesson / name).string(), 0, in.error());
            return std::nullopt;
        }
        // Must come before the next line, which moves the bytes away. The base64 text needs no
        // escaping, having no quote or backslash among its digits.
        script += "pictutorFiles[" + json_string(folder + name) + "] = \"" + base64(bytes) + "\";\n";
        site.files.push_back({folder + name, std::move(bytes)});
        copied.push_back(name);
        const std::string upper = pc::dos_upper(name);
        if (upper == "STULIST.TXT" || upper == "PRINTER-OUTPUT.TXT")
            report.warning((lesson / name).string(), 0,
                           "is published with the lesson, and with it the students' names and results");
        // In files.json the byte E9 of such a name is written as é, which a browser asks for as
        // the two bytes C3 A9, and that is not the name on the disk.
        if (!is_utf8(name))
            report.warning((lesson / name).string(), 0,
                           "its name is not UTF-8, which a browser cannot ask for: the lesson there will not find it");
    }
    site.lesson_files = copied.size();
    site.title = pictutor::lesson_title_text(lesson);

    std::ostringstream list;
    list << "{\"title\": " << json_string(site.title) << ", \"files\": [";
    for (std::size_t i = 0; i < copied.size(); ++i) list << (i ? ", " : "") << json_string(copied[i]);
    list << "]}\n";
    // The list goes into the script as well, since a page opened from a disk cannot fetch
    // files.json either. The script is complete only after this line, so files.js is added last.
    script += "pictutorFiles[\"" + folder + "files.json\"] = \"" + base64(list.str()) + "\";\n";
    site.files.push_back({folder + "files.json", list.str()});
    site.files.push_back({folder + "files.js", std::move(script)});
    return site;
}

}  // namespace kit
