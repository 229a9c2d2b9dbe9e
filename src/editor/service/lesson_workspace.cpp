/*
 * Turns a folder on disk into a lesson the editor can list, read, save and version, either
 * directly or through a source folder that is built into a lesson folder. The source kind holds a
 * folder workspace over its build output and reads lesson files through it, while a save
 * translates lesson bytes back into source files and builds again. Both kinds refuse a bad request
 * before changing anything, by an exception apart from the one for failed input or output.
 * Versions come from file metadata rather than contents, so changes made outside the editor show
 * up too. The free functions at the end choose and open a workspace.
 */
#include "editor/service/lesson_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <sstream>

#include "content/lesson_format.h"
#include "kit/box_text.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/lesson_build.h"
#include "kit/web_site.h"
#include "pc/code_page.h"
#include "pc/content_files.h"
#include "pc/folder_files.h"

namespace editor {

namespace fs = std::filesystem;

namespace {

// Only ASCII letters change, so the bytes of a UTF-8 name beyond ASCII stay intact and the locale
// has no say.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The dot is part of the result and the case is folded: "TOP.PIC" gives ".pic". A name without a
// dot gives an empty string, which matches none of the extensions compared below.
std::string extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : lower(name.substr(dot));
}

// Cuts at the same last dot as extension_of but keeps the case, because the stem goes on to form
// file names: "Top.dat" gives "Top".
std::string stem_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// FNV-1a, 64 bits: a version or key only needs to differ when what it is made of does.
class fingerprint {
public:
    void add(std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash_ ^= c;
            hash_ *= 0x100000001b3ULL;
        }
        hash_ ^= 0xff;  // a field's end, so that "ab","c" and "a","bc" differ
        hash_ *= 0x100000001b3ULL;
    }
    // A number goes in as its decimal digits and so gets the same end mark as a text field.
    void add(std::uint64_t n) { add(std::to_string(n)); }
    std::string hex() const {
        // Sixteen hex digits and the closing NUL; leading zeros are kept, so every fingerprint has
        // the same length.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
        return text;
    }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// The weak form accepts a path whose last parts do not exist yet, as an output folder before its
// first build. Links in the existing part are resolved, so two spellings of one folder give one
// path and one key. On an error the path is kept as given.
fs::path absolute_of(const fs::path& folder) {
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    return ec ? folder : full;
}

// Each file's name, size, time and inode: a write-and-rename changes at least the inode.
void add_folder_state(fingerprint& print, const pc::folder_files& folder) {
    auto names = folder.entry_names();
    // A directory lists its entries in no fixed order, and the fingerprint depends on the order of
    // what is added. Without the sort an unchanged folder could show a new version.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st {};
        // An entry that went away between the listing and this call is left out, as if it had
        // never been listed. A link is measured itself, not what it points to.
        if (::fstatat(folder.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        print.add(name);
        print.add(static_cast<std::uint64_t>(st.st_size));
        print.add(static_cast<std::uint64_t>(kit::modified_ns(st)));
        print.add(static_cast<std::uint64_t>(st.st_ino));
    }
}

// A regular file's bytes (a link is not followed), or nothing when there is none.
std::optional<std::string> current_bytes(const fs::path& folder, const std::string& name) {
    // Any failed read gives nothing, not just a missing file. Callers then take the file as
    // different from the new bytes, or its old text as empty.
    std::string bytes;
    kit::read_rules rules;
    rules.follow_link = false;
    rules.max_bytes = largest_edited_file;
    if (!kit::read_file(folder / name, bytes, rules).empty()) return std::nullopt;
    return bytes;
}

// What the name is in the folder, without following a link: 0 none, 1 a regular file, -1 other.
int entry_kind(int folder, const std::string& name) {
    // Any failure of the call counts as "none". Savers refuse on a negative result, so a folder,
    // link or device under a lesson name is neither replaced nor removed, while 0 lets a new file
    // be created.
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : -1;
}

// Both kinds of workspace run this before they open or change anything, so one bad name refuses
// the whole request. The set of written names is filled first because a name both saved and
// removed would have no clear outcome.
void check_request(const save_request& request) {
    std::set<std::string> written;
    for (const auto& [name, bytes] : request.files) {
        if (!is_lesson_file_name(name)) throw refused("not a lesson file's name: " + kit::shown(name));
        if (is_program_output(name))
            throw refused(kit::shown(name) + " is the program's own output: the editor never writes it");
        if (bytes.size() > largest_edited_file) throw refused(kit::shown(name) + " is too large for a lesson file");
        written.insert(name);
    }
    for (const std::string& name : request.remove) {
        if (!is_lesson_file_name(name)) throw refused("not a lesson file's name: " + kit::shown(name));
        if (is_program_output(name))
            throw refused(kit::shown(name) + " is the program's own output: the editor never removes it");
        if (written.count(name)) throw refused(kit::shown(name) + " is both saved and removed");
    }
}

// The lesson file's name in the folder whatever its case, as DOS would find it; else `name`.
std::string existing_name(const pc::folder_files& folder, const std::string& name) {
    // Where names differ only in case, the sort makes the choice steady: of "TOP.DAT" and
    // "top.dat" the upper-case one wins, as it comes first in byte order. With no match the
    // caller's spelling comes back, and a write then creates that name.
    const std::string low = lower(name);
    auto names = folder.entry_names();
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        if (lower(n) == low) return n;
    return name;
}

// A lesson folder as the program reads it.
class folder_workspace final : public lesson_workspace {
public:
    // files_ is made from the finished path_, so path_ has to stay declared before it.
    explicit folder_workspace(const fs::path& folder) : path_(absolute_of(folder)), files_(path_) {
        std::error_code ec;
        if (!fs::is_directory(path_, ec)) throw std::runtime_error(kit::shown(path_) + ": no such folder");
    }

    std::string name() const override { return path_.filename().string(); }

    // The title is the first line of intro.txt, turned from code page 850 into UTF-8 and trimmed
    // of spaces. Without that file, or with a blank first line, the folder's name stands in.
    std::string title() const override {
        pc::content_files content(path_);
        if (const auto intro = content.find("intro.txt"))
            if (const auto bytes = read(*intro)) {
                // Byte 0x1A ends a text file under DOS, so it ends the line here just as CR or LF
                // does.
                std::string line = bytes->substr(0, bytes->find_first_of("\r\n\x1a"));
                std::string text;
                for (unsigned char c : line) text += pc::cp850_as_utf8(c);
                const auto first = text.find_first_not_of(' ');
                if (first != std::string::npos) return text.substr(first, text.find_last_not_of(' ') - first + 1);
            }
        return name();
    }

    // Made from the path alone, so it stays the same while the lesson's files change; version() is
    // what follows those. The leading word keeps a folder's key apart from a source's for the same
    // path.
    std::string key() const override {
        fingerprint print;
        print.add("folder");
        print.add(path_.string());
        return "folder-" + print.hex();
    }

    std::string version() const override {
        fingerprint print;
        add_folder_state(print, files_);
        return print.hex();
    }

    bool is_source() const override { return false; }
    bool can_publish() const override { return false; }

    // Each file is opened, not just measured, so that the list holds what read() would also open
    // under the same rules. One that cannot be opened is left out instead of failing the whole
    // list.
    std::vector<file_entry> files() const override {
        std::vector<file_entry> out;
        auto names = files_.entry_names();
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!is_lesson_file_name(name)) continue;
            kit::input_file in;
            kit::read_rules rules;
            rules.max_bytes = largest_edited_file;
            // Through the program's containment: a link leading out is not the lesson's.
            if (!in.open_in(files_, name, rules).empty()) continue;
            out.push_back({name, in.size()});
        }
        return out;
    }

