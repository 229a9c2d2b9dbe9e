// `render`: every screen of a lesson as pictutor draws it, with the boxes outlined and named,
// a map of its image sets and question boxes, and one page that shows them all.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "content/help.h"
#include "content/lesson_format.h"
#include "content/lesson_model/lesson_identity.h"
#include "content/lesson_model/lesson_walk.h"
#include "content/lesson_model/question_dialogue.h"
#include "content/lesson_model/screen_layout.h"
#include "host/script/png_writer.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/lesson_render.h"
#include "kit/lesson_text.h"
#include "kit/screen_render.h"
#include "pc/frame_renderer.h"
#include "pc/machine.h"
#include "pc/mouse_driver.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// Colours are 0xRRGGBB, the form `rgb_image` holds. A box gets this one when its `subbox` is 1 and
// the next one for any other value; the list in index.html splits the boxes by the same test.
constexpr std::uint32_t sub_colour = 0xFFFF00;       // yellow: opens an image set
constexpr std::uint32_t question_colour = 0x00FFFF;  // cyan: asks questions
constexpr std::uint32_t label_background = 0x000000;

// One screen as packed colours, row by row. It always has the size of the emulated screen, so a
// whole frame can be drawn straight into `pixels`.
struct rgb_image {
    int width = pc::screen_width;
    int height = pc::screen_height;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(pc::screen_width * pc::screen_height);
    // Drops points outside the picture, so that `outline` and `label` can draw at its edges
    // without checks of their own. Without the test on x, a point at x = -1 would land on the last
    // pixel of the row above.
    void put(int x, int y, std::uint32_t c) {
        if (x >= 0 && x < width && y >= 0 && y < height) pixels[static_cast<std::size_t>(y * width + x)] = c;
    }
};

// `render_frame` writes through a bare pointer, so the buffer has its full size before the call;
// the last argument is the length of a row in pixels.
rgb_image to_rgb(const pc::frame& frame) {
    rgb_image out;
    pc::render_frame(frame, pc::mouse_cursor_view{}, out.pixels.data(), out.width);
    return out;
}

// The box's own edges, both included, as the hit-test and the program's outline use them.
void outline(rgb_image& image, const pictutor::boxdata& b, std::uint32_t colour) {
    // Both ends are drawn: a box from x 10 to 20 gets 11 pixels in its top and bottom edges. The
    // corners are set again by the second loop, in the same colour.
    for (int x = b.x1b; x <= b.x2b; ++x) {
        image.put(x, b.y1b, colour);
        image.put(x, b.y2b, colour);
    }
    for (int y = b.y1b; y <= b.y2b; ++y) {
        image.put(b.x1b, y, colour);
        image.put(b.x2b, y, colour);
    }
}

// A label in the PC's own 8 x 8 font, on a dark strip so it reads over any picture.
void label(rgb_image& image, const pc::bitmap_font& font, int x, int y, const std::string& cp850, std::uint32_t colour) {
    // The strip goes first, since the letters set only their lit pixels and leave the rest as it
    // was. It reaches one pixel beyond the text on each side: three letters in a font 8 rows high
    // take 26 x 10 pixels.
    for (int row = -1; row <= font.height(); ++row)
        for (int col = -1; col <= static_cast<int>(cp850.size()) * 8; ++col) image.put(x + col, y + row, label_background);
    for (std::size_t i = 0; i < cp850.size(); ++i)
        for (int row = 0; row < font.height(); ++row) {
            // The cast matters for the accented letters, above 0x7F: as a signed char they would
            // be negative and pick no valid glyph.
            const std::uint8_t bits = font.row(static_cast<std::uint8_t>(cp850[i]), row);
            // The highest bit is the leftmost pixel: a row of 0x81 lights columns 0 and 7.
            for (int col = 0; col < 8; ++col)
                if (bits & (0x80 >> col)) image.put(x + static_cast<int>(i) * 8 + col, y + row, colour);
        }
}

