// The editor's engine in the page: the lesson's files in /lesson (MEMFS), the screens drawn by
// the program itself, and the lesson as JSON. Every call runs to its end at once: the previews
// answer the program's waits themselves, so nothing here suspends. editor_engine.js wraps it.
#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "editor/engine/lesson_json.h"
#include "editor/engine/screen_preview.h"
#include "host/common/cp850_text.h"
#include "host/web/web_frame.h"
#include "pc/content_files.h"

namespace {

constexpr const char* lesson_folder = "/lesson";

struct engine_state {
    editor::screen_previewer previewer{lesson_folder};
    editor::preview shown;
    std::uint8_t rgba[host::rgba_frame_bytes] = {};
    std::string answer;  // the last string handed to the page
};

engine_state& state() {
    static engine_state* s = new engine_state;  // as long as the page
    return *s;
}

const char* answer(std::string text) {
    state().answer = std::move(text);
    return state().answer.c_str();
}

// One plain name in the lesson folder, or nothing.
bool plain(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && name[0] != '.';
}

std::string read_lesson_file(std::string_view name) {
    if (!plain(name)) return {};
    std::ifstream in(std::string(lesson_folder) + "/" + std::string(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_lesson_file(std::string_view name, std::string_view bytes) {
    if (!plain(name)) return false;
    std::ofstream out(std::string(lesson_folder) + "/" + std::string(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 32) {
            static const char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
            out += digits[c & 15];
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string failure(const std::string& message) { return "{\"ok\":false,\"message\":" + json_string(message) + "}"; }

}  // namespace

extern "C" {

// A file of the lesson was written or removed: the previews look the folder up again.
EMSCRIPTEN_KEEPALIVE void editor_files_changed() { state().previewer.files_changed(); }

EMSCRIPTEN_KEEPALIVE const char* editor_walk() {
    try {
        return answer(editor::walk_json(state().previewer.walk()));
    } catch (const std::exception& e) {
        return answer(failure(e.what()));
    }
}

EMSCRIPTEN_KEEPALIVE const char* editor_check() {
    try {
        return answer(editor::check_json(lesson_folder));
    } catch (const std::exception& e) {
        return answer(failure(e.what()));
    }
}

// A screen (0 image set, 1 title, 2 question, 3 help): 1 when it is the one asked for, 0 when
// the program showed another (a file missing, no such question or page), -1 when it could not
// run. The picture is then at editor_preview_rgba(), its palette indices at
// editor_preview_indices(), what the program printed at editor_preview_console().
EMSCRIPTEN_KEEPALIVE int editor_preview(int screen, const char* stem_utf8, const char* que_utf8, int question, int stage,
                                        int page) {
    engine_state& s = state();
    try {
        const std::string stem = host::utf8_to_cp850_dropping(stem_utf8 ? stem_utf8 : "");
        const std::string que = host::utf8_to_cp850_dropping(que_utf8 ? que_utf8 : "");
        const auto at = [](int n) { return static_cast<std::size_t>(n < 0 ? 0 : n); };
        switch (screen) {
            case 0: s.shown = s.previewer.image_set(stem); break;
            case 1: s.shown = s.previewer.title(); break;
            case 2:
                s.shown = s.previewer.question(que, at(question),
                                               stage == 2   ? editor::question_stage::explanation
                                               : stage == 1 ? editor::question_stage::verdict
                                                            : editor::question_stage::question);
                break;
            case 3: s.shown = s.previewer.help(stem, at(page)); break;
            default: return -1;
        }
    } catch (const std::exception& e) {
        s.shown = editor::preview{};
        s.shown.console = e.what();
        return -1;
    }
    host::frame_to_rgba(s.shown.frame, pc::mouse_cursor_view{}, s.rgba);
    return s.shown.complete ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* editor_preview_rgba() { return state().rgba; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* editor_preview_indices() { return state().shown.frame.pixels.data(); }
EMSCRIPTEN_KEEPALIVE const char* editor_preview_console() { return answer(host::cp850_to_utf8(state().shown.console)); }

EMSCRIPTEN_KEEPALIVE const char* editor_boxes(const char* name) { return answer(editor::boxes_json(read_lesson_file(name))); }

EMSCRIPTEN_KEEPALIVE const char* editor_put_boxes(const char* name, const char* records) {
    std::string error;
    std::optional<std::string> dat;
    try {
        dat = editor::dat_of_boxes(records, read_lesson_file(name), error);
    } catch (const std::exception& e) {
        return answer(failure(e.what()));
    }
    if (!dat) return answer(failure(error));
    if (!write_lesson_file(name, *dat)) return answer(failure(std::string("cannot write ") + name));
    state().previewer.files_changed();
    return answer("{\"ok\":true,\"bytes\":" + std::to_string(dat->size()) + "}");
}

EMSCRIPTEN_KEEPALIVE const char* editor_text(const char* name) {
    return answer("{\"text\":" + json_string(editor::text_as_utf8(read_lesson_file(name))) + "}");
}

EMSCRIPTEN_KEEPALIVE const char* editor_put_text(const char* name, const char* utf8) {
    const editor::text_back back = editor::text_as_cp850_file(utf8);
    if (!write_lesson_file(name, back.cp850)) return answer(failure(std::string("cannot write ") + name));
    state().previewer.files_changed();
    std::string missing = "[";
    for (const std::string& m : back.missing) missing += (missing.size() > 1 ? "," : "") + json_string(m);
    return answer("{\"ok\":true,\"missing\":" + missing + "]}");
}

EMSCRIPTEN_KEEPALIVE const char* editor_import_photo(const char* stem, const std::uint8_t* rgba, int width, int height,
                                                     const char* options) {
    try {
        std::string out = editor::import_photo_json(lesson_folder, stem, rgba, width, height, options ? options : "");
        state().previewer.files_changed();
        return answer(std::move(out));
    } catch (const std::exception& e) {
        return answer(failure(e.what()));
    }
}

// The name of the files a box name opens under DOS's rule ("BUTTERFLY1": "BUTTERFL"); "" when
// DOS had none.
EMSCRIPTEN_KEEPALIVE const char* editor_layout() { return answer(editor::layout_json()); }

EMSCRIPTEN_KEEPALIVE const char* editor_help_pages(int count) { return answer(editor::help_pages_json(count)); }

EMSCRIPTEN_KEEPALIVE const char* editor_dos_name(const char* name_utf8) {
    const auto cut = editor::dos_stem(host::utf8_to_cp850_dropping(name_utf8 ? name_utf8 : ""));
    return answer(cut ? host::cp850_to_utf8(*cut) : std::string());
}

}  // extern "C"

int main() { return 0; }