    // There are three ways to fail: a missing file gives nothing, a bad name or a file the rules
    // turn down throws refused, and a read that breaks off midway throws runtime_error.
    std::optional<std::string> read(std::string_view name) const override {
        if (!is_lesson_file_name(name)) throw refused("not a lesson file's name: " + kit::shown(name));
        // This check does not follow links, so a link whose target is gone still counts as present
        // and goes on to be refused by the open, not reported as missing.
        if (entry_kind(files_.descriptor(), std::string(name)) == 0) return std::nullopt;
        kit::input_file in;
        kit::read_rules rules;
        rules.max_bytes = largest_edited_file;
        if (const std::string why = in.open_in(files_, name, rules); !why.empty())
            throw refused(kit::shown(name) + ": " + why);
        std::string bytes;
        if (!in.read_rest(bytes)) throw std::runtime_error(kit::shown(name) + ": " + in.error());
        return bytes;
    }

    // Works in two passes: the first looks at every name and may refuse, the second writes and
    // removes. The result lists only names that really changed, so saving identical bytes returns
    // an empty list and the same version.
    save_result save(const save_request& request) override {
        check_request(request);
        kit::output_folder out;
        if (const std::string why = out.open(path_, false); !why.empty())
            throw std::runtime_error(kit::shown(path_) + ": " + why);
        // Everything refused is refused before a byte is written.
        for (const auto& [name, bytes] : request.files)
            if (entry_kind(out.descriptor(), name) < 0)
                throw refused(kit::shown(name) + " is not a plain file in the lesson folder: the editor does not write it");
        for (const std::string& name : request.remove)
            if (entry_kind(out.descriptor(), name) < 0)
                throw refused(kit::shown(name) + " is not a plain file in the lesson folder: the editor does not remove it");
        save_result result;
        for (const auto& [name, bytes] : request.files) {
            const auto before = current_bytes(path_, name);
            if (before && *before == bytes) continue;  // as it is: not even its time changes
            if (const std::string why = kit::write_file(out, name, bytes); !why.empty())
                throw std::runtime_error(kit::shown(name) + ": " + why);
            result.written.push_back(name);
        }
        for (const std::string& name : request.remove) {
            // A file that is already gone needs no removal; it is passed over without an error and
            // does not appear among the changed names.
            if (entry_kind(out.descriptor(), name) != 1) continue;
            if (::unlinkat(out.descriptor(), name.c_str(), 0) != 0)
                throw std::runtime_error(kit::shown(name) + ": " + pc::error_text(errno));
            result.written.push_back(name);
        }
        std::sort(result.written.begin(), result.written.end());
        // Taken after the last write and removal, so the caller gets the version that matches what
        // it just saved.
        result.version = version();
        return result;
    }

