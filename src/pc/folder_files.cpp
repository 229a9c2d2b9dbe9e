#include "pc/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace pc {

namespace {

constexpr mode_t create_mode = 0666;  // before the umask, as any program's new file
constexpr const char* outside_the_folder = "Leads outside the lesson folder";
constexpr const char* not_a_regular_file = "Not a regular file";

std::atomic<bool> openat_fallback_forced{false};

// openat(2), with no symbolic link followed out of the folder. A link inside it may be used.
int open_beneath(int dir, const std::string& name, int flags, bool& escaped) {
    escaped = false;
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    if (!openat_fallback_forced.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.mode = (flags & O_CREAT) ? create_mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long beneath = syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
        if (beneath >= 0) return static_cast<int>(beneath);
        if (errno == EXDEV || errno == ELOOP) {
            escaped = errno == EXDEV;
            return -1;
        }
        if (errno != ENOSYS && errno != EPERM) return -1;  // EPERM: a sandbox that filters the call
    }
#endif
    // Without openat2: the name is a single component, so only it can be a link.
    int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW, create_mode);
    if (fd >= 0 || errno != ELOOP) return fd;
    char target[4096];
    const ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target - 1);
    if (n < 0) return -1;
    target[n] = '\0';
    // A relative target of plain names only stays inside; anything else is refused.
    const std::string_view t(target, static_cast<std::size_t>(n));
    if (t.empty() || t.front() == '/' || t.find('/') != std::string_view::npos || t == "." || t == "..") {
        escaped = true;
        errno = EXDEV;
        return -1;
    }
    fd = openat(dir, target, flags | O_NOFOLLOW, create_mode);
    if (fd < 0 && errno == ELOOP) {
        escaped = true;
        errno = EXDEV;
    }
    return fd;
}

bool lock_for_append(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    auto pause = std::chrono::milliseconds(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (fcntl(fd, F_SETLK, &whole) == 0) return true;
        if (errno == EINTR) continue;
        // Held by another computer: wait a little. A folder without locks, or a lock that is
        // never given back, still gets the line: lost would be worse than unlocked.
        if ((errno != EACCES && errno != EAGAIN) || std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

void unlock(int fd) {
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &whole);
}

}  // namespace

std::string error_text(int errno_value) { return std::strerror(errno_value); }

void use_openat_fallback_for_testing(bool on) { openat_fallback_forced.store(on, std::memory_order_relaxed); }

// ---- unique_fd ----

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int unique_fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int unique_fd::reset() {
    if (fd_ < 0) return 0;
    const int result = ::close(release());
    return result;
}

// ---- folder_files ----

folder_files::folder_files(const std::filesystem::path& folder) : path_(folder) {
    dir_ = unique_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) dir_error_ = "The lesson folder cannot be opened: " + error_text(errno);
}

unique_fd folder_files::open(std::string_view name, int flags, std::string& error) const {
    error.clear();
    if (!dir_) {
        error = dir_error_;
        return {};
    }
    // Opening never waits: a FIFO or a device is refused below, not waited on.
    bool escaped = false;
    unique_fd fd(open_beneath(dir_.get(), std::string(name), flags | O_NONBLOCK | O_CLOEXEC, escaped));
    if (!fd) {
        error = escaped ? outside_the_folder : errno == ENXIO ? not_a_regular_file : error_text(errno);
        return {};
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        error = error_text(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = not_a_regular_file;
        return {};
    }
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::vector<std::string> folder_files::entry_names() const {
    std::vector<std::string> names;
    if (!dir_) return names;
    const int listing = ::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* d = fdopendir(listing);
    if (d == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* e = readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    closedir(d);
    return names;
}

// ---- appending ----

std::string append_whole(int fd, std::string_view bytes) {
    if (bytes.empty()) return "";
    const bool locked = lock_for_append(fd);
    struct stat before {};
    const bool sized = fstat(fd, &before) == 0;
    std::string problem;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            problem = n < 0 ? error_text(errno) : "The file took no more bytes";
            break;
        }
    }
    // A torn line would be worse than none: take back what went out of a failed append. Only
    // under the lock, or the cut could take another computer's line with it.
    if (!problem.empty() && done > 0 && locked && sized && ftruncate(fd, before.st_size) != 0)
        problem += ", and part of it stays in the file";
    // The result is the one thing a run keeps: on the disk before the program says it is.
    if (problem.empty() && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) problem = error_text(errno);
    if (locked) unlock(fd);
    return problem;
}

std::string append_to_folder_file(const folder_files& folder, std::string_view name, std::string_view bytes) {
    std::string error;
    unique_fd fd = folder.open(name, O_WRONLY | O_APPEND | O_CREAT, error);
    if (!fd) return error;
    std::string problem = append_whole(fd.get(), bytes);
    if (fd.reset() != 0 && problem.empty()) problem = error_text(errno);
    return problem;
}

}  // namespace pc
