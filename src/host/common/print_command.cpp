// The computer's printer through its print command, behind the machine's print-spooler seam.
#include "host/common/print_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <string>
#include <utility>

#include "pc/folder_files.h"

extern char** environ;

namespace host {

namespace {

using steady = std::chrono::steady_clock;

int remaining_ms(steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// A descriptor clear of 0-2, so that the child's redirections cannot land on it.
int above_standard(int fd) {
    if (fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Writes the whole job to the command's stdin before the deadline. SIGPIPE is held back on
// this thread while doing so: a command that stops reading gives EPIPE, not the end of us.
bool write_job(int fd, const std::string& job, steady::time_point deadline) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    bool broken_pipe = false;
    std::size_t done = 0;
    while (done < job.size()) {
        const ssize_t n = ::write(fd, job.data() + done, job.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = poll(&p, 1, remaining_ms(deadline));
            if (ready == 0) break;  // the command has stopped taking input
            if (ready < 0 && errno != EINTR) break;
            continue;
        }
        broken_pipe = n < 0 && errno == EPIPE;
        break;
    }

    if (broken_pipe && !sigismember(&old_mask, SIGPIPE)) {
        // Take back the signal the failed write raised; it is pending, so this does not block.
        sigset_t pending;
        sigpending(&pending);
        int taken = 0;
        if (sigismember(&pending, SIGPIPE)) sigwait(&pipe_signal, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return done == job.size();
}

// Waits for the child until the deadline; false when it is still running then.
bool wait_for_exit(pid_t pid, steady::time_point deadline, int& status) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        if (steady::now() >= deadline) return false;
        std::this_thread::sleep_for(std::min<steady::duration>(pause, deadline - steady::now()));
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

// True when the command took the whole job and exited with status 0 in time.
bool run_print_command(const std::string& command, const std::string& job, std::chrono::milliseconds timeout) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const int read_end = above_standard(fds[0]);
    const int write_end = above_standard(fds[1]);
    if (read_end < 0 || write_end < 0) {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, read_end, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with no signal blocked and SIGPIPE at its default, whatever this thread has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = command;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(read_end);
    if (spawned != 0) {
        ::close(write_end);
        return false;
    }

    const auto deadline = steady::now() + timeout;
    const bool delivered = write_job(write_end, job, deadline);
    ::close(write_end);  // end of input for the command
    int status = 0;
    if (!wait_for_exit(pid, deadline, status)) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    return delivered && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The report kept in the fallback file. An existing file gets it whole or not at all (a failed
// append is taken back); a new file is written under a name of its own and linked in only when
// it holds the whole report, so that a full disk leaves no empty file behind. "" or why not.
std::string save_report(const pc::report_file& file, const std::string& job) {
    const pc::folder_files folder(file.folder);
    const std::string missing = pc::error_text(ENOENT);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string error;
        pc::unique_fd fd = folder.open(file.name, O_WRONLY | O_APPEND, error);
        if (fd) {
            std::string problem = pc::append_whole(fd.get(), job);
            if (fd.reset() != 0 && problem.empty()) problem = pc::error_text(errno);
            return problem;
        }
        if (error != missing) return error;

        const std::string temp = "." + file.name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".new";
        fd = folder.open(temp, O_WRONLY | O_CREAT | O_EXCL, error);
        if (!fd) return error;
        std::string problem = pc::append_whole(fd.get(), job);
        if (fd.reset() != 0 && problem.empty()) problem = pc::error_text(errno);
        if (!problem.empty()) {
            unlinkat(folder.descriptor(), temp.c_str(), 0);
            return problem;
        }
        const int dir = folder.descriptor();
        // Never over a file made by another computer meanwhile: that one is appended to instead.
        int placed = renameat2(dir, temp.c_str(), dir, file.name.c_str(), RENAME_NOREPLACE);
        if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            placed = linkat(dir, temp.c_str(), dir, file.name.c_str(), 0);
            if (placed == 0) unlinkat(dir, temp.c_str(), 0);
        }
        if (placed != 0) {
            const int e = errno;
            unlinkat(dir, temp.c_str(), 0);
            if (e == EEXIST) continue;
            // A file system with neither: appended as before, at the risk of an empty file.
            return pc::append_to_folder_file(folder, file.name, job);
        }
        fsync(dir);
        return "";
    }
    return "The file kept appearing and disappearing";
}

}  // namespace

command_spooler::command_spooler(std::string command, pc::report_file fallback, std::chrono::milliseconds timeout)
    : command_(std::move(command)), fallback_(std::move(fallback)), timeout_(timeout) {}

std::string command_spooler::spool(const std::string& job) {
    if (run_print_command(command_, job, timeout_)) return "\nThe report went to the printer.\n";
    // The report is kept in a file rather than lost.
    const std::string problem = save_report(fallback_, job);
    if (!problem.empty()) return fallback_.not_saved("No printer answered, and the report", problem, job);
    return "\nNo printer answered: the report was saved in " + fallback_.shown_path() + "\n";
}

}  // namespace host