    std::string publish() override { throw not_publishable("a lesson folder is the lesson itself: nothing to publish"); }

    const fs::path& path() const { return path_; }
    const pc::folder_files& folder() const { return files_; }

private:
    fs::path path_;
    pc::folder_files files_;
};

// One of build's findings as diagnostics wrote it: "FILE[:LINE]: error|warning: message".
std::optional<finding> finding_of(const std::string& line) {
    for (const char* severity : {"error", "warning"}) {
        const std::string mark = std::string(": ") + severity + ": ";
        const auto at = line.find(mark);
        if (at == std::string::npos) continue;
        finding f;
        f.severity = severity;
        f.message = line.substr(at + mark.size());
        std::string file = line.substr(0, at);
        const auto colon = file.rfind(':');
        // The part after the last colon counts as a line number only when it is not empty and all
        // digits. Otherwise it stays in the file name, and stoi never sees text it cannot convert.
        if (colon != std::string::npos && colon + 1 < file.size() &&
            file.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            f.line = std::stoi(file.substr(colon + 1));
            file.resize(colon);
        }
        // The page knows files by their names in the lesson or its sources.
        f.file = fs::path(file).filename().string();
        return f;
    }
    return std::nullopt;
}

// A .dat as the box text `build` makes it from again, when the text keeps every byte.
std::optional<std::string> box_text_of(const std::string& dat, const std::string& stem, const std::string& old_text) {
    // The teacher's opening comments are kept; the boxes are written anew.
    std::string text;
    // Copies lines from the old text until the first that is neither blank nor a comment. Comments
    // further down, among the boxes, are not carried over.
    std::istringstream old(old_text);
    for (std::string line; std::getline(old, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#') break;
        text += line + "\n";
    }
    if (text.empty()) text = "# " + stem + ": NAME LEFT TOP RIGHT BOTTOM sub|question, in the picture's pixels\n";
    const auto records = pictutor::decode_boxes(dat);
    // Starts at 1 because record 0 has no line of its own in the text. If it holds something that
    // build would not produce, the comparison at the end fails.
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& b = records[i];
        std::string name;
        for (unsigned char c : pictutor::box_stem(b.boxname)) name += pc::cp850_as_utf8(c);
        // One box becomes a line such as "A 10 20 50 40 sub". Every subbox value but 1 is written
        // as a question; a value this loses shows up in the comparison below.
        text += name + " " + std::to_string(b.x1b) + " " + std::to_string(b.y1b) + " " + std::to_string(b.x2b) + " " +
                std::to_string(b.y2b) + (b.subbox == 1 ? " sub\n" : " question\n");
    }
    std::ostringstream quiet;
    // The trial's messages go to a stream nobody reads, since only the resulting bytes matter
    // here.
    kit::diagnostics report(quiet);
    int boxes = 0;
    // Runs the new text through the kit's own conversion and demands the identical .dat. This is
    // what lets the loop above ignore fields the text has no place for: a loss ends in a refusal,
    // not in a changed lesson.
    const auto again = kit::box_records_of_text(text, stem + ".boxes", stem, report, boxes);
    if (!again || *again != dat) return std::nullopt;
    return text;
}

