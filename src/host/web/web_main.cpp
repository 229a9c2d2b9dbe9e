// The browser's host: the program runs inline on the page's one thread. Each of its waits
// awaits the page (Asyncify), so an idle lesson runs no code; the page's event handlers call the
// functions below while the program is parked, then let it go on. pictutor.js is the other half.
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/cp850_text.h"
#include "host/common/pointer_following.h"
#include "host/common/session.h"
#include "host/common/window_mapping.h"
#include "host/web/dom_keys.h"
#include "host/web/web_frame.h"

namespace {

// ---- The page's side (pictutor.js sets Module.page) ----

// The screen or the cursor changed: the page draws at its next animation frame.
EM_JS(void, page_changed, (), { Module.page.changed(); });
EM_JS(void, page_console, (const char* utf8, int length), { Module.page.console(UTF8ToString(utf8, length)); });
// A printed report: its bytes as the printer got them, and as text to print in the browser.
EM_JS(void, page_report, (const char* bytes, int length, const char* utf8, int utf8_length), {
    Module.page.report(HEAPU8.slice(bytes, bytes + length), UTF8ToString(utf8, utf8_length));
});
EM_JS(void, page_started, (), { Module.page.started(); });
EM_JS(void, page_failed, (const char* message), { Module.page.failed(UTF8ToString(message)); });
EM_JS(void, page_ended, (int status), { Module.page.ended(status); });
// The run's answer record as JSON, once, just before page_ended.
EM_JS(void, page_record, (const char* json, int length), {
    if (Module.page.record) Module.page.record(UTF8ToString(json, length));
});
// Until the page has delivered input, or `bound_ms` has passed when the program is not idle
// (a timed wait); -1: no bound.
EM_ASYNC_JS(void, page_yield, (int bound_ms, int idle), { await Module.page.yield(bound_ms, idle); });

// Printed reports go to the page, which offers them for download and for the browser's print.
class page_spooler final : public pc::print_spooler {
public:
    std::string spool(const std::string& job) override {
        const std::string text = host::cp850_to_utf8(job);
        page_report(job.data(), static_cast<int>(job.size()), text.data(), static_cast<int>(text.size()));
        return "\nThe report is ready: \"Print report\" or \"report.txt\" above the screen.\n";
    }
};

struct web_host {
    std::optional<host::session> session;
    std::optional<host::pointer_follower> pointer;
    pc::frame frame;  // the last frame copied from the display
    std::uint64_t shown_generation = ~std::uint64_t{0};
    pc::mouse_cursor_view shown_cursor;
    std::uint8_t shown[host::rgba_frame_bytes] = {};
    std::uint8_t plain[host::rgba_frame_bytes] = {};
    std::string row;
    std::string record;
    int layout[4] = {};
    // KeyboardEvent key and code, written here by the page as NUL-terminated UTF-8.
    char key_text[2][64] = {};
};

web_host& the_host() {
    static web_host* h = new web_host;  // lives as long as the page: the page reads it after the end
    return *h;
}

bool same_cursor(const pc::mouse_cursor_view& a, const pc::mouse_cursor_view& b) {
    return a.visible == b.visible && a.x == b.x && a.y == b.y && a.shape.screen_mask == b.shape.screen_mask &&
           a.shape.cursor_mask == b.shape.cursor_mask && a.shape.hot_x == b.shape.hot_x &&
           a.shape.hot_y == b.shape.hot_y;
}

// The frame as the program drew it, copied again only when it changed.
const pc::frame& current_frame() {
    web_host& h = the_host();
    if (h.session && h.frame.generation != h.session->frame_generation()) h.session->copy_frame(h.frame);
    return h.frame;
}

host::window_mapping mapping(int width, int height) {
    // Positions come in CSS pixels of the screen's area, which is also what the canvas is laid
    // out in.
    return host::window_mapping({width, height}, {width, height});
}

}  // namespace

