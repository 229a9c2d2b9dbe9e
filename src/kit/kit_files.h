// How every kit command reads and writes a teacher's files: regular files only, never waiting
// on a FIFO or a device, nothing larger than its kind of file can be; each file written as a
// new file beside the old one and renamed over it, so that a failure leaves the old file whole
// and a symbolic link at the target is never written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pc/folder_files.h"

struct stat;

namespace kit {

// The program reads a palette, a box list and a picture each into one 64 KB segment at most
// (32 bytes, 10 records of 40 and imagesize(0, 0, 320, 200) of them): a larger file is none.
constexpr std::uint64_t largest_binary_lesson_file = 64 * 1024;
// Texts have no length the program's readers stop at (long lines are passed over); the kit
// reads whole at most this much of one, and streams the texts it converts.
constexpr std::uint64_t largest_whole_text_file = 256 * 1024 * 1024;

// The bound for a lesson file of this name: its extension says its kind.
std::uint64_t largest_lesson_file(std::string_view name);

// A path or name for a message: UTF-8 as it is, every other byte and every control character
// as \xNN, so that a message never sends a terminal bytes it would act on.
std::string shown(std::string_view bytes);
inline std::string shown(const std::string& bytes) { return shown(std::string_view(bytes)); }
inline std::string shown(const char* bytes) { return shown(std::string_view(bytes)); }
inline std::string shown(const std::filesystem::path& path) { return shown(std::string_view(path.native())); }

// What reading a file may take.
struct read_rules {
    std::uint64_t max_bytes = largest_whole_text_file;
    bool follow_link = true;  // false: a symbolic link at the path is refused
};

// A regular file opened for reading, checked before a byte is read: a folder, a FIFO or a
// device is refused at once, as is a file larger than the rules allow.
class input_file {
public:
    // "" or why it cannot be read ("a folder, not a file", "no such file", ...).
    std::string open(const std::filesystem::path& path, const read_rules& rules = {});
    // The same for a name inside a folder opened as the program opens it (never outside it).
    std::string open_in(const pc::folder_files& folder, std::string_view name, const read_rules& rules = {});

    std::uint64_t size() const { return size_; }
    // Up to `max` bytes appended to `into`; 0 at the end. -1 on a read error (error() says why).
    long read_some(std::string& into, std::size_t max);
    // Everything that is left, appended to `into`; false on a read error, or when the file has
    // grown past the rules' bound since it was opened.
    bool read_rest(std::string& into);
    const std::string& error() const { return error_; }

private:
    std::string checked(const read_rules& rules);

    pc::unique_fd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t max_bytes_ = 0;
    std::uint64_t read_ = 0;
    std::string error_;
};

// A whole file into `bytes`; "" or why not.
std::string read_file(const std::filesystem::path& path, std::string& bytes, const read_rules& rules = {});

// A folder written into: the folder itself as given (a link to it is the teacher's choice),
// and nothing through a link inside it.
class output_folder {
public:
    // "" or why the folder cannot be used; `make` makes it (and its parents) when missing.
    std::string open(const std::filesystem::path& path, bool make);
    // A folder inside this one, made when missing; a link in its place is refused.
    std::string open_inside(const output_folder& parent, const std::string& name);
    // The same for a folder that must be new: made with that name, never one that exists.
    std::string make_inside(const output_folder& parent, const std::string& name);

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return fd_.get(); }

private:
    pc::unique_fd fd_;
    std::filesystem::path path_;
};

// A file being written: a new file beside the target, under a name of its own made with
// O_EXCL, that takes the target's place only when commit() has it whole on the disk. Given up
// (the new file removed, the old one untouched) unless committed.
class output_file {
public:
    output_file() = default;
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // "" or why the target cannot be written: a symbolic link, a folder, a FIFO or a device in
    // its place is refused, and so is a name that is not one plain file name.
    std::string open(const output_folder& folder, const std::string& name);
    // The folder the path names (the current one for a bare name), then the file in it.
    std::string open(const std::filesystem::path& target);

    // False once a write has failed; error() says why, and commit() then fails too.
    bool write(std::string_view bytes);
    // Synced, renamed over the target, the folder synced: "" or why not (the old file is then
    // as it was).
    std::string commit();
    const std::string& error() const { return error_; }
    const std::filesystem::path& target() const { return target_; }

private:
    void give_up();

    output_folder own_folder_;  // when opened by path
    int dir_ = -1;
    pc::unique_fd fd_;
    std::string name_;
    std::string temp_name_;
    std::filesystem::path target_;
    std::string error_;
    bool committed_ = false;
};

// A folder filled in under a hidden name of its own beside the folder it is for, that takes
// that folder's place only when commit() is called: the old folder stays whole until then, and
// is removed after. Removed, with what it holds, unless committed.
class new_folder {
public:
    new_folder() = default;
    ~new_folder();
    new_folder(const new_folder&) = delete;
    new_folder& operator=(const new_folder&) = delete;

    // "" or why not; a link or anything but a folder in the target's place is refused.
    std::string open(const output_folder& parent, const std::string& name);
    const output_folder& folder() const { return inside_; }
    std::string commit();

private:
    void give_up();

    const output_folder* parent_ = nullptr;
    std::string name_;
    std::string temp_name_;
    output_folder inside_;
};

// A whole file written so; "" or why not.
std::string write_file(const std::filesystem::path& target, std::string_view bytes);
std::string write_file(const output_folder& folder, const std::string& name, std::string_view bytes);

// When a file was last changed, in nanoseconds since the epoch: to the nanosecond, so that a file
// made in the same second as its source is still told from it.
std::int64_t modified_ns(const struct stat& st);
// The same for `name` in the folder open as `folder` (AT_FDCWD: the name as given), links
// followed; nothing when it cannot be looked at.
std::optional<std::int64_t> modified_ns(int folder, const std::string& name);

}  // namespace kit
