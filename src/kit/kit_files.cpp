/*
 * Reads files within a size limit, and writes files and folders so that a target changes only once
 * its replacement is complete. Reading checks the opened descriptor, then counts the bytes against
 * the limit as they come. Writing goes to a hidden name beside the target, and commit() renames it
 * into place; whatever is still under a hidden name is removed on destruction. The order is open,
 * fill, commit, and the parent folder object has to live until the end of it. Most outcomes are
 * strings: empty for success, otherwise the reason in words for the author.
 */
#include "kit/kit_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "kit/lesson_text.h"

namespace kit {

namespace fs = std::filesystem;

namespace {

// From the last dot on, with A-Z lowered by hand so that the locale plays no part: "Cat.PIC" gives
// ".pic". A name without a dot gives an empty string, and ".pal" alone counts as an extension.
std::string lower_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    std::string ext(dot == std::string_view::npos ? std::string_view{} : name.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string size_text(std::uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// Uses the largest unit that divides the bound exactly, so the text is never rounded: 268435456
// gives "256 MiB", 2048 gives "2 KiB", and 1536 stays "1536 bytes".
std::string bound_text(std::uint64_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return size_text(bytes);
}

// A single path component. A slash, or "..", could lead the mkdirat, openat and renameat calls
// below out of the folder whose descriptor they are given.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

// The case of the extension does not matter. A name with no extension or another one gets the text
// bound.
std::uint64_t largest_lesson_file(std::string_view name) {
    const std::string ext = lower_extension(name);
    if (ext == ".pal" || ext == ".dat" || ext == ".pic") return largest_binary_lesson_file;
    return largest_whole_text_file;
}

// Makes text fit for a message: proper UTF-8 passes unchanged, and control characters and broken
// bytes become \xNN, so a line feed in a file name shows as \x0A and does not break the line. A
// backslash is not escaped, so the result cannot be turned back into the bytes.
std::string shown(std::string_view bytes) {
    std::string out;
    char escape[8];
    for (std::size_t i = 0; i < bytes.size();) {
        const utf8_character c = decode_utf8(bytes.substr(i));
        // One-byte characters are tested for the ASCII controls and DEL, longer ones for U+0080 to
        // U+009F. U+0085, bytes C2 85, is therefore shown as \xC2\x85.
        const bool control = c.length == 1 ? (c.code_point < 0x20 || c.code_point == 0x7F)
                                           : (c.code_point >= 0x80 && c.code_point <= 0x9F);
        if (c.length > 0 && c.is_character && !control) {
            out.append(bytes.substr(i, c.length));
            i += c.length;
            continue;
        }
        // Broken or not a character: each byte of it shown; a control character too.
        const std::size_t n = c.length > 0 ? c.length : 1;
        // n is at least 1 even when the decoder gives length 0; otherwise i would stand still and
        // the loop would not end.
        for (std::size_t k = 0; k < n; ++k) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(bytes[i + k]));
            out += escape;
        }
        i += n;
    }
    return out;
}

// ---- reading ----

std::string input_file::open(const fs::path& path, const read_rules& rules) {
    // Without O_NONBLOCK, opening a FIFO nobody writes to would hang here, before checked() can
    // refuse it. O_NOFOLLOW concerns only the last part of the path; links among its folders are
    // still followed.
    fd_ = pc::unique_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (rules.follow_link ? 0 : O_NOFOLLOW)));
    if (!fd_) {
        const int e = errno;
        if (e == ENOENT) return "no such file";
        // With links followed, ELOOP means a chain of links too long or circular, so it falls
        // through to the general message.
        if (e == ELOOP && !rules.follow_link) return "a symbolic link, which is not followed here";
        if (e == ENXIO) return "not a regular file";
        return "cannot be opened (" + pc::error_text(e) + ")";
    }
    return checked(rules);
}

std::string input_file::open_in(const pc::folder_files& folder, std::string_view name, const read_rules& rules) {
    std::string why;
    fd_ = folder.open(name, O_RDONLY, why);
    if (!fd_) return why;
    return checked(rules);
}

// Asks about the open descriptor and not the path, so the file that was checked is the one that
// gets read, even if the name is given to another meanwhile.
std::string input_file::checked(const read_rules& rules) {
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0) return "cannot be read (" + pc::error_text(errno) + ")";
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    if (!S_ISREG(st.st_mode)) return "not a regular file (a device, a FIFO or the like), which is not read";
    size_ = static_cast<std::uint64_t>(st.st_size);
    max_bytes_ = rules.max_bytes;
    // A file of exactly max_bytes_ is accepted. This is the early refusal; read_some() keeps the
    // same bound for a file that grows later.
    if (size_ > max_bytes_)
        return size_text(size_) + ", more than the " + bound_text(max_bytes_) + " such a file can be: not read";
    // Reads may block again now: a regular file never waits for a writer.
    fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
    return "";
}

