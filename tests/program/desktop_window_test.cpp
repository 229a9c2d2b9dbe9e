// The real `pictutor` window on a virtual X display, driven by xdotool as a student drives it:
// keys for the sign-in, pointer moves and button clicks for the lesson, a key for the printed-copy
// question. What the window shows is read from the X server's own framebuffer. Positions on the
// 640 x 350 screen are placed in the window by the rule the window follows (the largest 4:3
// rectangle centred in it, black bars around), worked out here on its own from the window's
// actual geometry, so that a window drawing the screen elsewhere fails. Skipped only where no
// virtual X display can be started.
#include <gtest/gtest.h>

#include "host/script/png_writer.h"
#include "mouse/gmouscur.h"
#include "pc/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define PICTUTOR_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define PICTUTOR_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICTUTOR_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define PICTUTOR_THREAD_SANITIZER 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Bounds on every wait. Generous, since the sanitizer builds run the program several times slower.
constexpr auto display_start_bound = 20s;
constexpr auto tool_bound = 20s;
constexpr auto state_bound = 30s;
constexpr auto exit_bound = 30s;
constexpr auto poll_interval = 10ms;
// A pointer move the window took before it followed the program's own cursor move is not taken
// (the host puts the pointer back on the cursor): such a move is made again after this long.
constexpr auto move_retry_interval = 500ms;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The full path of a program found on PATH, or empty.
fs::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// ---- Child processes ------------------------------------------------------------------------

struct spawn_options {
    std::vector<std::string> argv;               // argv[0] is looked up on PATH unless it has a '/'
    std::map<std::string, std::string> set_env;  // added to (or replacing in) the test's environment
    std::vector<std::string> unset_env;
    fs::path cwd;
    fs::path out, err;      // where standard output and error go (empty: /dev/null)
    int inherit_fd = -1;    // a descriptor handed to the child as `inherit_fd_as`
    int inherit_fd_as = -1;
};

// One child process; killed and reaped when the object goes, whatever the test did.
class child {
public:
    child() = default;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child() { stop(); }

    // False with the reason in `error` when the program is missing or cannot be run.
    bool start(const spawn_options& o, std::string& error) {
        fs::path program = o.argv.at(0);
        if (program.string().find('/') == std::string::npos) program = find_program(o.argv[0]);
        if (program.empty()) {
            error = o.argv[0] + " is not installed (not found on PATH)";
            return false;
        }
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            bool drop = o.set_env.count(key) > 0;
            for (const std::string& u : o.unset_env) drop = drop || u == key;
            if (!drop) env_strings.push_back(entry);
        }
        for (const auto& [k, v] : o.set_env) env_strings.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (const std::string& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const std::string out = o.out.empty() ? "/dev/null" : o.out.string();
        const std::string err = o.err.empty() ? "/dev/null" : o.err.string();

        // The child reports a failed exec through this pipe, which a successful exec closes.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            error = std::string("fork: ") + std::strerror(errno);
            ::close(report[0]);
            ::close(report[1]);
            return false;
        }
        if (pid == 0) {
            // Only async-signal-safe calls from here to the exec. The child goes with the test,
            // should the test be killed (a test runner's time-out, say).
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            int failure = 0;
            if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) failure = errno;
            const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null_fd = ::open("/dev/null", O_RDONLY);
            if (out_fd < 0 || err_fd < 0 || null_fd < 0) failure = errno;
            if (!failure && (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)) failure = errno;
            if (!failure && o.inherit_fd >= 0) {
                if (o.inherit_fd == o.inherit_fd_as) {
                    if (::fcntl(o.inherit_fd, F_SETFD, 0) != 0) failure = errno;
                } else if (::dup2(o.inherit_fd, o.inherit_fd_as) < 0) {
                    failure = errno;
                }
            }
            if (!failure) {
                ::execve(program.c_str(), argv.data(), envp.data());
                failure = errno;
            }
            [[maybe_unused]] const ssize_t n = ::write(report[1], &failure, sizeof failure);
            ::_exit(127);
        }
        ::setpgid(pid, pid);  // as the child does, so that stop() finds the group whoever runs first
        ::close(report[1]);
        int failure = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &failure, sizeof failure);
        } while (n < 0 && errno == EINTR);
        ::close(report[0]);
        pid_ = pid;
        if (n == static_cast<ssize_t>(sizeof failure)) {
            wait_exit(1s);
            error = "cannot run " + program.string() + ": " + std::strerror(failure);
            return false;
        }
        return true;
    }

    bool running() {
        reap(false);
        return pid_ > 0 && !raw_status_;
    }

    // The raw wait status once the child has ended within `bound`.
    std::optional<int> wait_exit(std::chrono::milliseconds bound) {
        const auto deadline = clock_type::now() + bound;
        for (;;) {
            reap(false);
            if (raw_status_ || pid_ <= 0) return raw_status_;
            if (clock_type::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(poll_interval);
        }
    }

    // Ends the child (and whatever it started in its process group) if it still runs.
    void stop() {
        if (pid_ <= 0 || raw_status_) return;
        signal_all(SIGTERM);
        if (!wait_exit(2s)) {
            signal_all(SIGKILL);
            reap(true);
        }
    }

private:
    void signal_all(int sig) {
        if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
    }

    void reap(bool block) {
        if (pid_ <= 0 || raw_status_) return;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) raw_status_ = status;
    }

    pid_t pid_ = -1;
    std::optional<int> raw_status_;
};