// For element text and for attributes in double quotes; a single quote passes unchanged, so no
// attribute written with it may use single quotes. It goes over the text once, so the & of an
// entity it has just added is not escaped again. Text must come here once only, or `&amp;` would
// turn into `&amp;amp;`.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A file name for an image set's picture that any file system takes.
std::string picture_file(std::size_t index, const std::string& stem) {
    // Two stems can become the same here ("A B" and "A-B" both give "A_B"); the index in front
    // keeps their files apart. Set 3 with the stem "MAP 1" gives "03-MAP_1.png".
    std::string safe;
    for (char c : stem) safe += (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) ? c : '_';
    // At least two digits, so that up to 100 sets sort by name in walk order: 7 becomes "07", 12
    // stays "12".
    const std::string number = std::to_string(index);
    return (number.size() < 2 ? "0" + number : number) + "-" + safe + ".png";
}

// The hierarchy as an outline: image sets level by level to the right, each with its
// question boxes beside it; links back up are dashed.
std::string lesson_map_svg(const pictutor::lesson_walk& walk) {
    // Each image set has a row to itself, so its question boxes may run on to the right, across
    // the columns of deeper levels, without meeting another node.
    constexpr int row_height = 34, level_width = 190, node_width = 150, node_height = 24;
    std::ostringstream body;
    int width = 0;
    std::vector<int> row_of(walk.image_sets.size());
    // Depth-first order, so that children sit under their parent.
    std::vector<std::vector<int>> children(walk.image_sets.size());
    // Starts at 1 because set 0 is the root. Each later set's parent is used as an index, so it
    // must name a set of the walk.
    for (std::size_t c = 1; c < walk.image_sets.size(); ++c)
        children[static_cast<std::size_t>(walk.image_sets[c].parent)].push_back(static_cast<int>(c));
    std::vector<int> order;
    // A stack of its own instead of recursion, begun with the root, set 0.
    std::vector<int> stack = {0};
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        order.push_back(i);
        const auto& below = children[static_cast<std::size_t>(i)];
        // The children go on in reverse so that the first one comes off first. With sets 1 and 2
        // under 0, and 3 under 1, the order is 0, 1, 3, 2.
        stack.insert(stack.end(), below.rbegin(), below.rend());
    }
    // Turns the order round, from row to set into set to row: for 0, 1, 3, 2, set 3 is in row 2
    // and set 2 in row 3. `top_of` needs this before anything is drawn.
    for (std::size_t r = 0; r < order.size(); ++r) row_of[static_cast<std::size_t>(order[r])] = static_cast<int>(r);
    // Depth gives the column and `row_of` the row: a set at depth 2 in row 3 has its corner at
    // (390, 112).
    const auto left_of = [&](int i) { return 10 + walk.image_sets[static_cast<std::size_t>(i)].depth * level_width; };
    const auto top_of = [&](int i) { return 10 + row_of[static_cast<std::size_t>(i)] * row_height; };
    for (const int i : order) {
        const auto& node = walk.image_sets[static_cast<std::size_t>(i)];
        const int x = left_of(i), y = top_of(i);
        // The line leaves the parent's lower edge 12 units in from its left, goes down to the
        // middle of this node's height, then right to its edge. The root has no parent and gets
        // none.
        if (node.parent >= 0) {
            const int px = left_of(node.parent) + 12, py = top_of(node.parent) + node_height;
            body << "<path d=\"M" << px << ' ' << py << " V" << y + node_height / 2 << " H" << x
                 << "\" fill=\"none\" stroke=\"#555\"/>\n";
        }
        // The link leads to the section that `render_lesson` gives the id "set" and the same
        // index, so both must number the sets as the walk does. A set without a `dat` is filled in
        // another colour and marked as missing.
        body << "<a href=\"index.html#set" << i << "\"><rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << node_width
             << "\" height=\"" << node_height << "\" rx=\"3\" fill=\"" << (node.dat ? "#ffe97a" : "#f4b0b0")
             << "\" stroke=\"#333\"/>\n<text x=\"" << x + 6 << "\" y=\"" << y + 16 << "\">"
             << html_escaped(cp850_as_text(node.stem)) << (node.dat ? "" : " (missing)") << "</text></a>\n";
        int qx = x + node_width + 8;
        for (const auto& box : node.boxes()) {
            // Boxes that open image sets are left out here; those sets are nodes of their own,
            // joined by the lines.
            if (box.subbox == 1) continue;
            const std::string name = cp850_as_text(pictutor::box_stem(box.boxname));
            // An estimate of the text's width, 8 units a byte plus 14 for the margins: "ABC" gets
            // 38. The name is UTF-8 by now, so an accented letter counts more than once and its
            // box comes out a little wider.
            const int w = 14 + 8 * static_cast<int>(name.size());
            body << "<rect x=\"" << qx << "\" y=\"" << y + 3 << "\" width=\"" << w << "\" height=\"" << node_height - 6
                 << "\" rx=\"9\" fill=\"#9ee8ee\" stroke=\"#333\"/>\n<text x=\"" << qx + 7 << "\" y=\"" << y + 16
                 << "\" font-size=\"12\">" << html_escaped(name) << "</text>\n";
            qx += w + 6;
        }
        // The widest row sets the width of the drawing. `qx` starts beyond the node itself, so a
        // set without question boxes counts too.
        width = std::max(width, qx);
    }
    // Boxes that lead to an image set opened from elsewhere.
    std::vector<std::pair<int, int>> back_links;
    for (std::size_t i = 0; i < walk.image_sets.size(); ++i)
        for (const auto& exit : walk.image_sets[i].exits)
            if (exit.leads_to == pictutor::walk_exit::kind::back_up || exit.leads_to == pictutor::walk_exit::kind::walked)
                back_links.emplace_back(static_cast<int>(i), exit.target);
    // These come after all the nodes, when each row is known, and so lie on top of them. Each goes
    // from the top of the set with the box to the bottom of the set it leads to.
    for (const auto& [from, to] : back_links) {
        const int x1 = left_of(from) + node_width / 2, y1 = top_of(from);
        const int x2 = left_of(to) + node_width / 2, y2 = top_of(to) + node_height;
        body << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2
             << "\" stroke=\"#a33\" stroke-dasharray=\"4 3\"/>\n";
    }
    // Ten units above the first row and ten below the last: three rows give 122.
    const int height = 20 + static_cast<int>(order.size()) * row_height;
    // A second stream, because the opening tag needs the width, which is known only once the body
    // is written.
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width + 10 << "\" height=\"" << height
        << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
        << body.str() << "</svg>\n";
    return svg.str();
}

