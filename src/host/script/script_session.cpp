#include "host/script/script_session.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "control/program.h"
#include "host/script/png_writer.h"
#include "pc/frame_renderer.h"
#include "pc/keyboard.h"
#include "screen/platform.h"

namespace host {

namespace {

std::atomic<bool> session_alive{false};

// The fonts are read once per process: test suites start many sessions.
std::shared_ptr<const pc::machine_fonts> shared_fonts() {
    static std::mutex mutex;
    static std::shared_ptr<const pc::machine_fonts> fonts;
    std::lock_guard lock(mutex);
    if (!fonts) fonts = std::make_shared<const pc::machine_fonts>(pc::machine_fonts::load(pc::font_files{}));
    return fonts;
}

pc::machine_config config_for(const session_options& options) {
    pc::machine_config config;
    config.lesson_folder = options.lesson_folder;
    config.mouse_installed = options.mouse_installed;
    config.graphics_adapter = options.graphics_adapter;
    config.spooler = options.spooler;
    return config;
}

// Polling interval of the host's bounded waits that have no wake-up of their own.
constexpr std::chrono::milliseconds host_poll{1};

}  // namespace

script_session::script_session(session_options options) : options_(std::move(options)) {
    if (session_alive.exchange(true)) throw std::logic_error("only one script session at a time");
    try {
        machine_ = std::make_unique<pc::machine>(config_for(options_), shared_fonts());
        if (options_.console_sink) machine_->con.set_sink(options_.console_sink);
        pictutor::bind_machine(machine_.get());
    } catch (...) {
        session_alive.store(false);
        throw;
    }
    std::function<void()> entry = options_.entry ? options_.entry : std::function<void()>(pictutor::run_program);
    processor_ = std::make_unique<pc::processor>(*machine_, std::move(entry));
    processor_->start();
}

script_session::~script_session() {
    processor_.reset();  // switches off and joins
    pictutor::bind_machine(nullptr);
    machine_.reset();
    session_alive.store(false);
}

bool script_session::push_key(std::uint16_t value) {
    if (machine_->kbd.push(value)) return true;
    // The buffer is full: the program takes keys when it next reads; give it time, bounded.
    const auto deadline = std::chrono::steady_clock::now() + options_.wait_bound;
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(host_poll);
        if (machine_->kbd.push(value)) return true;
    }
    return false;
}

bool script_session::type(std::string_view cp850_text) {
    for (char c : cp850_text) {
        if (!push_key(pc::bios_key_for_char(static_cast<std::uint8_t>(c)))) return false;
    }
    return true;
}

bool script_session::key(std::uint16_t bios_value) { return push_key(bios_value); }

void script_session::move(int x, int y) { machine_->mouse.host_move(x, y); }

void script_session::press(pc::mouse_button button, int x, int y) {
    machine_->mouse.host_button_at(button, true, x, y);
}

void script_session::release(pc::mouse_button button, int x, int y) {
    machine_->mouse.host_button_at(button, false, x, y);
}

void script_session::click(pc::mouse_button button, int x, int y) {
    press(button, x, y);
    release(button, x, y);
}

bool script_session::wait_idle() { return wait_idle(options_.wait_bound); }

bool script_session::wait_idle(std::chrono::milliseconds bound) { return machine_->hub.wait_until_idle(bound); }

std::optional<int> script_session::wait_exit() { return wait_exit(options_.wait_bound); }

std::optional<int> script_session::wait_exit(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(host_poll);
    }
    return status();
}

bool script_session::ended() const { return machine_->hub.has_ended(); }

std::optional<int> script_session::status() {
    if (!ended()) return std::nullopt;
    return processor_->join();  // the thread is finishing: this returns at once
}

pc::frame script_session::frame() const {
    pc::frame f;
    machine_->screen.copy_frame(f);
    if (f.mode == pc::video_mode::graphics) pc::apply_cursor(f.pixels, machine_->mouse.cursor());
    return f;
}

bool script_session::snapshot(const std::filesystem::path& path, std::string& error) const {
    pc::frame f;
    machine_->screen.copy_frame(f);
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(pc::screen_width) * pc::screen_height);
    pc::render_frame(f, machine_->mouse.cursor(), rgb.data(), pc::screen_width);
    return write_png(path, pc::screen_width, pc::screen_height, rgb.data(), error);
}

std::string script_session::console_text() const { return machine_->con.screen_text(); }

void script_session::switch_off() {
    processor_->switch_off();
    processor_->join();
}

}  // namespace host
