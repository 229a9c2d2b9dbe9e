#include "host/sdl/sdl_host.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/common/pointer_following.h"
#include "host/common/print_command.h"
#include "host/common/record_sender.h"
#include "host/common/session.h"
#include "host/common/window_mapping.h"
#include "host/sdl/key_translation.h"
#include "pc/frame_renderer.h"
#include "pc/machine.h"

namespace host {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* window_title = "pictutor";
// After the program has ended normally, its last screen (the closing text) stays this long;
// after an error it stays until a key, a click or the window's closing.
constexpr milliseconds final_screen_time{1500};
// A program that does not unwind this soon after the window closed is not waited for.
constexpr milliseconds switch_off_grace{1000};
// Longer than the printer command may take before the spooler gives up on it.
constexpr milliseconds printing_grace{30000};
// What the record sender still gets once the program has ended; what it has not sent by then
// stays in the outbox for the next start.
constexpr milliseconds sender_grace{3000};
// SDL_WaitEventTimeout's "no time limit". The host needs no look of its own: the program wakes
// it whenever the screen or the mouse cursor changes and when it ends (SDL user events). Such a
// push fails only when memory has run out or SDL's queue is full, and a full queue means the
// host has events to handle, after which it looks at the program anyway.
constexpr int until_an_event = -1;
// No more frames than a monitor shows, even where vsync does not hold presentation back.
constexpr milliseconds frame_interval{16};

// The window, its renderer and the screen's texture; SDL goes down with them.
struct video {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;

    video() = default;
    video(const video&) = delete;
    video& operator=(const video&) = delete;
    ~video() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

// Without a desktop SDL falls back on drivers that draw where nobody sees, and the student would
// face a lesson waiting for a mouse that cannot reach it. Unless SDL's own variable names a
// driver, only those that show something are tried.
void avoid_invisible_drivers() {
    if (std::getenv("SDL_VIDEODRIVER")) return;
    std::string visible;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const std::string_view name = SDL_GetVideoDriver(i);
        if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
        if (!visible.empty()) visible += ',';
        visible += name;
    }
    if (!visible.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, visible.c_str());
}

// The window as the desktop allows it, or nothing with the reason in `why`.
std::unique_ptr<video> open_video(std::string& why) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");  // crisp pixels
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    avoid_invisible_drivers();
    auto v = std::make_unique<video>();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        return nullptr;
    }
    size2d desktop{};
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) desktop = {usable.w, usable.h};
    const size2d size = initial_window_size(desktop);
    v->window = SDL_CreateWindow(window_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w, size.h,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!v->window) {
        why = SDL_GetError();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(v->window, 320, 240);
    v->renderer = SDL_CreateRenderer(v->window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!v->renderer) v->renderer = SDL_CreateRenderer(v->window, -1, 0);
    if (!v->renderer) {
        why = SDL_GetError();
        return nullptr;
    }
    v->texture = SDL_CreateTexture(v->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   pc::screen_width, pc::screen_height);
    if (!v->texture) {
        why = SDL_GetError();
        return nullptr;
    }
    SDL_SetTextureBlendMode(v->texture, SDL_BLENDMODE_NONE);  // the pixels carry no alpha
    return v;
}

void report_font_error(const pc::font_error& e, const pc::font_files& files) {
    std::fprintf(stderr, "pictutor: a font could not be loaded: %s\n", e.what());
    struct known_font {
        const std::string& path;
        const char* package;
    };
    const known_font fonts[] = {
        {files.font8x8, "console-data"}, {files.font8x14, "console-data"}, {files.triplex, "hershey-fonts-data"}};
    const std::string_view message = e.what();
    for (const auto& f : fonts) {
        if (message.find(f.path) != std::string_view::npos) {
            std::fprintf(stderr, "pictutor: %s comes with the Debian package %s (apt install %s)\n", f.path.c_str(),
                         f.package, f.package);
            return;
        }
    }
}