// ---- Driving the program as a student would, to reach the dialogue and the help ----

using clicks = std::vector<student_click>;

// Whether a click at (x, y) goes to no box at all.
bool on_no_box(const pictutor::walked_image_set& set, int x, int y) {
    // `reach` is indexed by record, and record 0 is passed over. `render_lesson` uses this to find
    // a point for the help click that no box would take instead.
    for (std::size_t r = 1; r < set.reach.size(); ++r)
        if (set.reach[r].hit.contains(x, y)) return false;
    return true;
}

// The clicks from TOP down to the image set `index`, each opening the next image set.
std::optional<clicks> path_to(const pictutor::lesson_walk& walk, int index) {
    // Goes up from the set to the root and puts each click in front of those already found, so the
    // list reads downwards. For set 3 under 1 under 0, the click in set 1 is found first and ends
    // up second. Set 0 gives an empty path, which is a success; no value means that some step
    // cannot be clicked.
    clicks path;
    for (int at = index; at > 0;) {
        const int parent = walk.image_sets[static_cast<std::size_t>(at)].parent;
        if (parent < 0) return std::nullopt;
        const auto& from = walk.image_sets[static_cast<std::size_t>(parent)];
        // The one box that first opens it.
        const auto opener = std::find_if(from.exits.begin(), from.exits.end(), [at](const pictutor::walk_exit& e) {
            // The target alone would not do: exits of the kinds `back_up` and `walked` carry one
            // too.
            return e.leads_to == pictutor::walk_exit::kind::image_set && e.target == at;
        });
        if (opener == from.exits.end()) return std::nullopt;
        const auto point = pictutor::click_point(from.reach, opener->record);
        if (!point) return std::nullopt;
        path.insert(path.begin(), student_click{pc::mouse_button::left, point->first, point->second, ""});
        at = parent;
    }
    return path;
}

