// Files of one folder, opened so that nothing reaches outside it: a symbolic link is followed
// only while it stays inside, only regular files open (a FIFO or device never blocks the
// program), and an append goes out as one write under a lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// An open file descriptor, closed with its owner.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    int reset();  // closes; the close's result, 0 when nothing was open

private:
    int fd_ = -1;
};

class folder_files {
public:
    // The folder is opened once; when it cannot be, every open reports why.
    explicit folder_files(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return dir_.get(); }

    // Opens `name` (one plain name, no separator) with the open(2) flags, creating it with
    // `create_mode` when O_CREAT is among them. The result is a regular file inside the folder;
    // otherwise nothing, with the reason in `error`.
    unique_fd open(std::string_view name, int flags, std::string& error) const;

    // The names of the folder's entries (not "." and "..").
    std::vector<std::string> entry_names() const;

private:
    std::filesystem::path path_;
    unique_fd dir_;
    std::string dir_error_;
};

// Appends `bytes` to the file open for appending as one write, under an advisory lock held for
// that write only, so that appends from several computers to one shared file never interleave.
// A write that fails part-way is taken back. "" or the reason it failed.
std::string append_whole(int fd, std::string_view bytes);

// Opens `name` in the folder for appending (made when missing), appends `bytes` whole, closes.
// "" or the reason it failed.
std::string append_to_folder_file(const folder_files& folder, std::string_view name, std::string_view bytes);

// The reason for an errno value, in words.
std::string error_text(int errno_value);

// For tests only: opens as on a kernel without openat2(2), a way a newer kernel never takes.
void use_openat_fallback_for_testing(bool on);

}  // namespace pc