// Code page 850 with CR LF as the UTF-8 a source holds, when it comes back byte for byte.
std::optional<std::string> utf8_text_of(const std::string& cp850, bool crlf) {
    // Without crlf, "A\r\nB" becomes "A\nB" in the source, and the way back puts the CR in again.
    // A lone LF in the input would come back as CR LF, so the comparison fails and nothing is
    // returned. With crlf, line ends pass through untouched both ways.
    std::string text;
    for (std::size_t i = 0; i < cp850.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp850[i]);
        if (c == '\r' && i + 1 < cp850.size() && cp850[i + 1] == '\n' && !crlf) continue;
        text += pc::cp850_as_utf8(c);
    }
    std::string back;
    for (std::size_t i = 0; i < text.size();) {
        // Steps by whole UTF-8 characters, since one code page byte may have become several bytes.
        const std::size_t n = pc::utf8_character_length(std::string_view(text).substr(i));
        if (n == 0) return std::nullopt;
        const auto byte = pc::cp850_byte_of(std::string_view(text).substr(i, n));
        if (!byte) return std::nullopt;
        if (*byte == '\n' && !crlf) back += '\r';
        back += *byte;
        i += n;
    }
    if (back != cp850) return std::nullopt;
    return text;
}

// A source folder, built into a lesson folder that the page sees.
class source_workspace final : public lesson_workspace {
public:
    // The build comes before the folder workspace is opened, because that one throws when its
    // folder does not exist. The findings of this first build are not kept.
    source_workspace(const fs::path& source, const fs::path& out)
        : source_(absolute_of(source)), out_path_(absolute_of(out)), sources_(source_) {
        std::error_code ec;
        if (!fs::is_directory(source_, ec)) throw std::runtime_error(kit::shown(source_) + ": no such folder");
        build();
        lesson_ = std::make_unique<folder_workspace>(out_path_);
    }

