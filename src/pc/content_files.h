// The lesson folder as the program's current directory: DOS names (8.3, without regard to
// case), plain file names only, nothing outside the folder, and the run time's stream modes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/folder_files.h"

namespace pc {

// An open stream of the old run time. Text mode writes "\n" as CR LF and ends reading at
// Ctrl-Z; binary mode takes bytes as they are. Streams opened for appending keep what is
// written and append it whole when closed.
class dos_stream {
public:
    struct mode {
        bool text = true;
        bool readable = true;
        bool writable = false;
        bool append = false;
    };
    // `before_read` runs before each read from the disk (the machine's power switch).
    dos_stream(unique_fd fd, mode m, std::function<void()> before_read = {});
    ~dos_stream();
    dos_stream(const dos_stream&) = delete;
    dos_stream& operator=(const dos_stream&) = delete;

    int getc();                 // a byte 0-255, or -1 at the end
    int ungetc(int c);          // one byte pushed back; -1 for -1
    std::size_t read(void* into, std::size_t size, std::size_t count);  // whole items read
    std::size_t write(const void* from, std::size_t size, std::size_t count);
    void write_text(std::string_view text);  // applies the mode's line-end rule
    // Passes over bytes up to the next one whose low seven bits are LF, CR or Ctrl-Z (left to
    // read), or to the end; the number passed over. Long lines are skipped at disk speed.
    std::size_t skip_to_line_end();
    // 0, or -1 when the stream was not open or what was written did not reach the file.
    int close();
    // Why the last write or the close failed; "" when nothing failed.
    const std::string& error() const { return error_; }

private:
    bool fill();  // false at the end of the file or on a read error
    void drop_read_ahead();
    bool write_out(const unsigned char* bytes, std::size_t n);

    unique_fd fd_;
    mode mode_;
    std::function<void()> before_read_;
    std::vector<unsigned char> buffer_;
    std::size_t next_ = 0;  // next unread byte of buffer_
    std::size_t end_ = 0;   // bytes of buffer_ filled
    int pushed_back_ = -1;
    bool at_ctrl_z_ = false;  // a text-mode read met Ctrl-Z: the text ends there
    std::string pending_;     // appended bytes, written whole at close
    std::string error_;
};

class content_files {
public:
    explicit content_files(const std::filesystem::path& folder, std::function<void()> before_read = {});

    const std::filesystem::path& folder() const { return folder_.path(); }
    const folder_files& files() const { return folder_; }

    // A DOS file name: one plain name, no drive, no path separator, not "." or "..".
    static bool is_plain_name(std::string_view name);
    // The regular file of the folder that `name` reaches: the name cut to 8.3 as DOS cut it
    // and compared without regard to case in code page 850, else the whole name. Of several
    // files that differ only in case, the first in byte order. Its name in the folder, if any.
    std::optional<std::string> find(std::string_view name) const;

    // The folder's entries with the keys DOS compares them by, read once: for a caller that
    // looks up many names while the folder stays as it is (the kit's check of a whole lesson).
    struct listing {
        std::vector<std::string> names;
        std::vector<std::string> keys;  // each name in code page 850, upper case
        // Indices of names ordered by key, then name: a look-up by key without a pass over all.
        // list() fills it; a listing without it is searched whole.
        std::vector<std::size_t> by_key;
    };
    listing list() const;
    // find() over a listing made before.
    std::optional<std::string> find(std::string_view name, const listing& listed) const;
    // For a run in which the folder's names stay as they are (the kit drawing a lesson's
    // screens one run each): every later find() and open() looks names up in this listing
    // instead of reading the folder again.
    void hold_listing(std::shared_ptr<const listing> listed) { held_ = std::move(listed); }

    // fopen with the modes "rb", "r+b", "r", "at", "ab", "wb", "wt", "w" and the like. Nullptr
    // when the name is not plain, the file is missing for a read mode, or it cannot be opened;
    // last_error() then says why.
    std::unique_ptr<dos_stream> open(std::string_view name, std::string_view mode);
    const std::string& last_error() const { return last_error_; }
    // The name the last open that failed asked for, as DOS searched for it (cut to 8.3, upper
    // case, code page 850: "GHOST.PIC"), and why; "" when none has failed. A later success
    // leaves them.
    const std::string& last_refused() const { return last_refused_; }
    const std::string& last_refused_reason() const { return last_refused_reason_; }

private:
    std::unique_ptr<dos_stream> open_stream(std::string_view name, std::string_view mode);

    folder_files folder_;
    std::shared_ptr<const listing> held_;
    std::function<void()> before_read_;
    std::string last_error_;
    std::string last_refused_;
    std::string last_refused_reason_;
};

}  // namespace pc