// Where the answer row takes a click for answer box `n` (1-5), on the dialogue's cursor row.
constexpr int answer_row_y = (pictutor::layout::question_rows.low + pictutor::layout::question_rows.high) / 2;
// Answers 1 to 5 are at 340, 380, 420, 460 and 500. The test only keeps a number below 1 on the
// first box.
int answer_x(int n) { return n <= 1 ? 340 : 340 + 40 * (n - 1); }

// Ends the loop of `add_dialogue` even when `next_question` goes on giving questions. A longer
// dialogue stops after the verdict and any explanation of question 100, with question 101 shown
// unanswered.
constexpr std::size_t most_questions_shown = 100;

// The dialogue of a question file as a student goes through it answering rightly and asking for
// each explanation: the screens of each question, its verdict and its explanation.
void add_dialogue(clicks& out, std::string_view que_bytes, const std::string& box, std::vector<std::string>& captions) {
    // `out` must already end with the click that opens the question box: that click gets the
    // caption of the first question, since its screen is the one that shows it. Each later click
    // is likewise captioned with what appears after it.
    const pictutor::question_dialogue dialogue(que_bytes);
    std::optional<std::size_t> q = dialogue.first_question();
    // Records the caption and returns a copy of it for the click.
    const auto name = [&](std::size_t number, const std::string& what) {
        captions.push_back(box + ", question " + std::to_string(number) + what);
        return captions.back();
    };
    out.back().screen = q ? name(1, "") : name(1, " (none shown: the file does not begin with a question line)");
    int answer = 0;
    for (std::size_t number = 1; number <= most_questions_shown; ++number) {
        // The last answer is handed back in, and without a question it stays as it was.
        if (q) answer = dialogue.right_answer(*q, answer);
        // An answer outside 1 to 5, such as the 0 it starts with, becomes 1, so the click still
        // falls on an answer box.
        const int pick = answer >= 1 && answer <= 5 ? answer : 1;
        out.push_back({pc::mouse_button::left, answer_x(pick), answer_row_y,
                       name(number, ", the verdict on answer " + std::to_string(pick))});
        // The verdict's block decides whether there is an explanation to ask for. `explained` goes
        // on to `next_question` as well, so the questions followed here match the clicks that are
        // made.
        const std::size_t ending = pictutor::question_dialogue::ending_block(q);
        const bool explained = dialogue.explanation(ending) != nullptr;
        if (explained) out.push_back({pc::mouse_button::right, answer_x(pick), answer_row_y, name(number, ", the explanation")});
        q = dialogue.next_question(ending, explained);
        // This click leaves the verdict or the explanation. It is added before the loop ends,
        // without a caption when no question follows.
        out.push_back({pc::mouse_button::left, answer_x(1), answer_row_y, q ? name(number + 1, "") : ""});
        if (!q) break;
    }
}