bool same_cursor(const pc::mouse_cursor_view& a, const pc::mouse_cursor_view& b) {
    return a.visible == b.visible && a.x == b.x && a.y == b.y && a.shape.screen_mask == b.shape.screen_mask &&
           a.shape.cursor_mask == b.shape.cursor_mask && a.shape.hot_x == b.shape.hot_x &&
           a.shape.hot_y == b.shape.hot_y;
}

std::optional<pc::mouse_button> driver_button(Uint8 sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return pc::mouse_button::left;
        case SDL_BUTTON_RIGHT: return pc::mouse_button::right;
        case SDL_BUTTON_MIDDLE: return pc::mouse_button::middle;
        default: return std::nullopt;
    }
}

// The program on its thread, with the window playing the hardware on this one.
class window_session {
public:
    window_session(video& v, session_config config) : v_(v) {
        wake_event_ = SDL_RegisterEvents(2);
        if (wake_event_ == static_cast<Uint32>(-1)) throw std::runtime_error("SDL has no room for the host's events");
        ended_event_ = wake_event_ + 1;
        frame_ = std::make_unique<pc::frame>();
        // Called on the program thread, under the display's lock: only a coalesced wake-up here.
        config.on_change = [this] {
            if (wake_pending_.exchange(true)) return;
            SDL_Event e{};
            e.type = wake_event_;
            if (SDL_PushEvent(&e) <= 0) wake_pending_.store(false);
        };
        config.on_end = [this] {
            SDL_Event e{};
            e.type = ended_event_;
            SDL_PushEvent(&e);
        };
        session_.emplace(std::move(config));
        pointer_.emplace(*session_);
    }

    // Returns the exit status, or ends the process itself when the program will not stop.
    int run();

private:
    enum class outcome { keep_going, program_ended, window_closed };

    outcome handle(const SDL_Event& e);
    void on_key(const SDL_KeyboardEvent& key);
    void on_text(const char* utf8);
    void on_motion(int window_x, int window_y);
    void on_button(const SDL_MouseButtonEvent& button);
    void toggle_full_screen();

    window_mapping mapping() const;
    void warp_pointer(std::optional<window_point> target);
    void show_system_pointer(bool show);
    // Presents when the picture or the cursor changed, unless the last frame is too recent.
    void present_if_changed();
    // How long the host may sleep: until an event, unless a frame waits to be presented.
    int look_timeout() const;
    [[noreturn]] void give_up_on_program();
    int close_window();

    video& v_;
    Uint32 wake_event_ = 0;
    Uint32 ended_event_ = 0;
    std::atomic<bool> wake_pending_{false};

    std::unique_ptr<pc::frame> frame_;
    std::uint64_t shown_generation_ = ~std::uint64_t{0};
    pc::mouse_cursor_view shown_cursor_;
    bool must_redraw_ = true;
    bool present_held_back_ = false;
    clock::time_point last_present_{};

    bool system_pointer_shown_ = true;
    bool program_done_ = false;

    // Last, so that the program has stopped before the members its notifications use go.
    std::optional<session> session_;
    std::optional<pointer_follower> pointer_;
};

int window_session::run() {
    session_->start();
    clock::time_point final_deadline{};
    for (;;) {
        int timeout = look_timeout();
        if (program_done_ && final_deadline != clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<milliseconds>(final_deadline - clock::now()).count();
            if (left <= 0) break;
            const int left_ms = static_cast<int>(std::min<long long>(left, final_screen_time.count()));
            timeout = timeout == until_an_event ? left_ms : std::min(timeout, left_ms);
        }
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, timeout)) {
            outcome o = handle(e);
            while (o == outcome::keep_going && SDL_PollEvent(&e)) o = handle(e);
            if (o == outcome::window_closed) return close_window();
        }
        // The session's event says the program has ended; its status says so even if the
        // event was lost to a full queue.
        if (!program_done_ && session_->wait_end(milliseconds(0))) {
            program_done_ = true;
            show_system_pointer(true);
            if (session_->status().value_or(0) == 0) {
                final_deadline = clock::now() + final_screen_time;
            } else {
                // An ending with an error ("cant open file ", say) stays up to be read.
                final_deadline = clock::time_point::max();
                SDL_SetWindowTitle(v_.window, "pictutor (the lesson has ended: press a key to close)");
            }
        }
        if (!program_done_) warp_pointer(pointer_->program_moved(mapping()));
        present_if_changed();
    }
    return session_->status().value_or(0);
}