    std::string name() const override { return source_.filename().string(); }
    std::string title() const override { return lesson_->title(); }
    std::string key() const override {
        fingerprint print;
        print.add("source");
        print.add(source_.string());
        return "source-" + print.hex();
    }
    // Covers the sources and the built lesson, so a change in either folder, by hand or by a
    // build, gives a new version.
    std::string version() const override {
        fingerprint print;
        add_folder_state(print, sources_);
        print.add(lesson_->version());
        return print.hex();
    }
    bool is_source() const override { return true; }
    bool can_publish() const override { return false; }
    std::vector<file_entry> files() const override { return lesson_->files(); }
    std::optional<std::string> read(std::string_view name) const override { return lesson_->read(name); }

    // Lesson files come in, but source files are what gets written. The steps are to plan all
    // changes, write, rename and remove in the source folder, drop lesson files whose source went,
    // build, and compare the lesson before and after.
    save_result save(const save_request& request) override {
        check_request(request);
        kit::output_folder src;
        if (const std::string why = src.open(source_, false); !why.empty())
            throw std::runtime_error(kit::shown(source_) + ": " + why);
        // Every change planned first, so that a refusal leaves every source as it was.
        std::vector<std::pair<std::string, std::string>> writes;  // source name, bytes
        std::vector<std::pair<std::string, std::string>> renames;  // a photograph put aside
        std::vector<std::string> removes;                          // source names
        std::vector<std::string> built_removes;                    // lesson names gone with their source
        std::set<std::string> pictures_handled;
        for (const auto& [name, bytes] : request.files) {
            // Compared with the built lesson, which is what the page was shown, not with the
            // source. An untouched file therefore never causes its source to be rewritten.
            const auto before = lesson_->read(name);
            if (before && *before == bytes) continue;
            const std::string ext = extension_of(name);
            const std::string stem = stem_of(name);
            if (ext == ".dat") {
                const std::string copy = existing_name(sources_, name);
                // A source that holds the .dat itself gets the bytes as they are. Only without one
                // are the boxes turned back into text, which can be refused.
                if (entry_kind(src.descriptor(), copy) == 1) {
                    writes.emplace_back(copy, bytes);
                    continue;
                }
                const std::string boxes = existing_name(sources_, stem + ".boxes");
                const std::string old = current_bytes(source_, boxes).value_or("");
                const auto text = box_text_of(bytes, stem_of(boxes), old);
                if (!text)
                    throw refused(kit::shown(name) + " has bytes that " + kit::shown(boxes) +
                                  " cannot keep (record 0 or a box's other fields): save it in a lesson folder instead");
                writes.emplace_back(boxes, *text);
            } else if (ext == ".que" || ext == ".hlp" || lower(name) == "intro.txt") {
                const std::string source = existing_name(sources_, name);
                const std::string old = current_bytes(source_, source).value_or("");
                // The source keeps the line ends it already has; a new or empty one gets plain LF.
                const bool crlf = old.find("\r\n") != std::string::npos;
                const auto text = utf8_text_of(bytes, crlf);
                if (!text) throw refused(kit::shown(name) + " is not a code page 850 text that its UTF-8 source can keep");
                writes.emplace_back(source, *text);
            } else if (ext == ".pic" || ext == ".pal") {
                // A picture and its palette are planned together, so whichever comes first in the
                // request handles both and the other is skipped.
                if (!pictures_handled.insert(lower(stem)).second) continue;
                // Both files are copied by build from now on; what made them is put aside.
                for (const char* kind : {".pic", ".pal"}) {
                    const std::string lesson_name = existing_name(lesson_->folder(), stem + kind);
                    std::optional<std::string> made;
                    // The request's own bytes go first, whatever the case of the name; the built
                    // lesson fills in the other half. Saving only TOP.pal thus also copies the
                    // present TOP.pic into the sources.
                    for (const auto& [n, b] : request.files)
                        if (lower(n) == lower(stem + kind)) made = b;
                    if (!made) made = lesson_->read(lesson_name);
                    if (!made) throw refused(kit::shown(stem + kind) + " is needed with " + kit::shown(name));
                    writes.emplace_back(existing_name(sources_, stem + kind), *made);
                }
                for (const char* photo : {".png", ".jpg", ".jpeg", ".PNG", ".JPG", ".JPEG"}) {
                    const std::string found = existing_name(sources_, stem + photo);
                    if (entry_kind(src.descriptor(), found) == 1) renames.emplace_back(found, found + "~");
                }
                // This still belongs to the planning, so the refusal drops the writes and renames
                // gathered above with nothing on disk changed.
                if (listed_picture(stem))
                    throw refused(kit::shown(name) + " is made from a picture pictures.txt names: take its line out of "
                                                     "pictures.txt first");
            } else {
                throw refused(kit::shown(name) +
                              ": a source folder keeps only boxes (.dat), texts (.que, .hlp, intro.txt) and pictures "
                              "(.pic, .pal)");
            }
        }
        for (const std::string& name : request.remove) {
            // A name the built lesson does not have needs no work and is left out of the plan.
            if (!lesson_->read(name)) continue;
            const std::string ext = extension_of(name);
            const std::string stem = stem_of(name);
            std::vector<std::string> candidates = {name};
            // A .dat can stem from a copy or from a .boxes text. Both are candidates, because a
            // source left behind would let the next build make the file again.
            if (ext == ".dat") candidates.push_back(stem + ".boxes");
            for (const std::string& c : candidates) {
                const std::string found = existing_name(sources_, c);
                if (entry_kind(src.descriptor(), found) == 1) removes.push_back(found);
            }
            if (ext == ".pic" || ext == ".pal")
                for (const char* photo : {".png", ".jpg", ".jpeg"}) {
                    const std::string found = existing_name(sources_, stem + photo);
                    if (entry_kind(src.descriptor(), found) == 1) renames.emplace_back(found, found + "~");
                }
            built_removes.push_back(name);
        }

        // Has to be taken before the first change, as the list of written names comes from
        // comparing against it.
        const auto before = lesson_state();
        for (const auto& [name, bytes] : writes) {
            // Identical bytes leave the source file alone, its time and inode included. The build
            // below still runs, since it depends on what was planned.
            if (const auto old = current_bytes(source_, name); old && *old == bytes) continue;
            if (const std::string why = kit::write_file(src, name, bytes); !why.empty())
                throw std::runtime_error(kit::shown(name) + ": " + why);
        }
        for (const auto& [from, to] : renames)
            if (::renameat(src.descriptor(), from.c_str(), src.descriptor(), to.c_str()) != 0)
                throw std::runtime_error(kit::shown(from) + ": " + pc::error_text(errno));
        for (const std::string& name : removes)
            if (::unlinkat(src.descriptor(), name.c_str(), 0) != 0)
                throw std::runtime_error(kit::shown(name) + ": " + pc::error_text(errno));
        // The lesson files go through the folder workspace's own save, with its checks on names
        // and kinds. A file that is already gone is no error there.
        save_request gone;
        gone.remove = built_removes;
        if (!gone.remove.empty()) lesson_->save(gone);

        save_result result;
        if (!writes.empty() || !renames.empty() || !removes.empty() || !built_removes.empty())
            result.build = build();
        // The result names lesson files, not sources: new or changed ones from the first loop,
        // vanished ones from the second. When TOP.dat was kept as TOP.boxes, the page hears of
        // TOP.dat.
        const auto after = lesson_state();
        for (const auto& [name, state] : after)
            if (const auto was = before.find(name); was == before.end() || was->second != state)
                result.written.push_back(name);
        for (const auto& [name, state] : before)
            if (!after.count(name)) result.written.push_back(name);
        std::sort(result.written.begin(), result.written.end());
        result.version = version();
        return result;
    }