std::string describe_status(int raw) {
    if (WIFEXITED(raw)) return "exit status " + std::to_string(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) return "signal " + std::to_string(WTERMSIG(raw));
    return "wait status " + std::to_string(raw);
}

// ---- The X server's framebuffer -------------------------------------------------------------

// Xvfb keeps its screen in an XWD file (-fbdir) that it draws into in place: mapped here, it is
// a live view of the whole screen.
class framebuffer {
public:
    ~framebuffer() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }

    bool open(const fs::path& file, std::string& error) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + file.string() + ": " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size < 100) {
            ::close(fd);
            error = file.string() + " is too short for an XWD header";
            return false;
        }
        size_ = static_cast<std::size_t>(st.st_size);
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) {
            error = "cannot map " + file.string() + ": " + std::strerror(errno);
            return false;
        }
        data_ = static_cast<const std::uint8_t*>(p);
        // The header's fields are 32-bit words, most significant byte first.
        auto field = [this](int i) {
            const std::uint8_t* b = data_ + 4 * i;
            return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        };
        const std::uint32_t header_size = field(0), format = field(2), byte_order = field(7);
        const std::uint32_t bits_per_pixel = field(11), visual_class = field(13), colours = field(19);
        width_ = static_cast<int>(field(4));
        height_ = static_cast<int>(field(5));
        bytes_per_line_ = field(12);
        masks_ = {field(14), field(15), field(16)};
        lsb_first_ = byte_order == 0;
        pixels_offset_ = std::size_t{header_size} + std::size_t{colours} * 12;  // XWDColor entries
        constexpr std::uint32_t z_pixmap = 2, true_color = 4;
        if (format != z_pixmap || bits_per_pixel != 32 || visual_class != true_color || masks_[0] == 0 ||
            masks_[1] == 0 || masks_[2] == 0) {
            error = "the framebuffer is not 32-bit TrueColor (format " + std::to_string(format) + ", " +
                    std::to_string(bits_per_pixel) + " bits per pixel, visual class " + std::to_string(visual_class) +
                    ")";
            return false;
        }
        if (pixels_offset_ + std::size_t{bytes_per_line_} * static_cast<std::size_t>(height_) > size_) {
            error = "the framebuffer file is shorter than its header says";
            return false;
        }
        return true;
    }

    int width() const { return width_; }
    int height() const { return height_; }

    // The colour at a position of the X screen, as 0xRRGGBB; 0 off the screen.
    std::uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
        const std::uint8_t* p = data_ + pixels_offset_ + std::size_t{bytes_per_line_} * static_cast<std::size_t>(y) +
                                4 * static_cast<std::size_t>(x);
        const std::uint32_t v = lsb_first_ ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                              std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24)
                                           : (std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 |
                                              std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24);
        std::uint32_t rgb = 0;
        for (const std::uint32_t mask : masks_) rgb = (rgb << 8) | channel(v, mask);
        return rgb;
    }

