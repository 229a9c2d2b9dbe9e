// A lesson's files as the editor reads and saves them, wherever they are kept: a lesson folder,
// a source folder that `build` makes into one, or a server's draft. The editor's answers
// (editor_api.h) see nothing but this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace editor {

// The most a single lesson file may be when the editor reads or saves it: lesson files are
// 64 KB at most, texts a few KB; this leaves room for any text a teacher writes.
constexpr std::uint64_t largest_edited_file = 16 * 1024 * 1024;

struct file_entry {
    std::string name;
    std::uint64_t size = 0;
};

// One of `check`'s or `build`'s findings, as the page lists it.
struct finding {
    std::string file;
    int line = 0;          // 0: the file as a whole
    std::string severity;  // "error" or "warning"
    std::string message;
};

struct save_request {
    std::map<std::string, std::string> files;  // name: the whole new bytes
    std::vector<std::string> remove;           // names
};

struct save_result {
    std::string version;               // the version after the save
    std::vector<std::string> written;  // lesson files whose bytes changed or that went, in name order
    std::vector<finding> build;        // a source folder's build; empty for a lesson folder
};

// Thrown by read and save for what the request itself got wrong (a bad name, a file too
// large, one the editor never writes): the page is told `what()`, 400.
class refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by publish when there is nothing it can do (a folder, say).
class not_publishable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class lesson_workspace {
public:
    virtual ~lesson_workspace() = default;

    virtual std::string name() const = 0;   // the lesson's name (its folder's, say)
    virtual std::string title() const = 0;  // UTF-8: intro.txt's first line, else the name
    // Stable for this lesson across runs, for the page's store of unsaved changes.
    virtual std::string key() const = 0;
    // Changes at every save that changed something; the same while nothing changes.
    virtual std::string version() const = 0;
    virtual bool is_source() const = 0;    // a source folder: saves are built
    virtual bool can_publish() const = 0;  // a draft that publish() makes the lesson

    // The lesson's files as the program reads them, in name order.
    virtual std::vector<file_entry> files() const = 0;
    // A file's bytes; nothing when there is no such file. Throws `refused` for a name that is
    // no lesson file's.
    virtual std::optional<std::string> read(std::string_view name) const = 0;
    // Writes what changed, removes what is named; nothing at all for bytes as they are.
    // Throws `refused` (nothing written) for a bad name or a file the editor keeps off.
    virtual save_result save(const save_request& request) = 0;
    // The version now the lesson. Throws `not_publishable` when can_publish() is false.
    virtual std::string publish() = 0;
};

// Whether `name` is one a workspace reads and writes: one plain component of at most 255
// bytes, no '/', '\\' or NUL, not "." or "..", no leading '.', UTF-8.
bool is_lesson_file_name(std::string_view name);
// Files the program itself writes (the class list, the printer's output): never written or
// removed by the editor.
bool is_program_output(std::string_view name);

// A lesson folder, as the program reads it.
std::unique_ptr<lesson_workspace> open_folder_workspace(const std::filesystem::path& folder);

// A source folder (pictutor-kit new / build): the page sees the lesson `build` makes of it in
// `out`, and a save goes back into the sources (boxes into STEM.boxes, texts into their UTF-8
// sources, pictures as .pic/.pal copied by build) and builds again.
std::unique_ptr<lesson_workspace> open_source_workspace(const std::filesystem::path& source,
                                                        const std::filesystem::path& out);

// How a folder given to `edit` is taken: as a source folder when it has STEM.boxes,
// pictures.txt or a photograph (.png, .jpg, .jpeg), or UTF-8 texts but no .dat; otherwise as
// a lesson folder.
bool looks_like_source_folder(const std::filesystem::path& folder);
// Where a source folder's lesson is built by default: beside it, SRC-lesson.
std::filesystem::path default_build_folder(const std::filesystem::path& source);

}  // namespace editor
