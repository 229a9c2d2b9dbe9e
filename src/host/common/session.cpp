/*
 * Runs one program on a machine built for it and carries its end back to the host. The constructor
 * sets up machine, binding, processor and, if wanted, a record keeper; then start() gives the
 * program its own thread with a watcher thread joining it, or run_here() runs it on the caller's.
 * Both ways meet in finish(), which stores the status under mutex_ and wakes the waiters before it
 * calls the host back.
 */
#include "host/common/session.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "control/program.h"
#include "control/run_listener.h"
#include "host/common/cp850_text.h"
#include "host/common/key_input.h"
#include "pc/keyboard.h"
#include "screen/platform.h"

namespace host {

std::shared_ptr<const pc::machine_fonts> session_fonts() {
    // Test suites start many sessions: the fonts are read once.
    static std::mutex mutex;
    static std::shared_ptr<const pc::machine_fonts> fonts;
    std::lock_guard lock(mutex);
    // If the load throws, the pointer stays empty and the next call tries again.
    if (!fonts) fonts = std::make_shared<const pc::machine_fonts>(pc::machine_fonts::load(pc::font_files{}));
    return fonts;
}

void console_to_stdout(std::string_view cp850) {
    const std::string text = cp850_to_utf8(cp850);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

namespace {

pc::machine_config machine_config_for(const session_config& config) {
    pc::machine_config m;
    // Copies just the machine_options part of the config. The yield lies outside that part, so it
    // is carried over by hand below.
    static_cast<pc::machine_options&>(m) = config;
    m.yield = config.yield;
    return m;
}

}  // namespace

session::session(session_config config) : config_(std::move(config)) {
    machine_ = std::make_unique<pc::machine>(machine_config_for(config_), session_fonts());
    if (config_.console_sink) machine_->con.set_sink(config_.console_sink);
    // A throw here leaves the constructor, so this object's destructor does not run and the living
    // session's binding is not cleared.
    pictutor::bind_machine(machine_.get());  // throws while another session lives
    if (config_.on_change) {
        machine_->screen.set_change_listener(config_.on_change);
        machine_->mouse.set_change_listener(config_.on_change);
    }
    std::function<void()> entry = config_.entry ? config_.entry : std::function<void()>(pictutor::run_program);
    processor_ = std::make_unique<pc::processor>(*machine_, std::move(entry));
    if (config_.on_record) {
        record_ = std::make_unique<record_keeper>(config_.lesson_folder, config_.clock);
        pictutor::listen_to_runs(record_.get());
    }
}

session::~session() {
    // The order matters: switching off unwinds a blocked program, without which the join could
    // wait for ever. The join also waits for the host's callbacks in finish(). The listener and
    // the binding hold plain pointers into this object, so they are cleared before its members go.
    processor_->switch_off();
    if (watcher_.joinable()) watcher_.join();
    processor_.reset();
    if (record_) pictutor::listen_to_runs(nullptr);
    pictutor::bind_machine(nullptr);
}

void session::start() {
    if (config_.yield) throw std::logic_error("a session with a yield runs the program inline: run_here()");
    processor_->start();  // throws when it has already run
    // Reached only when the start did not throw: assigning over a joinable std::thread would
    // terminate the process.
    watcher_ = std::thread([this] { watch(); });
}

std::optional<int> session::run_here() {
    if (!config_.yield) throw std::logic_error("a session run inline needs a yield");
    finish(processor_->run_here());
    return status_;
}

void session::watch() { finish(processor_->join()); }

void session::finish(std::optional<int> status) {
    if (config_.console_sink) machine_->con.end_sink_line();
    // The record is completed before done_ is set, so whoever wakes from wait_end() can read it
    // through record().
    if (record_) record_->finish(status);
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        done_ = true;
    }
    done_changed_.notify_all();
    // Called without the lock, so a callback may use status() or wait_end(). A waiter may return
    // before on_record has run.
    if (record_) config_.on_record(record_->record());
    if (config_.on_end) config_.on_end();
}

bool session::key(std::uint16_t bios_value) { return machine_->kbd.push(bios_value); }

std::size_t session::text(std::string_view utf8) {
    std::size_t taken = 0;
    // A key the buffer refuses is dropped and the next one still tried.
    for (const std::uint16_t value : bios_keys_for_text(utf8))
        if (key(value)) ++taken;
    return taken;
}

void session::pointer_move(int x, int y) { machine_->mouse.host_move(x, y); }

void session::button(pc::mouse_button b, bool down, int x, int y) { machine_->mouse.host_button_at(b, down, x, y); }

void session::button(pc::mouse_button b, bool down) { machine_->mouse.host_button(b, down); }

void session::copy_frame(pc::frame& into) const { machine_->screen.copy_frame(into); }

std::uint64_t session::frame_generation() const { return machine_->screen.generation(); }

pc::mouse_cursor_view session::cursor() const { return machine_->mouse.cursor(); }

void session::switch_off() { processor_->switch_off(); }

bool session::printing() const { return processor_->printing(); }

bool session::wait_idle(std::chrono::milliseconds bound) { return machine_->input.wait_until_idle(bound); }

bool session::idle() const { return machine_->input.idle(); }

bool session::ended() const { return machine_->input.has_ended(); }

std::optional<int> session::status() {
    if (!ended()) return std::nullopt;
    // The program's thread is finishing: the watcher has its status at once.
    std::unique_lock lock(mutex_);
    // Without this wait a caller could read a status_ not yet stored and take the run for one that
    // was switched off.
    done_changed_.wait(lock, [this] { return done_; });
    return status_;
}

bool session::wait_end(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return done_changed_.wait_for(lock, bound, [this] { return done_; });
}

void session::wait_end() {
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [this] { return done_; });
}

}  // namespace host
