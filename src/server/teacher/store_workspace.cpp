/*
 * Lets a teacher read, save and publish the files of one lesson kept in the result store. The
 * workspace remembers the version it was opened at and hands it to the store with each save and
 * publish, so that a change made by someone else comes back as a conflict instead of being
 * overwritten. Publishing copies the draft to a scratch folder, checks it, gathers the student's
 * files from it and gives those to the store in one call. Store failures and conflicts are also
 * recorded in the object, since the exceptions thrown for them carry only a general message.
 */
#include "server/teacher/store_workspace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "content/lesson_model/lesson_identity.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/lesson_check.h"
#include "kit/web_site.h"
#include "pc/content_files.h"
#include "server/site_paths.h"

namespace server::teacher {

namespace fs = std::filesystem;

namespace {

// Made by publishing itself: never a file of the draft.
bool is_site_own(std::string_view name) { return name == "files.json" || name == "files.js"; }

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 letters,
// stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A folder of this process's own (0700, a fresh name), removed with everything in it.
class private_folder {
public:
    private_folder() {
        std::string pattern = (fs::temp_directory_path() / "pictutor-draft-XXXXXX").string();
        // mkdtemp replaces the six X in place and makes the folder in the same step, so pattern
        // then holds the real name.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder to gather the draft in");
        path_ = pattern;
    }
    ~private_folder() {
        // With an error code remove_all reports a failure there instead of throwing, which a
        // destructor must not do while another exception is on its way.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    private_folder(const private_folder&) = delete;
    private_folder& operator=(const private_folder&) = delete;
    const fs::path& path() const { return path_; }

    // A new file: never one that was there, nor through a link.
    void write(const std::string& name, const std::string& bytes) const {
        const fs::path file = path_ / name;
        // O_EXCL makes the open fail when the name exists, so two draft files whose names the file
        // system takes as one stop the publishing instead of one replacing the other.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot write the draft's " + kit::shown(name) + " to gather it");
        std::size_t done = 0;
        while (done < bytes.size()) {
            // write may take fewer bytes than asked, so the loop goes on from done until all are
            // written; an empty file skips it.
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ::close(fd);
                throw std::runtime_error("cannot write the draft's " + kit::shown(name) + " to gather it");
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

private:
    fs::path path_;
};

// The report as the teacher reads it: the lesson's name where the scratch folder was.
std::string told(std::string text, const fs::path& folder, const std::string& lesson) {
    // With the lesson "fractions", "/tmp/pictutor-draft-Ab12Cd/a.txt" becomes "the draft of
    // fractions/a.txt". The search goes on behind each replacement, so the text put in is not
    // searched again and the loop ends.
    const std::string from = folder.string(), to = "the draft of " + lesson;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

std::optional<store_workspace> store_workspace::open(result_store& store, const std::string& lesson,
                                                     const std::string& teacher, const fs::path& player) {
    // A store_error from these two reads reaches the caller as it is, since there is no workspace
    // yet to record it in.
    auto info = store.find_lesson(lesson);
    auto edits = store.find_lesson_edits(lesson);
    if (!info || !edits) return std::nullopt;
    return store_workspace(store, std::move(*info), std::move(*edits), teacher, player);
}

store_workspace::store_workspace(result_store& store, lesson_info lesson, lesson_edits edits, std::string teacher,
                                 fs::path player)
    : store_(&store), lesson_(std::move(lesson)), edits_(std::move(edits)), teacher_(std::move(teacher)),
      player_(std::move(player)) {}

template <class Ask>
auto store_workspace::asking(Ask ask) const -> decltype(ask()) {
    try {
        return ask();
    } catch (const store_error& e) {
        // The real cause is kept here before the general exception replaces it. Only store_error
        // is caught; other exceptions pass through unchanged.
        failure_ = e;
        throw std::runtime_error("the store failed");
    }
}

void store_workspace::conflict() {
    // Nothing in these methods clears the flag. The throw below means that code after a call to
    // conflict() runs only when there was none.
    conflicted_ = true;
    throw std::runtime_error("the lesson was saved or published since this page read it");
}

std::vector<editor::file_entry> store_workspace::files() const {
    std::vector<editor::file_entry> out;
    for (const folder_entry& f : asking([&] { return store_->edited_files(lesson_.name); }))
        out.push_back({f.name, static_cast<std::uint64_t>(f.size)});
    return out;
}

std::optional<std::string> store_workspace::read(std::string_view name) const {
    if (!editor::is_lesson_file_name(name)) throw editor::refused("not a lesson file's name: " + kit::shown(std::string(name)));
    return asking([&] { return store_->edited_file(lesson_.name, std::string(name)); });
}

// Checks the whole request before the store is asked to write, so one bad name refuses all of it.
// The files to write and to remove then go to the store in a single call, with the version this
// workspace knows.
editor::save_result store_workspace::save(const editor::save_request& request) {
    // A name the lesson has in another case is that file, as the program would open it.
    std::map<std::string, std::string> by_lower;
    // If two kept names differ only in case, emplace keeps the first one.
    for (const folder_entry& f : asking([&] { return store_->edited_files(lesson_.name); })) by_lower.emplace(lower(f.name), f.name);
    const auto as_kept = [&](const std::string& name) {
        const auto found = by_lower.find(lower(name));
        // With "Intro.txt" in the lesson, "intro.txt" gives "Intro.txt"; a name the lesson does
        // not have stays as it was asked for.
        return found == by_lower.end() ? name : found->second;
    };
    const auto checked = [](const std::string& name, const char* what) {
        if (!editor::is_lesson_file_name(name)) throw editor::refused("not a lesson file's name: " + kit::shown(name));
        if (editor::is_program_output(name))
            throw editor::refused(kit::shown(name) + " is the program's own output: the editor never " + what + " it");
        if (is_site_own(name))
            throw editor::refused(kit::shown(name) + " is made by publishing: the editor never " + what + " it");
    };
    std::vector<folder_file> written;
    std::set<std::string> names;
    for (const auto& [name, bytes] : request.files) {
        checked(name, "writes");
        if (bytes.size() > editor::largest_edited_file) throw editor::refused(kit::shown(name) + " is too large for a lesson file");
        // Compared as kept, so "Intro.txt" and "intro.txt" in one request count as the same file
        // when the lesson already has it.
        if (!names.insert(as_kept(name)).second) throw editor::refused(kit::shown(name) + " is saved twice");
        written.push_back({as_kept(name), bytes});
    }
    std::vector<std::string> removed;
    for (const std::string& name : request.remove) {
        checked(name, "removes");
        if (names.count(as_kept(name))) throw editor::refused(kit::shown(name) + " is both saved and removed");
        removed.push_back(as_kept(name));
    }
    const draft_save saved =
        asking([&] { return store_->save_draft(lesson_.name, edits_.version, teacher_, written, removed); });
    if (saved.outcome == draft_outcome::conflict) conflict();
    if (saved.outcome != draft_outcome::done) throw std::runtime_error("the lesson is no longer published");
    if (!saved.written.empty()) {
        // The next save or publish from this object goes out with the version this save made, not
        // with the one the page first read.
        edits_.version = saved.version;
        edits_.has_draft = true;
        edits_.saved_by = teacher_;
    }
    return {version(), saved.written, {}};
}

// Nothing reaches the store before publish_draft, so a failed check or gathering leaves the
// published lesson and the draft as they were.
std::string store_workspace::publish() {
    if (!edits_.has_draft) throw editor::not_publishable("no draft is saved: the lesson is as published");
    const std::vector<folder_file> files = asking([&] { return store_->draft_files(lesson_.name); });
    // Must outlive the check, the gathering and the identity, which all read from it; it is
    // removed on return and on a throw alike.
    private_folder folder;
    for (const folder_file& f : files) {
        // files.json and files.js are left out because publishing makes them afresh.
        if (!editor::is_lesson_file_name(f.name) || is_site_own(f.name)) continue;
        folder.write(f.name, f.bytes);
    }
    // As `publish` takes a lesson folder: checked, then gathered into the student's files.
    std::ostringstream findings;
    {
        kit::diagnostics checked(findings);
        kit::check_lesson(folder.path(), checked);
        // Errors the teacher can mend are thrown as refused, with the findings in the text; a
        // failure to gather after a clean check is a runtime_error.
        if (checked.status() != 0)
            throw editor::refused("the draft has errors, so it was not published:\n" +
                                  told(findings.str(), folder.path(), lesson_.name));
    }
    std::ostringstream why;
    kit::diagnostics report(why);
    kit::site_request request;
    request.lesson = folder.path();
    request.player = player_;
    request.written = "lesson";
    request.offers_force = false;
    // Checked above; its report names the scratch folder, which is no one's to read.
    request.check_report = nullptr;
    const auto site = kit::gather_site(request, report);
    if (!site) throw std::runtime_error("the draft could not be gathered: " + told(why.str(), folder.path(), lesson_.name));

    // The slash at the end keeps out folders whose names merely begin the same: for a folder "x",
    // "x/a" is taken and "xy/a" is not.
    const std::string lesson_folder = std::string(kit::site_lesson_folder) + "/";
    std::vector<lesson_file> site_files;
    for (const kit::site_file& f : site->files)
        if (f.path.compare(0, lesson_folder.size(), lesson_folder) == 0)
            site_files.push_back({f.path, content_type_for(f.path), f.bytes});
    const pc::content_files lesson_files(folder.path());
    // The identity is worked out from the draft's files in the scratch folder, while the count is
    // of the site files kept above: of 12 gathered files with 9 under the lesson folder, it is 9.
    const lesson_info info{lesson_.name, site->title, pictutor::lesson_identity(lesson_files, lesson_files.list()),
                           utc_now(), static_cast<std::int64_t>(site_files.size())};
    std::int64_t version_now = 0;
    const draft_outcome outcome =
        asking([&] { return store_->publish_draft(info, site_files, edits_.version, version_now); });
    if (outcome == draft_outcome::conflict) conflict();
    if (outcome == draft_outcome::no_draft) throw editor::not_publishable("no draft is saved: the lesson is as published");
    if (outcome != draft_outcome::done) throw std::runtime_error("the lesson is no longer published");
    // Changed only after the store has said done, so a throw above leaves this object describing
    // what it knew before.
    lesson_ = info;
    // No draft is left, so a second publish without a new save stops at the first test.
    edits_ = {version_now, false, "", ""};
    return version();
}

}  // namespace server::teacher