private:
    // One colour channel scaled to 8 bits.
    static std::uint32_t channel(std::uint32_t v, std::uint32_t mask) {
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const std::uint32_t max = mask >> shift;
        return ((v & mask) >> shift) * 255 / max;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int width_ = 0, height_ = 0;
    std::uint32_t bytes_per_line_ = 0;
    std::array<std::uint32_t, 3> masks_{};
    bool lsb_first_ = true;
    std::size_t pixels_offset_ = 0;
};

// ---- Where the window shows the screen ------------------------------------------------------

// The window on the X screen and, inside it, the rectangle that shows the 640 x 350 screen: the
// largest 4:3 one, centred, as the monitor's tube had that shape.
struct placement {
    int window_x = 0, window_y = 0, window_w = 0, window_h = 0;
    int box_x = 0, box_y = 0, box_w = 0, box_h = 0;

    static placement of_window(int x, int y, int w, int h) {
        placement p{x, y, w, h, 0, 0, w, h};
        if (w * 3 <= h * 4) {
            p.box_h = static_cast<int>(std::lround(w * 3.0 / 4.0));
            p.box_y = (h - p.box_h) / 2;
        } else {
            p.box_w = static_cast<int>(std::lround(h * 4.0 / 3.0));
            p.box_x = (w - p.box_w) / 2;
        }
        return p;
    }

    // The X screen position of the window pixel under the centre of a screen pixel.
    std::pair<int, int> of_pixel(int sx, int sy) const {
        const double x = box_x + (sx + 0.5) * box_w / pc::screen_width;
        const double y = box_y + (sy + 0.5) * box_h / pc::screen_height;
        return {window_x + static_cast<int>(std::floor(x)), window_y + static_cast<int>(std::floor(y))};
    }

    // X screen positions in the middle of the bars beside or above and below the screen, if any.
    std::vector<std::pair<int, int>> bar_points() const {
        if (box_x > 0) return {{window_x + box_x / 2, window_y + window_h / 2},
                               {window_x + window_w - 1 - box_x / 2, window_y + window_h / 2}};
        if (box_y > 0) return {{window_x + window_w / 2, window_y + box_y / 2},
                               {window_x + window_w / 2, window_y + window_h - 1 - box_y / 2}};
        return {};
    }
};

// ---- The session ----------------------------------------------------------------------------