extern "C" {

// Where the page writes a keydown's key and code (two buffers of 64 bytes, UTF-8, NUL-ended)
// before calling web_key_down. Strings cannot go through ccall here: while the program is parked
// at a wait, ccall answers with a Promise, and the page must know at once whether to keep a key.
EMSCRIPTEN_KEEPALIVE char* web_key_text() { return &the_host().key_text[0][0]; }

// A keydown whose key and code are in web_key_text(): 0 when it is not the program's (the page
// leaves it to the browser), 1 when it went to the program, 2 for the full-screen key. Never
// suspends, so the page has the answer synchronously, in the event's own handler.
EMSCRIPTEN_KEEPALIVE int web_key_down(int modifiers) {
    web_host& h = the_host();
    h.key_text[0][sizeof h.key_text[0] - 1] = '\0';
    h.key_text[1][sizeof h.key_text[1] - 1] = '\0';
    const host::dom_key_outcome k =
        host::translate_dom_key(h.key_text[0], h.key_text[1], static_cast<unsigned>(modifiers));
    switch (k.action) {
        case host::dom_key_action::toggle_full_screen: return 2;
        case host::dom_key_action::bios_key:
            if (!h.session || h.session->ended()) return 0;  // an ended program takes no keys
            h.session->key(k.bios);  // a full buffer loses it
            return 1;
        case host::dom_key_action::none: break;
    }
    return 0;
}

// The pointer at (x, y) of the screen's area of width x height CSS pixels.
EMSCRIPTEN_KEEPALIVE void web_pointer_move(int x, int y, int width, int height) {
    web_host& h = the_host();
    if (!h.pointer || h.session->ended()) return;
    // The desktop warps its pointer onto a cursor the program placed and drops the motion that
    // began elsewhere; a page cannot warp, so the motion is taken at once and the cursor joins
    // the pointer (the system pointer is hidden over the canvas: the drawn cursor is the one
    // the student follows).
    const host::window_mapping map = mapping(width, height);
    (void)h.pointer->program_moved(map);
    const host::screen_point p = map.to_screen(x, y);
    h.session->pointer_move(p.x, p.y);
}

// A button (0 left, 1 right, 2 middle) at (x, y). A touch presses where it touches; a mouse
// button, like the desktop's, where the program put the cursor if it moved it since.
EMSCRIPTEN_KEEPALIVE void web_button(int button, int down, int x, int y, int width, int height, int touch) {
    web_host& h = the_host();
    if (!h.pointer || h.session->ended() || button < 0 || button > 2) return;
    const auto b = static_cast<pc::mouse_button>(button);
    if (touch) {
        const host::screen_point p = mapping(width, height).to_screen(x, y);
        if (down) h.session->pointer_move(p.x, p.y);
        h.session->button(b, down != 0, p.x, p.y);
        (void)h.pointer->program_moved(mapping(width, height));  // the touch placed the cursor
        return;
    }
    (void)h.pointer->button(mapping(width, height), b, down != 0, x, y);
}

// Where the canvas goes in an area of width x height: x, y, width, height.
EMSCRIPTEN_KEEPALIVE const int* web_layout(int width, int height) {
    web_host& h = the_host();
    const host::pixel_rect box = mapping(width, height).screen_rect();
    h.layout[0] = box.x;
    h.layout[1] = box.y;
    h.layout[2] = box.w;
    h.layout[3] = box.h;
    return h.layout;
}

// The RGBA frame with the cursor over it when the picture or the cursor changed since the last
// draw (or `force`); else null.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_draw(int force) {
    web_host& h = the_host();
    if (!h.session) return nullptr;
    const pc::frame& f = current_frame();
    const pc::mouse_cursor_view cursor = h.session->cursor();
    if (!force && f.generation == h.shown_generation && same_cursor(cursor, h.shown_cursor)) return nullptr;
    host::frame_to_rgba(f, cursor, h.shown);
    h.shown_generation = f.generation;
    h.shown_cursor = cursor;
    return h.shown;
}

// The frame as the program drew it, without the cursor.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_frame_rgba() {
    web_host& h = the_host();
    host::frame_to_rgba(current_frame(), pc::mouse_cursor_view{}, h.plain);
    return h.plain;
}

EMSCRIPTEN_KEEPALIVE int web_pixel_index(int x, int y) {
    if (x < 0 || y < 0 || x >= pc::screen_width || y >= pc::screen_height) return -1;
    return current_frame().pixels[static_cast<std::size_t>(y * pc::screen_width + x)] & 15;
}

EMSCRIPTEN_KEEPALIVE const char* web_console_row(int row) {
    web_host& h = the_host();
    h.row = h.session ? host::console_row_utf8(h.session->machine().con, row) : std::string(pc::console_columns, ' ');
    return h.row.c_str();
}

EMSCRIPTEN_KEEPALIVE int web_idle() {
    web_host& h = the_host();
    return h.session && h.session->idle() ? 1 : 0;
}

// The file the program last failed to open, as it searched for it ("GHOST.PIC"), and why: the
// page names it when the program ends with "cant open file ". "" when none failed.
EMSCRIPTEN_KEEPALIVE const char* web_refused_file() {
    web_host& h = the_host();
    h.row = h.session ? host::cp850_to_utf8(h.session->machine().files.last_refused()) : std::string();
    return h.row.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_refused_reason() {
    web_host& h = the_host();
    h.row = h.session ? h.session->machine().files.last_refused_reason() : std::string();
    return h.row.c_str();
}

// The program waits for something typed (the sign-in's names, its yes-or-no questions), not
// for a click: the page offers a text field, which opens a touch screen's keyboard.
EMSCRIPTEN_KEEPALIVE int web_wants_text() {
    web_host& h = the_host();
    return h.session && !h.session->ended() && h.session->machine().kbd.reading() ? 1 : 0;
}

// The exit status, or -1 while the program runs (or was switched off).
EMSCRIPTEN_KEEPALIVE int web_status() {
    web_host& h = the_host();
    if (!h.session || !h.session->ended()) return -1;
    return h.session->status().value_or(-1);
}

// The answer record so far as JSON ("end": "running" until the run has ended), for a page that
// is closed while the lesson goes on.
EMSCRIPTEN_KEEPALIVE const char* web_record_json() {
    web_host& h = the_host();
    const host::run_record* record = h.session ? h.session->record() : nullptr;
    h.record = record ? host::record_json(*record) : std::string();
    return h.record.c_str();
}

}  // extern "C"

int main() {
    web_host& h = the_host();
    host::session_config config;
    config.lesson_folder = "/lesson";
    config.spooler = std::make_shared<page_spooler>();
    config.console_sink = [](std::string_view cp850) {
        const std::string text = host::cp850_to_utf8(cp850);
        page_console(text.data(), static_cast<int>(text.size()));
    };
    config.on_change = [] { page_changed(); };
    config.on_record = [](const host::run_record& record) {
        const std::string json = host::record_json(record);
        page_record(json.data(), static_cast<int>(json.size()));
    };
    config.on_end = [] { page_ended(web_status()); };
    config.yield = [](std::optional<std::chrono::milliseconds> bound) {
        page_yield(bound ? static_cast<int>(bound->count()) : -1, web_idle());
    };
    try {
        h.session.emplace(std::move(config));
    } catch (const std::exception& e) {
        page_failed(e.what());  // the fonts
        return 1;
    }
    h.pointer.emplace(*h.session);
    page_started();
    page_changed();
    return h.session->run_here().value_or(0);
}