// Appends at most max bytes to the string and returns how many came: 0 at the end of the file, -1
// with error_ set. Fewer than max does not mean the end.
long input_file::read_some(std::string& into, std::size_t max) {
    const std::size_t at = into.size();
    // The string is grown first to give read() room, then cut to what came: with 10 bytes held,
    // max 100 and 30 read, it goes to 110 and back to 40.
    into.resize(at + max);
    for (;;) {
        const ssize_t n = ::read(fd_.get(), into.data() + at, max);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_ = "cannot be read (" + pc::error_text(errno) + ")";
            // Takes the unused room off again, so the caller's string is as it was before the
            // call.
            into.resize(at);
            return -1;
        }
        into.resize(at + static_cast<std::size_t>(n));
        read_ += static_cast<std::uint64_t>(n);
        // read_ counts over all calls on this file, so reading in small pieces cannot get past the
        // bound.
        if (read_ > max_bytes_) {
            // It grew while being read.
            error_ = "grew past the " + bound_text(max_bytes_) + " such a file can be while being read";
            return -1;
        }
        return static_cast<long>(n);
    }
}

// Reads until read() reports the end, not until size_ bytes have come, because the file may have
// changed length since it was checked. size_ serves only to reserve memory in one go.
bool input_file::read_rest(std::string& into) {
    if (size_ > read_) into.reserve(into.size() + static_cast<std::size_t>(size_ - read_));
    for (;;) {
        const long n = read_some(into, 64 * 1024);
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

// bytes is emptied even when the open fails, and may hold part of the file after a failed read;
// use it only when the result is empty.
std::string read_file(const fs::path& path, std::string& bytes, const read_rules& rules) {
    bytes.clear();
    input_file in;
    if (std::string why = in.open(path, rules); !why.empty()) return why;
    if (!in.read_rest(bytes)) return in.error();
    return "";
}

// ---- writing ----

std::string output_folder::open(const fs::path& path, bool make) {
    path_ = path;
    // An empty path means the current folder, while path_ keeps what was given.
    const fs::path opened = path.empty() ? fs::path(".") : path;
    if (make) {
        std::error_code ec;
        fs::create_directories(opened, ec);
        // An error from making the folders counts only if there is no folder at that path
        // afterwards.
        if (ec && !fs::is_directory(opened)) return "cannot be made (" + ec.message() + ")";
    }
    fd_ = pc::unique_fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) {
        const int e = errno;
        if (e == ENOENT) return "no such folder";
        if (e == ENOTDIR) return "not a folder";
        return "cannot be opened (" + pc::error_text(e) + ")";
    }
    return "";
}

// Takes a folder that exists as readily as a new one. EEXIST says only that the name is taken; the
// openat below decides whether by a real folder, and does not follow a link.
std::string output_folder::open_inside(const output_folder& parent, const std::string& name) {
    path_ = parent.path() / name;
    if (!plain_name(name)) return "not a plain folder name";
    if (mkdirat(parent.descriptor(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return "cannot be made (" + pc::error_text(errno) + ")";
    fd_ = pc::unique_fd(::openat(parent.descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) {
        const int e = errno;
        if (e == ELOOP) return "a symbolic link: not written through";
        if (e == ENOTDIR) return "not a folder";
        return "cannot be opened (" + pc::error_text(e) + ")";
    }
    return "";
}

std::string output_folder::make_inside(const output_folder& parent, const std::string& name) {
    path_ = parent.path() / name;
    if (!plain_name(name)) return "not a plain folder name";
    // Unlike open_inside, a name already taken is a failure here: new_folder needs a folder that
    // is its own and empty.
    if (mkdirat(parent.descriptor(), name.c_str(), 0777) != 0) {
        const int e = errno;
        std::string why = "cannot be made (" + pc::error_text(e) + ")";
        errno = e;  // the caller tells a name taken from other failures
        return why;
    }
    fd_ = pc::unique_fd(::openat(parent.descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) return "cannot be opened (" + pc::error_text(errno) + ")";
    return "";
}

namespace {

// A hidden name beside `name`, as the temporary files and folders take it.
std::string hidden_name(const std::string& name, std::random_device& random) {
    // Room for 14 characters: a dot, 8 hex digits, ".new" and the closing zero.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(random()));
    // Cutting the name at 200 bytes keeps the whole at 214 or less, below the 255 that file
    // systems commonly allow for a name.
    return "." + name.substr(0, 200) + suffix;
}

}  // namespace

new_folder::~new_folder() { give_up(); }

// Removes whatever temp_name_ stands for: the unfinished new folder before a commit, the replaced
// old one after it. Clearing the name makes a second call do nothing. The parent is reached
// through a pointer, so it must still exist when the destructor runs.
void new_folder::give_up() {
    if (!parent_ || temp_name_.empty()) return;
    std::error_code ec;
    fs::remove_all(parent_->path() / temp_name_, ec);
    temp_name_.clear();
}

std::string new_folder::open(const output_folder& parent, const std::string& name) {
    give_up();
    parent_ = &parent;
    name_ = name;
    if (!plain_name(name)) return "not a plain folder name";
    struct stat st {};
    // Looks at the name itself, not at what a link points to. An existing folder is fine, as
    // commit() replaces it; so is a free name.
    if (fstatat(parent.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return "a symbolic link: not written through (remove it to write a folder here)";
        if (!S_ISDIR(st.st_mode)) return "not a folder: not written over";
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = hidden_name(name, random);
        const std::string why = inside_.make_inside(parent, temp);
        if (why.empty()) {
            temp_name_ = temp;
            return "";
        }
        // Only a taken name is worth another try. This relies on make_inside leaving errno as
        // mkdirat set it.
        if (errno != EEXIST) return why;
    }
    return "cannot be made (no free name beside it)";
}

std::string new_folder::commit() {
    if (temp_name_.empty()) return "not open";
    const int dir = parent_->descriptor();
    // Syncs the new folder's list of names before it takes its place; the contents of the files in
    // it are not covered by this.
    fsync(inside_.descriptor());
    // The old folder and the new one change places in one step; the old is then removed.
#if defined(RENAME_EXCHANGE)
    const int exchanged = renameat2(dir, temp_name_.c_str(), dir, name_.c_str(), RENAME_EXCHANGE);
#else
    // No exchange in this C library (the browser's): the move aside below.
    errno = ENOSYS;
    const int exchanged = -1;
#endif
    if (exchanged == 0) {
        fsync(dir);
        return "";  // temp_name_ now holds the old folder, removed by give_up()
    }
    // ENOENT means there is no old folder to exchange with, and the plain rename at the end does
    // the work.
    if (errno != ENOENT) {
        if (errno != EINVAL && errno != ENOSYS) return "cannot be put in place (" + pc::error_text(errno) + ")";
        // A file system without the exchange: the old folder moved aside first.
        std::random_device random;
        // For a folder "unit" the name looks like ".unit.old.1a2b3c4d.new".
        const std::string aside = hidden_name(name_ + ".old", random);
        if (renameat(dir, name_.c_str(), dir, aside.c_str()) != 0)
            return "cannot be put in place (" + pc::error_text(errno) + ")";
        if (renameat(dir, temp_name_.c_str(), dir, name_.c_str()) != 0) {
            // The message is built before the old folder is moved back, since that rename may
            // change errno.
            const std::string why = "cannot be put in place (" + pc::error_text(errno) + ")";
            renameat(dir, aside.c_str(), dir, name_.c_str());
            return why;
        }
        // From here give_up() removes the old folder; the new one already has its real name.
        temp_name_ = aside;
        fsync(dir);
        return "";
    }
    if (renameat(dir, temp_name_.c_str(), dir, name_.c_str()) != 0)
        return "cannot be put in place (" + pc::error_text(errno) + ")";
    // The hidden name is gone and no old folder is left over, so the destructor must find nothing
    // to remove.
    temp_name_.clear();
    fsync(dir);
    return "";
}

output_file::~output_file() { give_up(); }

// Closes the file and removes the hidden one unless it was committed. It runs at destruction,
// before a new open and after a failed write or commit, so calling it twice must do no harm.
void output_file::give_up() {
    fd_.reset();
    if (!committed_ && !temp_name_.empty() && dir_ >= 0) unlinkat(dir_, temp_name_.c_str(), 0);
    temp_name_.clear();
}

std::string output_file::open(const fs::path& target) {
    const fs::path folder = target.parent_path();
    if (std::string why = own_folder_.open(folder.empty() ? fs::path(".") : folder, false); !why.empty())
        return "cannot be written (its folder " + shown(folder) + ": " + why + ")";
    std::string why = open(own_folder_, target.filename().string());
    // The other open() sets target_ from the folder's path, which would turn "a.pic" into
    // "./a.pic"; the next line puts back the path as given.
    target_ = target;
    return why;
}

// Can be called again on the same object: an unfinished file is dropped and the old error cleared.
// Only the folder's descriptor number is kept, so the folder must stay open until commit() or
// destruction.
std::string output_file::open(const output_folder& folder, const std::string& name) {
    give_up();
    committed_ = false;
    error_.clear();
    dir_ = folder.descriptor();
    name_ = name;
    target_ = folder.path() / name;
    if (!plain_name(name)) return error_ = "not a plain file name";
    struct stat st {};
    mode_t mode = 0666;
    bool keep_mode = false;
    if (fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return error_ = "a symbolic link: not written through (remove it to write a file here)";
        if (S_ISDIR(st.st_mode)) return error_ = "a folder: not written over";
        if (!S_ISREG(st.st_mode)) return error_ = "not a regular file (a device, a FIFO or the like): not written over";
        // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
        mode = st.st_mode & 07777;
        keep_mode = true;
    } else if (errno != ENOENT) {
        // Only ENOENT says the name is free; after another failure it is unknown what would be
        // replaced.
        return error_ = "cannot be looked at (" + pc::error_text(errno) + ")";
    }
    // A hidden name of its own beside the target; never one that exists.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_name_ = hidden_name(name, random);
        fd_ = pc::unique_fd(::openat(dir_, temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd_) break;
        const int e = errno;
        temp_name_.clear();
        if (e != EEXIST) return error_ = "cannot be written (" + pc::error_text(e) + ")";
    }
    if (!fd_) return error_ = "cannot be written (no free name for the new file beside it)";
    // The umask trims the mode given to openat but not fchmod: under umask 022 the file is created
    // as 0644, and a target that had 0664 gets its 0664 back here.
    if (keep_mode) fchmod(fd_.get(), mode);
    return "";
}

// May be called many times, each call adding to the end. After a failure the error stays, and
// later calls return false without writing.
bool output_file::write(std::string_view bytes) {
    if (!error_.empty()) return false;
    if (!fd_) {
        error_ = "not open";
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too; trying again could loop for ever.
        if (n <= 0) {
            error_ = "cannot be written (" + (n < 0 ? pc::error_text(errno) : std::string("the disk took no more")) + ")";
            give_up();
            return false;
        }
        // write() may take only part: of 10 bytes with 4 taken, the other 6 go round again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sync, close, rename, in this order: the target's name must not point to the new file before its
// bytes are on the disk and no error is left to come.
std::string output_file::commit() {
    if (!error_.empty()) return error_;
    if (!fd_) return error_ = "not open";
    // EINVAL and EROFS mean that this kind of file cannot be synced, not that bytes were lost.
    if (fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) {
        error_ = "cannot be written (" + pc::error_text(errno) + ")";
        give_up();
        return error_;
    }
    // Some file systems, network ones above all, report a failed write only on closing, so the
    // result is checked while the old target is still in place.
    if (fd_.reset() != 0) {
        error_ = "cannot be written (" + pc::error_text(errno) + ")";
        give_up();
        return error_;
    }
    // A rename replaces a link put in the target's place meanwhile; it never follows one.
    if (renameat(dir_, temp_name_.c_str(), dir_, name_.c_str()) != 0) {
        error_ = "cannot be put in place (" + pc::error_text(errno) + ")";
        give_up();
        return error_;
    }
    committed_ = true;
    temp_name_.clear();
    fsync(dir_);  // the new name on the disk too; a folder that cannot be synced has it all the same
    return "";
}

std::string write_file(const fs::path& target, std::string_view bytes) {
    output_file out;
    if (std::string why = out.open(target); !why.empty()) return why;
    // The result can be ignored: a failed write leaves its error in the object, and commit()
    // returns it without touching the target.
    out.write(bytes);
    return out.commit();
}

std::string write_file(const output_folder& folder, const std::string& name, std::string_view bytes) {
    output_file out;
    if (std::string why = out.open(folder, name); !why.empty()) return why;
    out.write(bytes);
    return out.commit();
}

std::int64_t modified_ns(const struct stat& st) {
    // Widened before multiplying, so a narrow time type cannot overflow: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::optional<std::int64_t> modified_ns(int folder, const std::string& name) {
    struct stat st {};
    // With flags 0 a link is followed, so the time is that of the file it points to. Any failure
    // gives no value, not only a missing file.
    if (::fstatat(folder, name.c_str(), &st, 0) != 0) return std::nullopt;
    return modified_ns(st);
}

}  // namespace kit