    std::string publish() override { throw not_publishable("a source folder is built, not published"); }

private:
    // Only the first word of each line counts, without regard to case, so a line "top ..." matches
    // the stem "TOP". Blank lines and those starting with # are passed over, and without a
    // readable list no picture is listed.
    bool listed_picture(const std::string& stem) const {
        const std::string list = existing_name(sources_, "pictures.txt");
        const auto bytes = current_bytes(source_, list);
        if (!bytes) return false;
        std::istringstream in(*bytes);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string first;
            if (words >> first && first[0] != '#' && lower(first) == lower(stem)) return true;
        }
        return false;
    }

    // Holds size, time and inode for each regular file, the same signs of change as the version
    // uses, but kept by name so that a save can tell which files differ.
    std::map<std::string, std::string> lesson_state() const {
        std::map<std::string, std::string> state;
        pc::folder_files out(out_path_);
        for (const std::string& name : out.entry_names()) {
            struct stat st {};
            if (::fstatat(out.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            state[name] = std::to_string(st.st_size) + " " + std::to_string(kit::modified_ns(st)) + " " +
                          std::to_string(st.st_ino);
        }
        return state;
    }

    // Captures what the kit reports as text and turns it into findings for the page. Lines of
    // another shape are dropped, and the progress text in the first stream is not used.
    std::vector<finding> build() {
        std::ostringstream told, found;
        kit::build_lesson(source_, out_path_, false, told, found);
        std::vector<finding> out;
        std::istringstream lines(found.str());
        for (std::string line; std::getline(lines, line);)
            if (auto f = finding_of(line)) out.push_back(std::move(*f));
        return out;
    }

    // The order matters: sources_ is constructed from source_, and members are initialised in the
    // order they are declared.
    fs::path source_, out_path_;
    pc::folder_files sources_;
    std::unique_ptr<folder_workspace> lesson_;
};

}  // namespace

