#include "editor/engine/screen_preview.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "content/help.h"
#include "content/image_set.h"
#include "content/lesson_format.h"
#include "content/lesson_model/question_dialogue.h"
#include "content/lesson_model/screen_layout.h"
#include "content/questions.h"
#include "control/navigation.h"
#include "control/program.h"
#include "control/state.h"
#include "host/common/session.h"
#include "mouse/gmouscur.h"
#include "mouse/mouse.h"
#include "pc/dos_names.h"
#include "screen/events.h"
#include "screen/layout.h"
#include "screen/platform.h"

namespace editor {

namespace {

namespace fs = std::filesystem;

// What the host gives at one of the program's waits.
struct input_step {
    bool is_key = false;
    std::uint16_t key = 0;
    pc::mouse_button button = pc::mouse_button::left;
    int x = 0, y = 0;
};

input_step click(pc::mouse_button button, int x, int y) { return {false, 0, button, x, y}; }
input_step key(std::uint16_t bios) { return {true, bios, pc::mouse_button::left, 0, 0}; }

constexpr std::uint16_t pgdn_key = 0x5100;

struct run_plan {
    bool mouse_installed = true;
    std::function<void()> entry;      // empty: the whole program
    std::vector<input_step> steps;    // one for each wait, in turn
    // The screen is the one wanted when the program waits after the last step; when false, the
    // wanted screen is the one left when the program ends by itself.
    bool ends_waiting = true;
};

// One run of the program on this thread: each wait takes the next step; the wait after the
// last one has the screen, and the machine is switched off there.
preview run_inline(const fs::path& folder, std::shared_ptr<const pc::content_files::listing> listed,
                   const run_plan& plan) {
    host::session_config config;
    config.lesson_folder = folder;
    config.mouse_installed = plan.mouse_installed;
    config.entry = plan.entry;
    preview out;
    host::session* running = nullptr;
    std::size_t next = 0;
    bool captured = false;
    config.yield = [&](std::optional<std::chrono::milliseconds>) {
        if (next < plan.steps.size()) {
            const input_step& s = plan.steps[next++];
            if (s.is_key) {
                running->key(s.key);
            } else {
                running->button(s.button, true, s.x, s.y);
                running->button(s.button, false, s.x, s.y);
            }
            return;
        }
        running->copy_frame(out.frame);
        captured = true;
        running->switch_off();
    };
    host::session session(std::move(config));
    running = &session;
    if (listed) session.machine().files.hold_listing(std::move(listed));
    const std::optional<int> status = session.run_here();
    if (!captured) session.copy_frame(out.frame);
    out.console = session.machine().con.transcript();
    out.complete = plan.ends_waiting ? captured : (status == 0 && !captured);
    return out;
}

void set_stem(const std::string& stem) {
    std::strncpy(pictutor::outname, stem.c_str(), sizeof pictutor::outname - 1);
    pictutor::outname[sizeof pictutor::outname - 1] = '\0';
}

// The graphics as the start-up leaves them, the screen cleared.
void start_graphics() {
    using namespace pictutor;
    int gdriver = driver;
    int gmode = mode;
    initgraph(&gdriver, &gmode, path);
    driver = static_cast<int16>(gdriver);
    mode = static_cast<int16>(gmode);
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    clearviewport();
}

// The program as it stands after the sign-in with questions on: the mouse handler installed,
// the graphics started, the student's names kept.
void signed_in() {
    using namespace pictutor;
    reset_program_state();
    std::strcpy(filelist[0], "top");
    initGCurs();
    mReset();
    const far_address task = far_address_of(&handler);
    mInstTask(release_any_button, FP_SEG(task), FP_OFF(task));
    theEvents = far_pointer<EVENTREC>(MK_FP(_psp(), 0xC0));
    start_graphics();
    std::strcpy(firstname, preview_first_name);
    std::strcpy(lastname, preview_last_name);
    ques = 1;
}


std::optional<std::string> file_bytes(const fs::path& path) {
    constexpr std::uintmax_t most_bytes = 16u * 1024 * 1024;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > most_bytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Where the answer row takes a click for answer box `n` (1-5): the middle of its box, on the
// dialogue's cursor row.
constexpr int answer_row_y = (pictutor::layout::question_rows.low + pictutor::layout::question_rows.high) / 2;
int answer_x(int n) {
    return (pictutor::layout::answer_box_edges[n - 1] + pictutor::layout::answer_box_edges[n]) / 2;
}

// The clicks that take the dialogue of `que_bytes` to question `k` at `stage`. Each question on
// the way is answered rightly; its verdict is left by the button that leads on towards the one
// wanted. Nothing when the file has no question `k`; `complete` false when the stage asked for
// has no screen of its own (an explanation the question lacks).
struct dialogue_route {
    std::vector<input_step> steps;
    bool complete = true;
};

std::optional<dialogue_route> route_to_question(std::string_view que_bytes, std::size_t k, question_stage stage) {
    const pictutor::question_dialogue dialogue(que_bytes);
    const std::vector<bool> reachable = dialogue.reachable_questions();
    std::optional<std::size_t> target;
    for (std::size_t b = 0, seen = 0; b < reachable.size(); ++b)
        if (reachable[b] && seen++ == k) {
            target = b;
            break;
        }
    if (!target) return std::nullopt;

    // Breadth first over the questions shown (none shown: the file's start), each verdict's
    // two buttons the ways on.
    using state = std::optional<std::size_t>;
    const auto index_of = [&](const state& s) { return s ? *s + 1 : 0; };
    const std::size_t states = dialogue.blocks().size() + 1;
    std::vector<bool> visited(states, false);
    std::vector<std::pair<std::size_t, bool>> came_from(states, {0, false});  // state index, right button
    std::deque<state> queue{dialogue.first_question()};
    visited[index_of(dialogue.first_question())] = true;
    bool found = dialogue.first_question() == target;
    while (!queue.empty() && !found) {
        const state at = queue.front();
        queue.pop_front();
        for (const bool right : {false, true}) {
            const state to = dialogue.next_question(pictutor::question_dialogue::ending_block(at), right);
            if (!to || visited[index_of(to)]) continue;
            visited[index_of(to)] = true;
            came_from[index_of(to)] = {index_of(at), right};
            if (to == target) {
                found = true;
                break;
            }
            queue.push_back(to);
        }
    }
    if (!found) return std::nullopt;
    std::vector<bool> buttons;  // the verdicts' buttons from the start, in order
    for (std::size_t at = index_of(target); at != index_of(dialogue.first_question());) {
        buttons.insert(buttons.begin(), came_from[at].second);
        at = came_from[at].first;
    }

    dialogue_route route;
    state shown = dialogue.first_question();
    int answer = 0;
    const auto give_right_answer = [&] {
        if (shown) answer = dialogue.right_answer(*shown, answer);
        const int pick = answer >= 1 && answer <= 5 ? answer : 1;
        route.steps.push_back(click(pc::mouse_button::left, answer_x(pick), answer_row_y));
    };
    for (const bool right : buttons) {
        give_right_answer();
        const std::size_t ending = pictutor::question_dialogue::ending_block(shown);
        if (right) {
            // The right button shows the explanation, if any; the next click goes on.
            route.steps.push_back(click(pc::mouse_button::right, answer_x(1), answer_row_y));
        }
        route.steps.push_back(click(pc::mouse_button::left, answer_x(1), answer_row_y));
        shown = dialogue.next_question(ending, right);
    }
    if (stage != question_stage::question) give_right_answer();
    if (stage == question_stage::explanation) {
        route.steps.push_back(click(pc::mouse_button::right, answer_x(1), answer_row_y));
        route.complete = dialogue.explanation(pictutor::question_dialogue::ending_block(shown)) != nullptr;
    }
    return route;
}

// The file's name without its extension, as a box would name it.
std::string stem_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

preview preview_image_set(const fs::path& folder, const std::string& stem,
                          std::shared_ptr<const pc::content_files::listing> listed) {
    run_plan plan;
    plan.mouse_installed = false;  // no cursor over the picture
    plan.ends_waiting = false;
    plan.entry = [stem] {
        pictutor::reset_program_state();
        start_graphics();
        set_stem(stem);
        pictutor::get_image();
    };
    return run_inline(folder, std::move(listed), plan);
}

preview preview_title(const fs::path& folder, std::shared_ptr<const pc::content_files::listing> listed) {
    // The sign-in's first wait is for the first name, with the title on the screen.
    run_plan plan;
    return run_inline(folder, std::move(listed), plan);
}

screen_previewer::screen_previewer(fs::path folder) : folder_(std::move(folder)) {}

void screen_previewer::files_changed() {
    listed_.reset();
    walk_.reset();
}

std::shared_ptr<const pc::content_files::listing> screen_previewer::listing() {
    if (!listed_) listed_ = std::make_shared<const pc::content_files::listing>(pc::content_files(folder_).list());
    return listed_;
}

const pictutor::lesson_walk& screen_previewer::walk() {
    if (!walk_) walk_ = pictutor::walk_lesson(pc::content_files(folder_), *listing());
    return *walk_;
}

preview screen_previewer::image_set(const std::string& stem) { return preview_image_set(folder_, stem, listing()); }

preview screen_previewer::title() { return preview_title(folder_, listing()); }

preview screen_previewer::question(const std::string& que, std::size_t k, question_stage stage) {
    const auto listed = listing();
    const pc::content_files files(folder_);
    // The file as the program finds it: the name given, or the box's name with ".que".
    std::optional<std::string> found = files.find(que, *listed);
    if (!found) found = files.find(que + ".que", *listed);
    if (!found) {
        preview missing;
        missing.console = "cant open file ";
        return missing;
    }
    // The first image set of the walk with a box that opens it.
    const pictutor::walked_image_set* over = nullptr;
    std::size_t record = 0;
    for (const auto& set : walk().image_sets) {
        for (const auto& exit : set.exits)
            if (exit.leads_to == pictutor::walk_exit::kind::questions && exit.que == found) {
                over = &set;
                record = exit.record;
                break;
            }
        if (over) break;
    }
    const auto bytes = file_bytes(folder_ / *found);
    const auto route = bytes ? route_to_question(*bytes, k, stage) : std::nullopt;
    run_plan plan;
    if (route) plan.steps = route->steps;
    std::optional<std::pair<int, int>> point;
    if (over) point = pictutor::click_point(over->reach, record);
    std::string stem = over ? over->stem : std::string();
    const std::string box_name = over ? std::string() : stem_of(*found);
    plan.entry = [stem, record, point, box_name] {
        using namespace pictutor;
        signed_in();
        if (!stem.empty()) {
            set_stem(stem);
            get_image();
            pictutor::arm_navigation_cursor();
            boxnum = static_cast<int16>(point ? whichbox(point->first, point->second) : 0);
            if (boxnum != static_cast<int16>(record)) boxnum = static_cast<int16>(record);
        } else {
            // No box opens the file: the dialogue alone, over the answer row.
            screen();
            std::memset(&boxlist[1], 0, sizeof boxlist[1]);
            std::strncpy(boxlist[1].boxname, box_name.c_str(), sizeof boxlist[1].boxname - 1);
            boxnum = 1;
        }
        shape(hand);
        mColRange(layout::question_columns.low, layout::question_columns.high);
        mRowRange(layout::question_rows.low, layout::question_rows.high);
        questions();
    };
    preview out = run_inline(folder_, listed, plan);
    if (!route) out.complete = false;
    else if (!route->complete) out.complete = false;
    return out;
}

preview screen_previewer::help(const std::string& stem, std::size_t page) {
    const auto listed = listing();
    const pc::content_files files(folder_);
    // The pages the viewer's own paging gives the file.
    std::size_t pages = 0;
    if (const auto found = files.find(stem + ".hlp", *listed)) {
        if (const auto bytes = file_bytes(folder_ / *found)) {
            pictutor::help_pages paging;
            paging.count = static_cast<std::int16_t>(
                pictutor::read_text_lines(*bytes, pictutor::stored_line_capacity, pictutor::help_table_lines).size());
            pictutor::help_page shown = pictutor::first_page(paging);
            // Each PgDn brings at least one line in, so the count is bounded by the lines.
            for (pages = 1; shown.more && pages <= pictutor::help_table_lines; ++pages) shown = pictutor::page_down(paging);
        }
    }
    run_plan plan;
    const std::size_t downs = pages == 0 ? 0 : std::min(page, pages - 1);
    plan.steps.assign(downs, key(pgdn_key));
    plan.entry = [stem] {
        using namespace pictutor;
        signed_in();
        set_stem(stem);
        get_image();
        pictutor::arm_navigation_cursor();
        gethelp();
    };
    preview out = run_inline(folder_, listed, plan);
    if (pages == 0 || page >= pages) out.complete = false;
    return out;
}

}  // namespace editor