int window_session::look_timeout() const {
    if (!present_held_back_) return until_an_event;
    const auto left = std::chrono::duration_cast<milliseconds>(last_present_ + frame_interval - clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, frame_interval.count()));
}

window_session::outcome window_session::handle(const SDL_Event& e) {
    if (e.type == wake_event_) {
        wake_pending_.store(false);  // a change after this point pushes a new wake-up
        return outcome::keep_going;
    }
    if (e.type == ended_event_) return outcome::program_ended;
    switch (e.type) {
        case SDL_QUIT: return outcome::window_closed;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: return outcome::window_closed;
                case SDL_WINDOWEVENT_LEAVE: show_system_pointer(true); break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    // The cursor's pixel now lies elsewhere in the window: the pointer follows it.
                    must_redraw_ = true;
                    if (!program_done_) warp_pointer(pointer_->cursor_position(mapping()));
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED: must_redraw_ = true; break;
                default: break;
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET: must_redraw_ = true; break;
        case SDL_KEYDOWN:
            // After the program has ended, a key closes its last screen at once.
            if (program_done_ && !e.key.repeat && e.key.keysym.sym != SDLK_F11) return outcome::window_closed;
            on_key(e.key);
            break;
        case SDL_TEXTINPUT:
            if (!program_done_) on_text(e.text.text);
            break;
        case SDL_MOUSEMOTION:
            if (!program_done_) on_motion(e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (program_done_) return outcome::window_closed;
            on_button(e.button);
            break;
        case SDL_MOUSEBUTTONUP:
            if (!program_done_) on_button(e.button);
            break;
        default: break;
    }
    return outcome::keep_going;
}

void window_session::on_key(const SDL_KeyboardEvent& key) {
    const key_outcome k =
        translate_key(key.keysym.sym, key.keysym.scancode, static_cast<std::uint16_t>(key.keysym.mod));
    switch (k.action) {
        case key_action::toggle_full_screen:
            if (!key.repeat) toggle_full_screen();
            break;
        case key_action::bios_key:
            if (!program_done_) session_->key(k.bios);  // a full buffer loses the key, as on the PC
            break;
        case key_action::none: break;
    }
}

void window_session::on_text(const char* utf8) {
    session_->text(utf8);
}

void window_session::toggle_full_screen() {
    const bool full = (SDL_GetWindowFlags(v_.window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(v_.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    must_redraw_ = true;
}

window_mapping window_session::mapping() const {
    size2d window{}, drawable{};
    SDL_GetWindowSize(v_.window, &window.w, &window.h);
    if (SDL_GetRendererOutputSize(v_.renderer, &drawable.w, &drawable.h) != 0) drawable = window;
    return window_mapping(window, drawable);
}

void window_session::on_motion(int window_x, int window_y) {
    show_system_pointer(!mapping().to_screen(window_x, window_y).over_screen);
    warp_pointer(pointer_->motion(mapping(), window_x, window_y));
}

void window_session::on_button(const SDL_MouseButtonEvent& button) {
    const auto b = driver_button(button.button);
    if (!b) return;
    warp_pointer(pointer_->button(mapping(), *b, button.state == SDL_PRESSED, button.x, button.y));
}

void window_session::warp_pointer(std::optional<window_point> target) {
    // Only a pointer that is over the window is ours to move.
    if (!target || SDL_GetMouseFocus() != v_.window) return;
    SDL_WarpMouseInWindow(v_.window, target->x, target->y);
    show_system_pointer(false);
}

void window_session::show_system_pointer(bool show) {
    if (show == system_pointer_shown_) return;
    system_pointer_shown_ = show;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void window_session::present_if_changed() {
    const pc::mouse_cursor_view cursor = session_->cursor();
    if (!must_redraw_ && session_->frame_generation() == shown_generation_ && same_cursor(cursor, shown_cursor_)) {
        present_held_back_ = false;
        return;
    }
    const auto now = clock::now();
    if (!must_redraw_ && now - last_present_ < frame_interval) {
        present_held_back_ = true;
        return;
    }
    session_->copy_frame(*frame_);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(v_.texture, nullptr, &pixels, &pitch) == 0) {
        assert(pitch % 4 == 0 && pitch / 4 >= pc::screen_width);
        pc::render_frame(*frame_, cursor, static_cast<std::uint32_t*>(pixels), pitch / 4);
        SDL_UnlockTexture(v_.texture);
    }
    SDL_SetRenderDrawColor(v_.renderer, 0, 0, 0, 255);
    SDL_RenderClear(v_.renderer);
    const pixel_rect box = mapping().screen_rect();
    const SDL_Rect dst{box.x, box.y, box.w, box.h};
    SDL_RenderCopy(v_.renderer, v_.texture, nullptr, &dst);
    SDL_RenderPresent(v_.renderer);
    last_present_ = clock::now();
    shown_generation_ = frame_->generation;
    shown_cursor_ = cursor;
    must_redraw_ = false;
    present_held_back_ = false;
}

// Closing the window while the program runs is switching the machine off: nothing more is
// written, and the status is 0. A program that had already ended keeps its own status.
int window_session::close_window() {
    if (!program_done_) {
        session_->switch_off();
        bool ended = session_->wait_end(switch_off_grace);
        // A report already on its way to the printer is not lost: the spooler has a bound of its
        // own, after which the report goes to the fallback file.
        if (!ended && session_->printing()) ended = session_->wait_end(printing_grace);
        if (!ended) give_up_on_program();
    }
    return session_->status().value_or(0);
}

void window_session::give_up_on_program() {
    // The program thread is somewhere it does not poll; nothing of it needs saving.
    std::_Exit(0);
}

int run_headless(session_config config) {
    session s(std::move(config));
    s.start();
    s.wait_end();
    return s.status().value_or(0);
}

// The run in a window, or without one when none can be opened.
int run_with_window_or_without(session_config config) {
    try {
        session_fonts();
    } catch (const pc::font_error& e) {
        report_font_error(e, pc::font_files{});
        return 1;
    }

    std::string why;
    std::unique_ptr<video> v = open_video(why);
    if (!v) {
        std::fprintf(stderr, "pictutor: no window could be opened (%s); running without a screen or mouse\n",
                     why.c_str());
    }
    config.mouse_installed = v != nullptr;
    if (!v) return run_headless(std::move(config));  // SDL is down before the program runs alone
    window_session window(*v, std::move(config));
    return window.run();
}

void to_stderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

int run_desktop(const std::filesystem::path& lesson_folder) {
    session_config config;
    config.lesson_folder = lesson_folder;
    config.spooler = std::make_shared<command_spooler>("lp", pc::report_file{lesson_folder, pc::printer_fallback_file});
    config.console_sink = console_to_stdout;
    // With a class server set, what waits from earlier runs goes first, in the background, and
    // this run's record joins it when the run ends.
    std::unique_ptr<record_sender> sender = start_desktop_sender([](const char* name) { return std::getenv(name); }, to_stderr);
    if (sender) config.on_record = [s = sender.get()](const run_record& record) { s->keep(record); };
    const int status = run_with_window_or_without(std::move(config));
    if (sender && !sender->finish(sender_grace)) {
        // The sender is inside an exchange; its record stays in the outbox.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace host