std::uint32_t rgb_of(int index) {
    // The sample lesson's pictures use the palette the EGA BIOS sets, as does the title screen.
    const pc::rgb c = pc::ega_to_rgb(pc::default_ega_palette[static_cast<std::size_t>(index & 15)]);
    return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// The colour roles the sample lesson's palette gives.
constexpr int black = 0, white = 15, middle = 13;

struct screen_rect {
    int x1, y1, x2, y2;  // both corners included
};

class DesktopWindow : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() / ("pictutor-window-" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "fb");
        lesson_ = scratch_ / "lesson";
        fs::copy(PICTUTOR_TEST_LESSON, lesson_, fs::copy_options::recursive);
        // Runs of the sample lesson by hand leave their class list and reports beside it.
        fs::remove(lesson_ / "stulist.txt");
        fs::remove(lesson_ / "printer-output.txt");
        start_display();
    }

    void TearDown() override {
        program_.stop();
        xvfb_.stop();
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    // Xvfb on a display number of its own choosing (-displayfd), so that parallel runs never meet.
    void start_display() {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0) << std::strerror(errno);
        spawn_options o;
        o.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-fbdir", (scratch_ / "fb").string(),
                  "-nolisten", "tcp", "-noreset"};
        o.err = scratch_ / "xvfb.err";
        o.inherit_fd = ready[1];
        o.inherit_fd_as = 3;
        std::string error;
        const bool started = xvfb_.start(o, error);
        ::close(ready[1]);
        if (!started) {
            ::close(ready[0]);
            GTEST_SKIP() << "no virtual X display: " << error;
        }
        // Xvfb writes its display number once it takes connections; end of file means it gave up.
        std::string number;
        bool ended = false;
        const auto deadline = clock_type::now() + display_start_bound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
            if (left <= 0ms) break;
            pollfd p{ready[0], POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            char c;
            const ssize_t n = ::read(ready[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            ended = n <= 0;
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        ::close(ready[0]);
        if (number.empty()) {
            const std::optional<int> status = xvfb_.wait_exit(ended ? 2s : 0s);
            xvfb_.stop();
            GTEST_SKIP() << "no virtual X display: Xvfb "
                         << (status ? "ended with " + describe_status(*status)
                                    : "did not start within " + std::to_string(seconds(display_start_bound)) + " s")
                         << "; it said: " << read_file(scratch_ / "xvfb.err");
        }
        display_ = ":" + number;
        ASSERT_TRUE(screen_.open(scratch_ / "fb" / "Xvfb_screen0", error)) << error;
    }

    static long long seconds(std::chrono::nanoseconds d) {
        return std::chrono::duration_cast<std::chrono::seconds>(d).count();
    }

    // Starts `pictutor` in the lesson folder; its console text lands in program.out.
    void start_program() {
        spawn_options o;
        o.argv = {PICTUTOR_BIN};
        o.cwd = lesson_;
        o.out = scratch_ / "program.out";
        o.err = scratch_ / "program.err";
        o.set_env = {{"DISPLAY", display_}, {"SDL_VIDEODRIVER", "x11"}};
        o.unset_env = {"WAYLAND_DISPLAY", "XAUTHORITY"};
#if defined(PICTUTOR_ADDRESS_SANITIZER) || defined(PICTUTOR_THREAD_SANITIZER)
        ASSERT_NO_FATAL_FAILURE(check_only_our_own_code(o));
#endif
        std::string error;
        ASSERT_TRUE(program_.start(o, error)) << error;
    }

    // The sanitizers are to find our faults, not those of the desktop's libraries, which are not
    // built with them:
    // - the OpenGL driver behind SDL's default renderer (Mesa's, on the virtual display) runs
    //   threads whose synchronisation ThreadSanitizer cannot see, and SDL unloads it before the
    //   leak check, so that its leaks come without a stack any suppression could name. The
    //   program draws with SDL's software renderer instead; the window's own code is the same
    //   for both renderers, and the plain build runs the default one.
    // - libdbus leaks when SDL finds no session bus (the virtual display has none): suppressed
    //   by the library's name.
    void check_only_our_own_code(spawn_options& o) {
        o.set_env["SDL_RENDER_DRIVER"] = "software";
        o.set_env["SDL_FRAMEBUFFER_ACCELERATION"] = "0";
#ifdef PICTUTOR_ADDRESS_SANITIZER
        const fs::path suppressions = scratch_ / "third-party-leaks.supp";
        std::ofstream(suppressions) << "leak:libdbus-1.so\n";
        ASSERT_TRUE(fs::exists(suppressions));
        const char* given = std::getenv("LSAN_OPTIONS");
        o.set_env["LSAN_OPTIONS"] =
            std::string(given && *given ? given + std::string(":") : "") + "suppressions=" + suppressions.string();
#endif
    }

    std::string program_output() { return read_file(scratch_ / "program.out"); }
    std::string program_report() {
        return "\n--- the program's standard output:\n" + program_output() + "\n--- its standard error:\n" +
               read_file(scratch_ / "program.err");
    }

    // Runs xdotool to its end; its standard output, or nothing with the reason in `error`.
    std::optional<std::string> xdotool(const std::vector<std::string>& args, std::string& error) {
        spawn_options o;
        o.argv = {"xdotool"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.out = scratch_ / "xdotool.out";
        o.err = scratch_ / "xdotool.err";
        o.set_env = {{"DISPLAY", display_}};
        o.unset_env = {"XAUTHORITY"};
        std::string command = "xdotool";
        for (const std::string& a : args) command += " " + a;
        child tool;
        if (!tool.start(o, error)) return std::nullopt;
        const std::optional<int> status = tool.wait_exit(tool_bound);
        if (!status) {
            error = command + ": no answer within " + std::to_string(seconds(tool_bound)) + " s";
            return std::nullopt;
        }
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            error = command + ": " + describe_status(*status) + ": " + read_file(scratch_ / "xdotool.err");
            return std::nullopt;
        }
        return read_file(scratch_ / "xdotool.out");
    }

    ::testing::AssertionResult act(const std::vector<std::string>& args) {
        std::string error;
        if (xdotool(args, error)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << error << program_report();
    }

    // Waits for the window to be shown and takes its id.
    void find_window() {
        std::string error;
        const auto found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^pictutor$"}, error);
        ASSERT_TRUE(found.has_value()) << "the window did not appear: " << error << program_report();
        window_id_ = found->substr(0, found->find('\n'));
        ASSERT_FALSE(window_id_.empty());
        ASSERT_NO_FATAL_FAILURE(take_geometry());
    }

    // The window's place and size on the X screen, as the X server has them now.
    void take_geometry() {
        std::string error;
        const auto geometry = xdotool({"getwindowgeometry", "--shell", window_id_}, error);
        ASSERT_TRUE(geometry.has_value()) << error;
        std::map<std::string, int> values;
        std::stringstream lines(*geometry);
        std::string line;
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
        }
        for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) ASSERT_EQ(values.count(key), 1u) << *geometry;
        window_ = placement::of_window(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
    }

    std::uint32_t shown(int sx, int sy) const {
        const auto [x, y] = window_.of_pixel(sx, sy);
        return screen_.at(x, y);
    }

    bool shows(int sx, int sy, int index) const { return shown(sx, sy) == rgb_of(index); }

    bool any_in(const screen_rect& r, int index) const {
        for (int y = r.y1; y <= r.y2; ++y)
            for (int x = r.x1; x <= r.x2; ++x)
                if (shows(x, y, index)) return true;
        return false;
    }

    bool all_in(const screen_rect& r, int index) const {
        for (int y = r.y1; y <= r.y2; ++y)
            for (int x = r.x1; x <= r.x2; ++x)
                if (!shows(x, y, index)) return false;
        return true;
    }

    bool bars_black() const {
        for (const auto& [x, y] : window_.bar_points())
            if (screen_.at(x, y) != 0) return false;
        return true;
    }

    // The cursor drawn with its hot spot at (sx, sy): where the shape's screen mask clears the
    // picture, the window shows the cursor mask alone, white or black, whatever lies beneath.
    bool cursor_at(const pictutor::GCURSREC& shape, int sx, int sy) const {
        const int left = sx - shape.hotX, top = sy - shape.hotY;
        for (int row = 0; row < 16; ++row) {
            for (int col = 0; col < 16; ++col) {
                const int x = left + col, y = top + row;
                if (x < 0 || y < 0 || x >= pc::screen_width || y >= pc::screen_height) continue;
                const unsigned bit = 0x8000u >> col;
                if (shape.image[row] & bit) continue;  // the picture shows through here
                if (!shows(x, y, (shape.image[16 + row] & bit) ? 15 : 0)) return false;
            }
        }
        return true;
    }

    // Waits until the window shows what `ready` looks for; on failure the window is saved as a PNG.
    void expect_shown(const std::string& what, const std::function<bool()>& ready) {
        const auto deadline = clock_type::now() + state_bound;
        while (!ready()) {
            ASSERT_TRUE(program_.running()) << "the program ended while waiting for " << what << program_report();
            if (clock_type::now() >= deadline) {
                FAIL() << "the window did not show " << what << " within " << seconds(state_bound)
                       << " s; it shows " << save_window(what) << program_report();
            }
            std::this_thread::sleep_for(poll_interval);
        }
    }

    // Waits until the program has written `text` on its console, which it mirrors to standard output.
    void expect_console(const std::string& text) {
        const auto deadline = clock_type::now() + state_bound;
        while (program_output().find(text) == std::string::npos) {
            ASSERT_TRUE(program_.running() || program_output().find(text) != std::string::npos)
                << "the program ended before writing \"" << text << "\"" << program_report();
            if (clock_type::now() >= deadline) {
                FAIL() << "the console did not show \"" << text << "\" within " << seconds(state_bound)
                       << " s; the window shows " << save_window(text) << program_report();
            }
            std::this_thread::sleep_for(poll_interval);
        }
    }

    // Moves the pointer over a screen pixel and waits until the program's cursor is drawn there.
    void point_at(const pictutor::GCURSREC& shape, int sx, int sy) {
        const auto [x, y] = window_.of_pixel(sx, sy);
        const std::string where = "(" + std::to_string(sx) + ", " + std::to_string(sy) + ")";
        const auto deadline = clock_type::now() + state_bound;
        while (!cursor_at(shape, sx, sy)) {
            ASSERT_TRUE(program_.running()) << "the program ended while the pointer moved to " << where
                                            << program_report();
            if (clock_type::now() >= deadline) {
                FAIL() << "the cursor did not come to " << where << " within " << seconds(state_bound)
                       << " s; the window shows " << save_window("pointer at " + where) << program_report();
            }
            ASSERT_TRUE(act({"mousemove", std::to_string(x), std::to_string(y)}));
            const auto retry = clock_type::now() + move_retry_interval;
            while (!cursor_at(shape, sx, sy) && clock_type::now() < retry) std::this_thread::sleep_for(poll_interval);
        }
    }

    void click_at(const pictutor::GCURSREC& shape, int sx, int sy) {
        ASSERT_NO_FATAL_FAILURE(point_at(shape, sx, sy));
        ASSERT_TRUE(act({"click", "1"}));
    }

    // The window as it is now, in a PNG in the test's working folder; returns the file's name.
    std::string save_window(const std::string& what) {
        const int w = window_.window_w, h = window_.window_h;
        if (w <= 0 || h <= 0) return "(no window yet)";
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[static_cast<std::size_t>(y * w + x)] = screen_.at(window_.window_x + x, window_.window_y + y);
        std::string name = "desktop_window_" + std::to_string(::getpid()) + "_";
        for (const char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        const fs::path file = fs::current_path() / (name + ".png");
        std::string error;
        if (!host::write_png(file, w, h, pixels.data(), error)) return "(not saved: " + error + ")";
        return file.string();
    }

    fs::path scratch_, lesson_;
    child xvfb_, program_;
    std::string display_;
    framebuffer screen_;
    std::string window_id_;
    placement window_;
};

// A student's session on the sample lesson: sign in with questions on, open the keyboard's
// questions, answer the first right and the second wrong, quit by the "Q" box and decline the
// printed copy. One result line goes to the class list and the program ends with status 0.
TEST_F(DesktopWindow, AStudentsSessionEndsWithItsResultLine) {
    const pictutor::GCURSREC cross{pictutor::crossIm, pictutor::cross.hotX, pictutor::cross.hotY};
    const pictutor::GCURSREC hand{pictutor::handIm, pictutor::hand.hotX, pictutor::hand.hotY};

    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(find_window());
    // The pointer over the window and the keyboard to it, as a click on it would give them.
    ASSERT_TRUE(act({"mousemove", std::to_string(window_.window_x + window_.window_w / 2),
                     std::to_string(window_.window_y + window_.window_h / 2)}));
    ASSERT_TRUE(act({"windowfocus", "--sync", window_id_}));
    ASSERT_NO_FATAL_FAILURE(expect_console("What is Your first name : "));

    // Wider than 4:3, so that the screen sits between bars and no window pixel is where a
    // stretched screen would have it.
    ASSERT_TRUE(act({"windowsize", "--sync", window_id_, "1200", "700"}));
    ASSERT_NO_FATAL_FAILURE(take_geometry());
    ASSERT_NO_FATAL_FAILURE(expect_shown("the title screen between black bars", [&] {
        // Blue background, white title box.
        return bars_black() && shows(0, 300, 1) && shows(639, 300, 1) && shows(390, 95, 15) && shows(101, 51, 15);
    }));

    // Sign-in: the prompts are console text over the title screen.
    ASSERT_TRUE(act({"type", "Ann"}));
    ASSERT_TRUE(act({"key", "Return"}));
    ASSERT_NO_FATAL_FAILURE(expect_console("What is Your last name  : "));
    ASSERT_TRUE(act({"type", "Lee"}));
    ASSERT_TRUE(act({"key", "Return"}));
    ASSERT_NO_FATAL_FAILURE(expect_console("Do you want to answer question : "));
    ASSERT_TRUE(act({"key", "y"}));

    // The first image set, with the cross cursor where the navigation loop puts it.
    ASSERT_NO_FATAL_FAILURE(expect_shown("the TOP image set", [&] {
        return shows(150, 80, 1) && shows(630, 5, middle) && shows(10, 15, white) && cursor_at(cross, 50, 50);
    }));

    // The keyboard is a question box: its first question appears in the text area, two lines,
    // the second drawn last, and the hand cursor is held on the answer row.
    ASSERT_NO_FATAL_FAILURE(click_at(cross, 150, 175));
    const screen_rect question_line1{10, 220, 270, 227}, question_line2{10, 235, 270, 242};
    ASSERT_NO_FATAL_FAILURE(expect_shown("the first question", [&] {
        return any_in(question_line1, white) && any_in(question_line2, white) && shows(600, 345, black);
    }));

    // Answer 2 ("Enter") is right; the verdict takes the message line; the left button goes on.
    ASSERT_NO_FATAL_FAILURE(click_at(hand, 380, 170));
    ASSERT_NO_FATAL_FAILURE(expect_shown("the first verdict", [&] { return shows(600, 345, white); }));
    ASSERT_TRUE(act({"click", "1"}));
    ASSERT_NO_FATAL_FAILURE(expect_shown("the second question", [&] {
        return any_in(question_line1, white) && any_in(question_line2, white) && shows(600, 345, black);
    }));

    // Answer 4 is wrong: the arrows, answer 1, are right.
    ASSERT_NO_FATAL_FAILURE(click_at(hand, 460, 170));
    ASSERT_NO_FATAL_FAILURE(expect_shown("the second verdict", [&] { return shows(600, 345, white); }));
    ASSERT_TRUE(act({"click", "1"}));

    // The box has no more questions: the score replaces the instructions, the text area is dark
    // and the cross cursor is back at its starting place.
    ASSERT_NO_FATAL_FAILURE(expect_shown("the score after the questions", [&] {
        return shows(330, 30, middle) && all_in({0, 215, 639, 349}, black) && cursor_at(cross, 50, 50);
    }));

    // "Q" asks on the message line; the left button confirms.
    ASSERT_NO_FATAL_FAILURE(click_at(cross, 50, 10));
    ASSERT_NO_FATAL_FAILURE(expect_shown("the quit question", [&] { return shows(600, 345, white); }));
    ASSERT_TRUE(act({"click", "1"}));

    ASSERT_NO_FATAL_FAILURE(expect_console(" Would you like a printed copy of your results ?"));
    ASSERT_TRUE(act({"key", "n"}));

    const std::optional<int> status = program_.wait_exit(exit_bound);
    ASSERT_TRUE(status.has_value()) << "the program still runs " << seconds(exit_bound)
                                    << " s after the printed-copy question" << program_report();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_status(*status) << program_report();
    EXPECT_EQ(read_file(lesson_ / "stulist.txt"), "Ann Lee  2.00, 1.00, 50.00 \r\n");
    EXPECT_FALSE(fs::exists(lesson_ / "printer-output.txt")) << "no printed copy was asked for";
}

}  // namespace
