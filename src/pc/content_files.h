// The lesson folder as the program's current directory: names matched without regard to case,
// plain file names only, and the run time's binary and text stream modes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// An open stream of the old run time. Text mode writes "\n" as CR LF; binary mode writes bytes as they are.
class dos_stream {
public:
    dos_stream(std::FILE* file, bool text, bool readable, bool writable);
    ~dos_stream();
    dos_stream(const dos_stream&) = delete;
    dos_stream& operator=(const dos_stream&) = delete;

    int getc();                 // a byte 0-255, or -1 at the end
    int ungetc(int c);          // one byte pushed back; -1 for -1
    std::size_t read(void* into, std::size_t size, std::size_t count);  // whole items read
    std::size_t write(const void* from, std::size_t size, std::size_t count);
    void write_text(std::string_view text);  // applies the mode's line-end rule
    int close();

private:
    std::FILE* file_;
    bool text_;
    bool readable_;
    bool writable_;
    int pushed_back_ = -1;
    bool at_ctrl_z_ = false;  // a text-mode read met Ctrl-Z: the text ends there
};

class content_files {
public:
    explicit content_files(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    // A DOS file name: one plain name, no drive, no path separator, not "." or "..".
    static bool is_plain_name(std::string_view name);
    // The file in the folder whose name matches `name` without regard to case, if any.
    std::optional<std::filesystem::path> find(std::string_view name) const;

    // fopen with the modes "rb", "r+b", "r", "at", "ab", "wb", "wt", "w". Nullptr when the
    // name is not plain, the file is missing for a read mode, or the system refuses.
    std::unique_ptr<dos_stream> open(std::string_view name, std::string_view mode);

private:
    std::filesystem::path folder_;
};

}  // namespace pc