// The help viewer from its first page through each PgDn, as many as its own paging gives.
void add_help(clicks& out, std::string_view hlp_bytes, const std::string& stem, std::vector<std::string>& captions) {
    // As in `add_dialogue`, `out` must end with the click that opens the help, which gets the
    // caption of page 1. The paging is worked out here beforehand, to know how many clicks the
    // viewer will need.
    pictutor::help_pages pages;
    pages.count = static_cast<std::int16_t>(
        pictutor::read_text_lines(hlp_bytes, pictutor::stored_line_capacity, pictutor::help_table_lines).size());
    pictutor::help_page page = pictutor::first_page(pages);
    captions.push_back(stem + " help, page 1");
    out.back().screen = captions.back();
    constexpr int most_pages = 40;
    // Page 1 is there already, so this starts at 2 and adds at most 39 clicks; help of a single
    // page adds none.
    for (int n = 2; page.more && n <= most_pages; ++n) {
        page = pictutor::page_down(pages);
        captions.push_back(stem + " help, page " + std::to_string(n));
        out.push_back({pc::mouse_button::left, 420, 327, captions.back()});
    }
}

// No value for any failure, with the reason dropped: the caller then leaves out that dialogue or
// help. The size limit depends on the file's name.
std::optional<std::string> lesson_bytes(const fs::path& folder, const std::string& name) {
    std::string bytes;
    read_rules rules;
    rules.max_bytes = largest_lesson_file(name);
    if (!read_file(folder / name, bytes, rules).empty()) return std::nullopt;
    return bytes;
}

// The picture file of the image set's screen, named further by `what` (letters and digits,
// runs of anything else as one "-"; "the" left out).
std::string screen_file(std::size_t index, const std::string& stem, const std::string& what) {
    std::string name = picture_file(index, stem);
    // Takes off ".png", which goes back on after the words.
    name.resize(name.size() - 4);
    std::string word;
    // Does nothing for an empty word, so the comma and space in "Q1, question" make one dash. For
    // set 3, "MAP", the text "Q1, question 2, the verdict on answer 4" gives
    // "03-MAP-Q1-question-2-verdict-on-answer-4.png".
    const auto end_word = [&] {
        if (!word.empty() && word != "the") name += "-" + word;
        word.clear();
    };
    for (char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
            word += c;
        else
            end_word();
    }
    // The last word has no separator after it to end it.
    end_word();
    return name + ".png";
}

}  // namespace

