/*
 * Drives a host::session from the calling thread: keys and pointer events go in, and the screen,
 * console text and exit status come out. Most methods pass straight through to the session. What
 * is added is a limit on waiting, taken from options_ unless the caller gives one, and repeated
 * tries when a key is refused.
 */
#include "host/script/script_session.h"

#include "host/common/key_input.h"

#include <thread>
#include <utility>
#include <vector>

#include "host/script/png_writer.h"
#include "pc/frame_renderer.h"
#include "pc/keyboard.h"

namespace host {

namespace {

session_config config_for(const session_options& options) {
    session_config config;
    // Copies just the program_options part; wait_bound is used only by this class.
    static_cast<program_options&>(config) = options;
    return config;
}

// Polling interval of the host's bounded waits that have no wake-up of their own.
constexpr std::chrono::milliseconds host_poll{1};

}  // namespace

// options_ is declared before session_ and so is already filled when config_for reads it; swapping
// the two members would break this.
script_session::script_session(session_options options)
    : options_(std::move(options)), session_(std::make_unique<session>(config_for(options_))) {
    session_->start();
}

script_session::~script_session() = default;

// The bound applies to each key and not to a whole text, so a slow program can make type() take
// longer than wait_bound in total. An ended program stops the tries at once.
bool script_session::push_key(std::uint16_t value) {
    if (session_->key(value)) return true;
    // The buffer is full: the program takes keys when it next reads; give it time, bounded.
    const auto deadline = std::chrono::steady_clock::now() + options_.wait_bound;
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(host_poll);
        if (session_->key(value)) return true;
    }
    return false;
}

bool script_session::type(std::string_view cp850_text) {
    for (char c : cp850_text) {
        // The cast keeps codes above 127 from turning negative where char is signed.
        if (!push_key(key_for_character(static_cast<std::uint8_t>(c)))) return false;
    }
    return true;
}

bool script_session::key(std::uint16_t bios_value) { return push_key(bios_value); }

void script_session::move(int x, int y) { session_->pointer_move(x, y); }

void script_session::press(pc::mouse_button button, int x, int y) { session_->button(button, true, x, y); }

void script_session::release(pc::mouse_button button, int x, int y) { session_->button(button, false, x, y); }

void script_session::click(pc::mouse_button button, int x, int y) {
    press(button, x, y);
    release(button, x, y);
}

bool script_session::wait_idle() { return wait_idle(options_.wait_bound); }

bool script_session::wait_idle(std::chrono::milliseconds bound) { return session_->wait_idle(bound); }

std::optional<int> script_session::wait_exit() { return wait_exit(options_.wait_bound); }

std::optional<int> script_session::wait_exit(std::chrono::milliseconds bound) {
    if (!session_->wait_end(bound)) return std::nullopt;
    return status();
}

bool script_session::ended() const { return session_->ended(); }

std::optional<int> script_session::status() { return session_->status(); }

pc::frame script_session::frame() const {
    pc::frame f;
    session_->copy_frame(f);
    if (f.mode == pc::video_mode::graphics) pc::apply_cursor(f.pixels, session_->cursor());
    return f;
}

bool script_session::snapshot(const std::filesystem::path& path, std::string& error) const {
    // Takes the plain frame and not frame(), because render_frame is given the cursor itself and
    // would otherwise get pixels that already contain it.
    pc::frame f;
    session_->copy_frame(f);
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(pc::screen_width) * pc::screen_height);
    pc::render_frame(f, session_->cursor(), rgb.data(), pc::screen_width);
    return write_png(path, pc::screen_width, pc::screen_height, rgb.data(), error);
}

std::string script_session::console_text() const { return session_->machine().con.screen_text(); }

void script_session::switch_off() {
    session_->switch_off();
    // This wait has no bound, so the caller is held until the program has really ended.
    session_->wait_end();
}

}  // namespace host