bool is_lesson_file_name(std::string_view name) {
    // The limit counts bytes, not characters. Refusing a leading dot rules out "." and ".." as
    // well as hidden files.
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    // The length of 3 is spelled out so that the NUL belongs to the set; taken as a plain C string
    // it would end before it. With no separator in a name, joining it to a folder stays directly
    // inside that folder.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    return kit::is_utf8(std::string(name));
}

// The case is folded, so "STULIST.TXT" is protected like the lower-case spelling.
bool is_program_output(std::string_view name) {
    const std::string low = lower(name);
    return low == "stulist.txt" || low == "printer-output.txt";
}

std::unique_ptr<lesson_workspace> open_folder_workspace(const fs::path& folder) {
    return std::make_unique<folder_workspace>(folder);
}

std::unique_ptr<lesson_workspace> open_source_workspace(const fs::path& source, const fs::path& out) {
    return std::make_unique<source_workspace>(source, out);
}

// A picture list, box text or photograph settles it at once. Texts alone are a weaker sign and
// count only when no .dat is present: TOP.que with LF line ends beside TOP.dat is still taken for
// a lesson.
bool looks_like_source_folder(const fs::path& folder) {
    const pc::folder_files files(folder);
    bool texts = false, dat = false;
    for (const std::string& name : files.entry_names()) {
        const std::string low = lower(name);
        const std::string ext = extension_of(name);
        if (low == "pictures.txt" || ext == ".boxes" || ext == ".png" || ext == ".jpg" || ext == ".jpeg") return true;
        if (ext == ".dat") dat = true;
        if (ext == ".que" || ext == ".hlp" || low == "intro.txt") {
            // Pure ASCII is valid UTF-8 in either kind of folder, so the line ends have to be
            // tested too. A file that cannot be read says nothing either way.
            const auto bytes = current_bytes(folder, name);
            // A lesson's texts are code page 850 with CR LF; a source's are UTF-8.
            if (bytes && bytes->find("\r\n") == std::string::npos && kit::is_utf8(*bytes)) texts = true;
        }
    }
    return texts && !dat;
}

fs::path default_build_folder(const fs::path& source) {
    // Made absolute first so that a source given as "." still has a real name and parent:
    // "/lessons/algebra" gives "/lessons/algebra-lesson", beside the source and not inside it.
    const fs::path full = absolute_of(source);
    return full.parent_path() / (full.filename().string() + "-lesson");
}

}  // namespace editor