// Writes the title, then each image set with its dialogues and help, then the map, and last the
// index, which needs the sections gathered on the way. Only a failure to open the output folder
// ends it early; other failures are reported, the rest is still written, and the returned status
// comes from the reports. `summary` may be null.
int render_lesson(const fs::path& folder, const fs::path& out, bool outlines, std::ostream* summary) {
    diagnostics report(std::cerr);
    // Every file goes into this folder, written beside its old self and renamed over it.
    output_folder out_folder;
    if (const std::string why = out_folder.open(out, true); !why.empty()) {
        report.error(out.string(), 0, why);
        return 1;
    }
    const pc::machine_fonts fonts = pc::machine_fonts::load({});
    const pictutor::lesson_walk walk = pictutor::walk_lesson(folder);
    std::ostringstream sections;

    // The folder's names read once for every screen: one listing per screen would make a
    // lesson's rendering grow with the square of its size.
    const auto listed = std::make_shared<const pc::content_files::listing>(pc::content_files(folder).list());
    std::size_t screens = 0;
    // Counts a screen only once its file is written, so the summary leaves out those that failed.
    const auto write = [&](const std::string& name, const rgb_image& image) {
        std::string png, error;
        if (!host::encode_png(image.width, image.height, image.pixels.data(), png, error))
            report.error((out / name).string(), 0, error);
        else if (const std::string why = write_file(out_folder, name, png); !why.empty())
            report.error((out / name).string(), 0, why);
        else
            ++screens;
    };
    const std::string title_text = pictutor::lesson_title_text(folder);
    const rendered_screen title = render_title(folder);
    // An incomplete title is left out, and the page tests the same flag below so as not to link to
    // a picture that was never written.
    if (title.complete) write("title.png", to_rgb(title.frame));

    for (std::size_t i = 0; i < walk.image_sets.size(); ++i) {
        const auto& node = walk.image_sets[i];
        const std::string name = cp850_as_text(node.stem);
        sections << "<section id=\"set" << i << "\"><h2>" << html_escaped(name) << "</h2>\n";
        const rendered_screen screen = render_image_set(folder, node.stem, listed);
        // The section is closed before going on, so the page stays well formed and the map's link
        // still finds its place.
        if (!screen.complete) {
            report.error((folder / name).string() + ".*", 0, "not shown: the program ended with \"" + screen.console + "\"");
            sections << "<p class=\"missing\">The program cannot show this image set: a file is missing.</p></section>\n";
            continue;
        }
        rgb_image image = to_rgb(screen.frame);
        if (outlines) {
            // All the outlines come before any label, so that no box's edge runs through the name
            // of another.
            for (const auto& box : node.boxes()) outline(image, box, box.subbox == 1 ? sub_colour : question_colour);
            for (const auto& box : node.boxes())
                label(image, fonts.font8x8, box.x1b + 2, box.y1b + 2, pictutor::box_stem(box.boxname),
                      box.subbox == 1 ? sub_colour : question_colour);
        }
        const std::string file = picture_file(i, node.stem);
        write(file, image);
        // Shown at 640 x 480 whatever the picture's own height, since the EGA's pixels are taller
        // than wide on a 4:3 monitor.
        sections << "<img src=\"" << file << "\" alt=\"" << html_escaped(name) << "\" width=\"640\" height=\"480\">\n<ul>\n";
        for (const auto& box : node.boxes()) {
            // Escaped here once; the lines below put it into the page as it is.
            const std::string box_name = html_escaped(cp850_as_text(pictutor::box_stem(box.boxname)));
            sections << "<li>" << box_name << " (" << box.x1b << ", " << box.y1b << ")-(" << box.x2b << ", " << box.y2b
                     << "): " << (box.subbox == 1 ? "opens the image set " + box_name : "questions in " + box_name + ".que")
                     << "</li>\n";
        }
        sections << "</ul>\n";

        // Each question box's dialogue and the help, reached by clicking down from TOP.
        const auto path = path_to(walk, static_cast<int>(i));
        // Without a way down by clicks, the set keeps its picture and list but gets no dialogue or
        // help.
        if (!path) {
            sections << "</section>\n";
            continue;
        }
        // One run of the program from TOP: its clicks, their captions and a name for the error
        // message. Each dialogue and the help has its own, so each starts with the whole path
        // again.
        struct run_plan {
            clicks steps;
            std::vector<std::string> captions;
            std::string what;  // for a report
        };
        std::vector<run_plan> plans;
        std::set<std::string> dialogues;  // question files shown: two boxes of one name show one
        // The order of the tests matters: `que` is checked before it is read, and the insertion
        // comes last, so only question files enter the set.
        for (const auto& exit : node.exits) {
            if (exit.leads_to != pictutor::walk_exit::kind::questions || !exit.que || !dialogues.insert(*exit.que).second)
                continue;
            const auto point = pictutor::click_point(node.reach, exit.record);
            const auto que = lesson_bytes(folder, *exit.que);
            if (!point || !que) continue;
            run_plan plan;
            plan.steps = *path;
            // Must be the last step before `add_dialogue`, which puts the first caption on it.
            plan.steps.push_back({pc::mouse_button::left, point->first, point->second, ""});
            const std::string box = cp850_as_text(pictutor::box_stem(node.records[exit.record].boxname));
            add_dialogue(plan.steps, *que, box, plan.captions);
            plan.what = "the questions of " + box;
            plans.push_back(std::move(plan));
        }
        const auto help_point = pictutor::point_in({pictutor::layout::help_zone.columns.low, pictutor::layout::strip_rows.low,
                                          pictutor::layout::help_zone.columns.high, pictutor::layout::strip_rows.high},
                                         [&](int x, int y) { return on_no_box(node, x, y); });
        const auto hlp = node.hlp ? lesson_bytes(folder, *node.hlp) : std::nullopt;
        // Needs both a free point in the help zone and a help file that could be read; otherwise
        // the set's help is left out.
        if (help_point && hlp) {
            run_plan plan;
            plan.steps = *path;
            plan.steps.push_back({pc::mouse_button::left, help_point->first, help_point->second, ""});
            add_help(plan.steps, *hlp, name, plan.captions);
            plan.what = "the help of " + name;
            plans.push_back(std::move(plan));
        }
        for (const run_plan& plan : plans) {
            const student_run run = render_student_clicks(folder, plan.steps, listed);
            // The screens that were reached are written even when the run did not get to its end;
            // the error follows after them.
            for (const auto& [caption, frame] : run.screens) {
                // Drops a remark in brackets from the file name: "Q1, question 1 (none shown:
                // ...)" is named by "Q1, question 1". The figure's caption keeps the whole text,
                // and a caption without brackets is taken whole.
                const std::string what = caption.substr(0, caption.find(" ("));
                const std::string png = screen_file(i, node.stem, what);
                write(png, to_rgb(frame));
                const std::string text = html_escaped(title_text + ": " + caption);
                sections << "<figure><img src=\"" << png << "\" alt=\"" << text << "\" title=\"" << text
                         << "\" width=\"640\" height=\"480\"><figcaption>" << html_escaped(caption) << "</figcaption></figure>\n";
            }
            if (!run.complete)
                report.error((folder / name).string() + ".*", 0,
                             "not all of " + plan.what + " shown: the program ended with \"" + run.console + "\"");
        }
        sections << "</section>\n";
    }

    // The map is drawn from the walk alone, so it also shows the sets whose screens failed.
    if (const std::string why = write_file(out_folder, "map.svg", lesson_map_svg(walk)); !why.empty())
        report.error((out / "map.svg").string(), 0, why);
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>"
         << html_escaped(title_text) << ": every screen</title>\n<style>\n"
         << "body{font-family:sans-serif;margin:2em;background:#f6f6f2}\n"
         << "img{image-rendering:pixelated;border:1px solid #999;background:#000}\n"
         << "section{margin:2em 0}\n.missing{color:#a00}\n"
         << "figure{margin:1em 0}\nfigcaption{margin:.3em 0}\n</style></head><body>\n"
         << "<h1>" << html_escaped(title_text) << ": every screen</h1>\n<p>Yellow boxes open an image set, cyan boxes ask questions.</p>\n"
         << "<img src=\"map.svg\" alt=\"Map of the image sets and question boxes\" style=\"border:none;background:none\">\n";
    if (title.complete)
        page << "<section><h2>Title</h2><img src=\"title.png\" alt=\"Title screen\" title=\"" << html_escaped(title_text)
             << ": the title screen\" width=\"640\" height=\"480\"></section>\n";
    page << sections.str() << "</body></html>\n";
    if (const std::string why = write_file(out_folder, "index.html", page.str()); !why.empty())
        report.error((out / "index.html").string(), 0, why);
    if (summary)
        *summary << "Wrote " << shown(out) << " (" << screens << (screens == 1 ? " screen" : " screens")
                 << " as PNG, map.svg and index.html).\n";
    return report.status();
}

// The options are static because parsing fills them and runs the callback after this function has
// returned. `status` is held by reference for the same reason and must outlive the parsing.
CLI::App* add_render_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("render", "Every screen of a lesson as PNG, a map.svg and an index.html that shows them");
    static fs::path folder = ".";
    static fs::path out;
    static bool no_outline = false;
    cmd->add_option("DIR", folder, "the lesson folder (default: the current folder)");
    cmd->add_option("--out", out, "the folder to write into")->required();
    cmd->add_flag("--no-outline", no_outline, "the screens exactly as the program draws them, without the boxes marked");
    cmd->callback([&status] {
        // A font error becomes a message and status 1 here; other exceptions pass through to the
        // caller.
        try {
            status = render_lesson(folder, out, !no_outline, &std::cout);
        } catch (const pc::font_error& e) {
            std::cerr << "error: " << e.what() << '\n';
            status = 1;
        }
    });
    return cmd;
}

}  // namespace kit
