// Checks a lesson as pictutor reads it: the files of every image set TOP leads to, the boxes
// over the picture, and the question, help and title texts against the places they are drawn.
#include "kit/lesson_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "content/lesson_format.h"
#include "content/lesson_model/box_reach.h"
#include "content/lesson_model/lesson_walk.h"
#include "content/lesson_model/question_dialogue.h"
#include "content/lesson_model/screen_layout.h"
#include "host/common/cp850_text.h"
#include "kit/box_text.h"
#include "kit/kit_files.h"
#include "kit/lesson_text.h"
#include "pc/code_page.h"
#include "pc/console.h"
#include "pc/content_files.h"
#include "pc/display.h"
#include "pc/dos_names.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace kit {

namespace {

namespace fs = std::filesystem;
using pictutor::boxdata;
using pictutor::question_block;
using pictutor::text_line;

// ---- Where the program draws, and what a student can reach (screen pixels) ----

using pictutor::layout::explanation_lines;
using pictutor::layout::help_columns;
using pictutor::layout::picture_bottom;
using pictutor::layout::picture_right;
using pictutor::layout::question_lines;
using pictutor::layout::remembered_levels;
using pictutor::layout::title_columns;
using pictutor::layout::title_lines_read;
using pictutor::layout::title_lines_shown;
using pictutor::layout::title_room;
// The two cursor limits serve the message about a box out of reach; whether a box is out of reach
// is decided by reach_of_boxes.
constexpr int cursor_right = pictutor::layout::navigation_columns.high;
constexpr int cursor_bottom = pictutor::layout::navigation_rows.high;

// One wording for a file that is missing, a file that cannot be opened and a box whose name opens
// nothing, since the outcome for the student is the same.
const char* const stops_program = "the program stops with \"cant open file\"";

// ---- Names as a teacher reads them ----

// A code page 850 text, quoted, control bytes shown as \xHH.
std::string in_quotes(std::string_view cp850) { return "'" + host::cp850_for_message(cp850) + "'"; }

// A name of the folder for the terminal: UTF-8 names as they are, others as code page 850.
std::string host_name_for_terminal(std::string_view host_name) {
    // The name is taken as a whole: one byte that starts no UTF-8 character is enough to read all
    // of it as code page 850, so a name is never shown half in one encoding and half in the other.
    for (std::size_t i = 0; i < host_name.size();) {
        const std::size_t n = pc::utf8_character_length(host_name.substr(i));
        if (n == 0) return cp850_as_text(host_name);
        i += n;
    }
    return std::string(host_name);
}

// The width of title text in the triplex font at size 1, measured by the stand-in PC's own
// graphics library; the fonts are read once.
class title_font {
public:
    std::optional<int> width(std::string_view cp850, std::string& error) {
        // The initialiser runs on the first call and its result is kept for the life of the
        // process. A failed load leaves a null pointer and is not tried again, so later calls
        // return nothing with the same error text.
        static const std::unique_ptr<title_font::library> shared = [] {
            try {
                return std::make_unique<library>(
                    std::make_shared<const pc::machine_fonts>(pc::machine_fonts::load(pc::font_files{})));
            } catch (const std::exception& e) {
                load_error() = e.what();
                return std::unique_ptr<library>();
            }
        }();
        if (!shared) {
            error = load_error();
            return std::nullopt;
        }
        return shared->gfx.textwidth(cp850);
    }

private:
    // Members are built in the order they are declared, not the order of the initialiser list: the
    // fonts, the screen and the runtime exist before the console and the graphics that are given
    // them. Moving `gfx` or `con` up would hand out references to objects not yet built.
    struct library {
        explicit library(std::shared_ptr<const pc::machine_fonts> loaded)
            : fonts(std::move(loaded)), con(screen, fonts->font8x14), gfx(screen, con, rt, fonts->font8x8, fonts->triplex) {
            // initgraph takes the driver and the mode by pointer, so both need variables of their
            // own rather than constants.
            int driver = pc::ega_driver;
            int mode = pc::ega_hi_mode;
            gfx.initgraph(&driver, &mode, "");
            // Has to follow initgraph, which sets the text style back to its default; textwidth
            // then measures in the style chosen here.
            gfx.settextstyle(1, 0, 1);
        }
        std::shared_ptr<const pc::machine_fonts> fonts;
        pc::display screen;
        pc::runtime rt;
        pc::console con;
        pc::graphics gfx;
    };
    // A function-local static exists from its first use, so the loading code can store its message
    // here whenever it runs. All title_font objects share the one text.
    static std::string& load_error() {
        static std::string text;
        return text;
    }
};

// ---- Reports of one file, given in line order ----

class file_report {
public:
    // Keeps a reference to `out`, which must outlive this object because the findings are handed
    // over in the destructor.
    file_report(diagnostics& out, std::string file) : out_(out), file_(std::move(file)) {}
    ~file_report() {
        std::stable_sort(items_.begin(), items_.end(), [](const item& a, const item& b) { return a.line < b.line; });
        for (const item& i : items_) {
            if (i.error)
                out_.error(file_, i.line, i.text);
            else
                out_.warning(file_, i.line, i.text);
        }
    }
    // A copy would hand the same findings over a second time when it is destroyed.
    file_report(const file_report&) = delete;
    file_report& operator=(const file_report&) = delete;

    void error(int line, std::string text) { items_.push_back({line, true, std::move(text)}); }
    void warning(int line, std::string text) { items_.push_back({line, false, std::move(text)}); }
    const std::string& file() const { return file_; }

private:
    struct item {
        int line;
        bool error;
        std::string text;
    };
    diagnostics& out_;
    std::string file_;
    std::vector<item> items_;
};

// A NUL inside a line ends what the program shows of it.
void check_nul(file_report& r, const text_line& line) {
    if (line.stored.find('\0') != std::string::npos)
        r.warning(line.number, "a NUL byte in this line: the text after it is not shown");
}

// ---- Texts as bytes: what a modern editor does to a code page 850 file ----

// The line, counted from 1 as the program counts them, that holds the byte at `at`.
int line_at(std::string_view bytes, std::size_t at) {
    int line = 1;
    for (std::size_t i = 0; i < at && i < bytes.size(); ++i) {
        const pictutor::byte_class c = pictutor::classify_byte(static_cast<unsigned char>(bytes[i]));
        if (c == pictutor::byte_class::lf) {
            ++line;
        } else if (c == pictutor::byte_class::cr) {
            ++line;
            if (i + 1 < at && pictutor::classify_byte(static_cast<unsigned char>(bytes[i + 1])) == pictutor::byte_class::lf)
                ++i;
        }
    }
    return line;
}

// The word around the byte at `at`, up to spaces and line ends.
std::string_view word_at(std::string_view bytes, std::size_t at) {
    // Expects `at` to lie within `bytes`. The result runs from the start of the word, not from
    // `at`, and is held to 40 bytes so that a long run without spaces does not swamp the message.
    const auto ends_word = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t from = at, to = at;
    while (from > 0 && !ends_word(bytes[from - 1])) --from;
    while (to < bytes.size() && !ends_word(bytes[to])) ++to;
    return bytes.substr(from, std::min<std::size_t>(to - from, 40));
}

// Used both to recognise the mark and, put through in_quotes, to show which three characters it
// becomes when read as code page 850.
const char* const utf8_bom = "\xEF\xBB\xBF";

// A byte-order mark, UTF-8, a Ctrl-Z before the end and CR CR LF line ends in a text the
// program reads as code page 850. Gives the bytes the rest of the checks should read: without
// the mark, as the conversion the report asks for leaves them.
std::string_view check_text_bytes(file_report& r, std::string_view bytes, bool question_file) {
    // The file is named twice, as source and as target, so the suggested command converts it in
    // place.
    const std::string convert = "convert it to code page 850 with: pictutor-kit text " + r.file() + " " + r.file();
    std::size_t start = 0;
    // substr gives what there is of a file shorter than three bytes, which then simply differs
    // from the mark.
    if (bytes.substr(0, 3) == utf8_bom) {
        r.error(1, std::string("starts with a UTF-8 byte-order mark, which an editor adds: the student sees ") +
                       in_quotes(utf8_bom) + " before the first line" +
                       (question_file ? ", and the first line is no longer a question line" : "") + "; " + convert);
        // The scans below begin after the mark, but their positions still count from the start of
        // `bytes`. The mark holds no line end, so line numbers come out the same with or without
        // it.
        start = 3;
    }

    // UTF-8 when every byte past ASCII belongs to a whole UTF-8 character: code page 850 text
    // with accents almost never reads so.
    std::size_t first_wide = std::string_view::npos;
    // These collect what the one UTF-8 error needs: where the first wide character is, and on how
    // many lines there are some. There is one error for the file rather than one for each accent.
    std::size_t wide_lines = 0;
    int last_wide_line = 0;
    bool utf8 = true;
    // One byte that fits no UTF-8 character settles the matter and ends the loop. For example, é
    // is the single byte 0x82 in code page 850, which cannot start a UTF-8 character, while in
    // UTF-8 it is the pair C3 A9, which passes.
    for (std::size_t i = start; i < bytes.size() && utf8;) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = pc::utf8_character_length(bytes.substr(i));
        // ASCII was passed over above, so a length of 1 cannot be right for this byte, and 0 means
        // no whole character starts here.
        if (n < 2) {
            utf8 = false;
            break;
        }
        if (first_wide == std::string_view::npos) first_wide = i;
        i += n;
    }
    // A plain ASCII text also leaves `utf8` true, but then there is no wide character and nothing
    // to convert.
    if (utf8 && first_wide != std::string_view::npos) {
        for (std::size_t i = start; i < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) >= 0xC0) {
                const int line = line_at(bytes, i);
                if (line != last_wide_line) ++wide_lines;
                last_wide_line = line;
            }
        const std::string_view word = word_at(bytes, first_wide);
        r.error(line_at(bytes, first_wide),
                "saved as UTF-8, but the program reads code page 850: the student sees " + in_quotes(word) + " for '" +
                    std::string(word) + "'" +
                    (wide_lines > 1 ? " (" + std::to_string(wide_lines) + " lines like this)" : std::string()) + "; " + convert);
    }

    // A Ctrl-Z ends the text; one at the very end is how DOS editors closed a file.
    for (std::size_t i = start; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (pictutor::classify_byte(c) != pictutor::byte_class::ctrl_z) continue;
        // Counts what the student loses, so line ends and further Ctrl-Z bytes after this one are
        // left out.
        std::size_t after = 0;
        for (std::size_t j = i + 1; j < bytes.size(); ++j) {
            const pictutor::byte_class k = pictutor::classify_byte(static_cast<unsigned char>(bytes[j]));
            if (k == pictutor::byte_class::text) ++after;
        }
        // With "end", 0x1A, CR LF, nothing of class text follows and no warning is given. A 0x9A
        // is reported even in that place, because in code page 850 it is a letter, Ü, that goes
        // missing from the text.
        if (after == 0 && c == 0x1A) break;
        const std::string what = c == 0x1A ? std::string("a Ctrl-Z (byte 0x1A)")
                                           : in_quotes(bytes.substr(i, 1)) + " (byte 0x9A, which the program reads as a Ctrl-Z)";
        r.warning(line_at(bytes, i), what + " ends the text here for the program: " +
                                         (after == 0 ? std::string("it is not shown")
                                                     : "the " + std::to_string(after) + " characters after it are never shown"));
        // The first one ends the text for the program, so any later one makes no difference.
        break;
    }

    // CR CR LF: the first CR ends the line, the second CR LF an empty line after it.
    std::size_t doubled = 0, first_doubled = 0;
    // The search goes on three bytes later, past the whole match. With three CRs before the LF the
    // match starts at the second, as the last two CRs and the LF form the pattern.
    for (std::size_t at = bytes.find("\r\r\n", start); at != std::string_view::npos; at = bytes.find("\r\r\n", at + 3))
        if (doubled++ == 0) first_doubled = at;
    if (doubled > 0)
        r.warning(line_at(bytes, first_doubled),
                  "this line ends with CR CR LF" +
                      (doubled > 1 ? " (and " + std::to_string(doubled - 1) + " more lines after it)" : std::string()) +
                      ": the program reads an empty line after each; save the file again with CR LF line ends");
    // The result is a view into the caller's bytes, which must stay alive while the checks read
    // it.
    return bytes.substr(start);
}

// ---- The files of an image set ----

void check_palette(file_report& r, std::string_view bytes) {
    // An entry takes two bytes and half an entry does not count: a file of 31 bytes gives 15
    // entries, so entry 15 keeps its old colour, and one of 10 bytes gives 5, so entries 5-15 do.
    // What lies beyond a full palette is cut off before the division.
    const std::size_t entries = std::min(bytes.size(), pictutor::palette_bytes) / 2;
    if (bytes.size() < pictutor::palette_bytes)
        r.error(0, std::to_string(bytes.size()) + " bytes, a palette has " + std::to_string(pictutor::palette_bytes) +
                       (entries == 15 ? ": entry 15 keeps its colour" : ": entries " + std::to_string(entries) + "-15 keep their colours") +
                       " of the image set shown before");
    else if (bytes.size() > pictutor::palette_bytes)
        r.warning(0, std::to_string(bytes.size()) + " bytes, a palette has " + std::to_string(pictutor::palette_bytes) +
                         ": the rest is not read");
    // For a short file the values past `entries` do not come from its bytes, so the range check
    // stops at `entries` and the role check is skipped.
    const pictutor::palette_values values = pictutor::decode_palette(bytes, {});
    // The mask in the message gives the colour the low six bits make: 70 shows as 6, 64 as 0 and
    // -1 as 63.
    for (std::size_t i = 0; i < entries; ++i)
        if (values[i] < 0 || values[i] > 63)
            r.error(0, "entry " + std::to_string(i) + " is " + std::to_string(values[i]) +
                           ", outside the EGA's colours 0-63: it shows colour " + std::to_string(values[i] & 63));
    if (entries < 16) return;  // the roles depend on the palette shown before

    const pictutor::colour_roles roles = pictutor::choose_colour_roles(values);
    // Colours are compared after the same mask, so two entries holding 6 and 70 count as one
    // colour. The argument is a palette entry, not a colour.
    const auto shown = [&](int index) { return roles.shown[static_cast<std::size_t>(index)] & 63; };
    struct pair {
        int a, b;
        const char* roles;
        const char* lost;
    };
    // The three ways to pair the light, the dark and the accent role, each with what is drawn in
    // one colour on the other. Different entries are no help when they show the same colour, hence
    // the comparison of colours and not of entry numbers.
    const pair pairs[] = {
        {roles.white, roles.black, "the light and the dark colour", "messages and question texts do not show"},
        {roles.middle, roles.black, "the accent and the dark colour", "the answers panel's texts do not show"},
        {roles.middle, roles.white, "the accent and the light colour",
         "the help window's frame, title and buttons do not show"},
    };
    for (const pair& p : pairs)
        if (shown(p.a) == shown(p.b))
            r.error(0, std::string(p.roles) + " (entries " + std::to_string(p.a) + " and " + std::to_string(p.b) +
                           ") both show colour " + std::to_string(shown(p.a)) + ": " + p.lost);
}

// Length and extent are judged apart, so a file can get a finding for both: one of the right
// length may still carry wrong extent words, and a short one may carry the right ones.
void check_picture(file_report& r, std::string_view bytes) {
    const std::string expected = std::to_string(pictutor::picture_bytes);
    if (bytes.size() < pictutor::picture_bytes)
        r.error(0, std::to_string(bytes.size()) + " bytes, a picture has " + expected +
                       ": where its data is missing the picture shows colour 0");
    else if (bytes.size() > pictutor::picture_bytes)
        r.warning(0, std::to_string(bytes.size()) + " bytes, a picture has " + expected + ": the rest is not read");
    if (bytes.size() < 4) return;  // the program supplies the extent itself
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The words are stored low byte first: the bytes 40 01 (hex) give 64 + 256 = 320. Reading them
    // byte by byte keeps the result free of the host's byte order and of alignment.
    const int width_word = p[0] | (p[1] << 8);
    const int height_word = p[2] | (p[3] << 8);
    if (width_word == picture_right && height_word == picture_bottom) return;
    // The words hold the last column and row counted from 0, so one is added to get width and
    // height. The size these imply, not the length of this file, chooses between the two messages.
    const bool fits = pictutor::bitmap_bytes(width_word + 1, height_word + 1) <= pictutor::picture_bytes;
    r.error(0, "its extent words are " + std::to_string(width_word) + " and " + std::to_string(height_word) + ", not " +
                   std::to_string(picture_right) + " and " + std::to_string(picture_bottom) + ": " +
                   (fits ? "it covers only part of the picture area, the rest keeps the picture shown before"
                         : "it claims more than a picture holds, and the program does not draw it"));
}

void check_help(file_report& r, std::string_view bytes) {
    bytes = check_text_bytes(r, bytes, false);
    // Runs on the bytes check_text_bytes gave back, so that a byte-order mark does not add to the
    // length of the first line.
    const auto lines = pictutor::read_text_lines(bytes, pictutor::stored_line_capacity);
    if (lines.empty()) r.warning(0, "empty: the help window shows no text");
    // One less than the capacity, which leaves room for the NUL that ends a C string.
    const std::size_t kept = pictutor::stored_line_capacity - 1u;
    // Lines beyond the viewer's table are left out here: their width does not matter when they are
    // not shown, and they share one warning after the loop.
    for (std::size_t i = 0; i < lines.size() && i < pictutor::help_table_lines; ++i) {
        const text_line& line = lines[i];
        check_nul(r, line);
        const std::string length = "line of " + std::to_string(line.whole_length) + " characters";
        // Judged on the part that is shown and not on whole_length, so a line that is cut but then
        // fits the window is reported as cut and nothing more.
        const bool too_wide = line.shown().size() > help_columns;
        const std::string frame = "the help window's frame: " + std::to_string(help_columns) + " characters fit";
        if (line.cut(pictutor::stored_line_capacity))
            r.warning(line.number, length + ": the viewer keeps the first " + std::to_string(kept) +
                                       (too_wide ? ", and they run past " + frame : ""));
        else if (too_wide)
            r.warning(line.number, length + " runs past " + frame);
    }
    // Having more lines than the table guarantees that the element named here exists. One line too
    // many is reported by itself; with four too many the warning says this line and the 3 after
    // it.
    if (lines.size() > pictutor::help_table_lines)
        r.warning(lines[pictutor::help_table_lines].number,
                  "the viewer reads " + std::to_string(pictutor::help_table_lines) + " lines: this line" +
                      (lines.size() == pictutor::help_table_lines + 1
                           ? std::string(" is never shown")
                           : " and the " + std::to_string(lines.size() - pictutor::help_table_lines - 1) +
                                 " after it are never shown"));
}

// ---- The title ----

void check_intro(file_report& r, std::string_view bytes, title_font& font) {
    // The title needs `font` for its first line alone; the other lines are measured by counting
    // characters.
    bytes = check_text_bytes(r, bytes, false);
    const auto lines = pictutor::read_text_lines(bytes, pictutor::stored_line_capacity, title_lines_read + 1);
    const std::size_t kept = pictutor::stored_line_capacity - 1u;
    for (std::size_t i = 0; i < lines.size() && i < title_lines_shown; ++i) {
        const text_line& line = lines[i];
        check_nul(r, line);
        const std::string shown = line.shown();
        std::string too_wide;
        // The first line is measured in pixels, since letters of the triplex font differ in width
        // and a character count would say little. The lines below it are held to a number of
        // columns.
        if (i == 0) {
            std::string error;
            if (const auto width = font.width(shown, error)) {
                if (*width > title_room)
                    too_wide = "the title box: it is " + std::to_string(*width) + " pixels wide in the title font, " +
                               std::to_string(title_room) + " fit";
            } else {
                // Unreadable fonts cost this one measurement and nothing else: the line is still
                // tested for being cut and the remaining lines are checked as usual.
                r.warning(line.number, "the title font cannot be read (" + error + "): this line's width is not checked");
            }
        } else if (shown.size() > title_columns) {
            too_wide = "the title box: " + std::to_string(title_columns) + " characters fit";
        }
        const std::string length = "line of " + std::to_string(line.whole_length) + " characters";
        // When both apply, the cut and the width go into one warning, and the width is that of the
        // part that is kept.
        if (line.cut(pictutor::stored_line_capacity))
            r.warning(line.number, length + ": the title keeps the first " + std::to_string(kept) +
                                       (too_wide.empty() ? "" : ", and they run past " + too_wide));
        else if (!too_wide.empty())
            r.warning(line.number, length + " runs past " + too_wide);
    }
    // The loop stopped before these lines, so they get a single warning, placed at the first of
    // them.
    if (lines.size() > title_lines_shown)
        r.warning(lines[title_lines_shown].number, "the title shows the first " + std::to_string(title_lines_shown) +
                                                       " lines: this line and those after it are never shown");
}

// ---- Question files ----

void check_questions(file_report& r, std::string_view bytes) {
    bytes = check_text_bytes(r, bytes, true);
    const pictutor::question_dialogue dialogue(bytes);
    const std::vector<question_block>& blocks = dialogue.blocks();
    const std::size_t n = blocks.size();
    // Tells a file without any question from one that merely starts wrongly. The two get different
    // errors, and the first hides the second, which would add nothing.
    const bool any_question = std::any_of(blocks.begin(), blocks.end(), [](const question_block& b) { return b.is_question(); });
    if (!any_question) {
        r.error(0, "no question line (\\Q and the right answer, 1-5): the dialogue shows no question and waits for an answer");
    } else if (!dialogue.first_question()) {
        r.error(1, "the file does not begin with a question line (\\Q and the right answer, 1-5): the dialogue first "
                   "waits for an answer to no question, and counts it wrong");
    }

    // Which questions the dialogue reaches, whatever the student does after each verdict.
    const std::vector<bool> asked = dialogue.reachable_questions();

    // The last valid answer seen, 0 until there is one. After a question with answer 3, one whose
    // answer cannot be read is reported as keeping 3; the value stays through such questions until
    // a valid one replaces it.
    int answer_before = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const question_block& b = blocks[i];
        // Done for all blocks, text before the first control line included, because a control line
        // spoilt by a space ends up as text of the block before it.
        for (const text_line& line : b.text) {
            check_nul(r, line);
            const std::size_t first = line.stored.find_first_not_of(" \t");
            // Position 0 is left out, since the backslash must come after at least one space or
            // tab, and so is a line of blanks, where nothing is found. In "  \Q3" the first other
            // byte is at 2, a backslash followed by Q, so the line is reported.
            if (first != 0 && first != std::string::npos && line.stored[first] == '\\' &&
                (line.stored[first + 1] == 'Q' || line.stored[first + 1] == 'E'))
                r.warning(line.number, std::string("a space before \\") + line.stored[first + 1] +
                                           ": the program takes this line for text, not " +
                                           (line.stored[first + 1] == 'Q' ? "a question" : "an explanation") +
                                           " line; remove the space");
            if (line.cut(pictutor::question_line_capacity))
                r.warning(line.number, "line of " + std::to_string(line.whole_length) + " characters: the dialogue keeps the first " +
                                           std::to_string(pictutor::question_line_capacity - 1));
        }
        if (b.head.number == 0) continue;  // text before the first control line
        // Findings about the block as a whole go to its control line; those about too much text go
        // to the first line that no longer fits.
        const int at = b.head.number;
        if (b.is_question()) {
            if (b.answer() == 0)
                r.error(at, answer_before == 0 ? "no right answer 1-5 after \\Q: no answer box is right"
                                               : "no right answer 1-5 after \\Q: the right answer stays " +
                                                     std::to_string(answer_before) + ", that of the question before");
            else
                answer_before = b.answer();
            // `asked` runs parallel to `blocks`, so the same index serves both.
            if (!asked[i]) r.error(at, "this question is never asked: the dialogue ends before it");
            if (b.text.empty())
                r.warning(at, "a question without text");
            else if (b.text.size() > question_lines)
                r.warning(b.text[question_lines].number,
                          "the question runs past the text area: " + std::to_string(question_lines) +
                              " lines fit above the message line, this one and those after it are covered or below the screen");
            // What follows the question decides how grave this is. At the end of the file, or
            // before an unknown control line, there is just no explanation to show. Before another
            // question it is an error, because the dialogue skips that question after a left
            // click.
            if (i + 1 >= n)
                r.warning(at, "a question without an explanation (\\E): the right button shows none");
            else if (blocks[i + 1].is_question())
                r.error(at, "a question without an explanation (\\E): after a left click on its verdict the dialogue passes "
                            "over the next question (line " + std::to_string(blocks[i + 1].head.number) + ")");
            else if (!blocks[i + 1].is_explanation())
                r.warning(at, "a question without an explanation (\\E): the right button shows none");
        } else if (b.is_explanation()) {
            // The cases go from the gravest down and the first that fits is the one reported. An
            // explanation as the very first block gets past both tests of the block before it; the
            // file's wrong beginning has been reported already by then.
            if (i > 0 && blocks[i - 1].is_explanation() && blocks[i - 1].head.number != 0)
                r.error(at, "a second explanation (\\E) with no question line (\\Q) since the one at line " +
                                std::to_string(blocks[i - 1].head.number) +
                                ": a \\Q line is missing, the question meant to be between them shows as part of that "
                                "explanation, and the dialogue ends there");
            else if (i > 0 && !blocks[i - 1].is_question())
                r.warning(at, "an explanation with no question before it: where a question would start, the dialogue ends");
            else if (b.text.empty())
                r.warning(at, "an explanation without text: the right button shows an empty text area");
            else if (b.text.size() > explanation_lines)
                r.warning(b.text[explanation_lines].number,
                          "the explanation runs past the text area: " + std::to_string(explanation_lines) +
                              " lines fit above its prompt, this one and those after it are covered or below the screen");
        } else {
            r.warning(at, "control line " + in_quotes(b.head.shown()) +
                              " is neither \\Q nor \\E: where a question would start, the dialogue ends");
        }
    }
}

// ---- The boxes of an image set ----

using pictutor::screen_area;

// `number` is the record's index in the .dat, and as record 0 is not offered it is also the box's
// number from 1. A box without a name is given by number alone.
std::string box_label(std::size_t number, const boxdata& box) {
    const std::string stem = pictutor::box_stem(box.boxname);
    return "box " + std::to_string(number) + (stem.empty() ? "" : " " + in_quotes(stem));
}

// A box's name as the files it opens, reported; false when the program opens none.
bool check_box_name(file_report& r, const std::string& who, const boxdata& box, const char* extension) {
    // Goes from the gravest fault of a name to the mildest: no name or not a plain one means no
    // file is opened and ends the check, while a name that DOS would shorten still leads to files
    // and gives a warning.
    const std::string stem = pictutor::box_stem(box.boxname);
    // strnlen stops at the end of the field, so a name without its NUL is noticed without reading
    // into the fields after it.
    if (strnlen(box.boxname, sizeof box.boxname) == sizeof box.boxname)
        r.warning(0, who + ": the name fills all " + std::to_string(sizeof box.boxname) +
                         " bytes of its field, the program uses the first " + std::to_string(sizeof box.boxname - 1));
    if (stem.empty()) {
        r.error(0, who + " has no name: it opens no file, and " + stops_program);
        return false;
    }
    // The test is made on the name with its extension, as that is what gets opened.
    const std::string name = stem + extension;
    if (!pc::content_files::is_plain_name(name)) {
        r.error(0, who + " is not a plain file name: the program opens no file for it, and " + stops_program);
        return false;
    }
    // A name such as photosynthesis.que is cut to photosyn.que and shown as photosyn.*. The
    // extension is replaced by a star because an image set opens several files with the same stem.
    const auto short_name = pc::dos_short_name(name);
    if (!short_name)
        r.warning(0, who + " has no DOS short form (a dot in it): only its whole name is looked for");
    else if (*short_name != name)
        r.warning(0, who + " opens files named " + in_quotes(short_name->substr(0, short_name->rfind('.')) + ".*") +
                         ", as DOS cut it");
    return true;
}

// The boxes the program offers (records 1 to 9): their names, and their places against the
// picture, the P/I/Q boxes and each other, where a click reaches them.
// `sources`, by record, names the line of a box text the record was made from ("" for none).
void check_boxes(file_report& r, const std::vector<boxdata>& records, const std::vector<std::string>& sources) {
    // The loop below runs from 1 up to this bound, leaving record 0 out: with the 10 records the
    // program reads, that makes boxes 1 to 9.
    const std::size_t offered = std::min(records.size(), pictutor::boxlist_records);
    // With 11 records the message speaks of 10 boxes, of which the first 9 are read and box 10 is
    // never offered; with 13 records it is boxes 10-12.
    if (records.size() > pictutor::boxlist_records)
        r.warning(0, std::to_string(records.size() - 1) + " boxes: the program reads the first " +
                         std::to_string(pictutor::boxlist_records - 1) + ", " +
                         (records.size() == pictutor::boxlist_records + 1
                              ? "box " + std::to_string(pictutor::boxlist_records) + " is"
                              : "boxes " + std::to_string(pictutor::boxlist_records) + "-" +
                                    std::to_string(records.size() - 1) + " are") +
                         " never offered");
    // Worked out for all records together, since whether a click reaches a box depends on the
    // others too. The result has the same indexes as `records`.
    const std::vector<pictutor::box_reachability> reach = pictutor::reach_of_boxes(records);
    for (std::size_t i = 1; i < offered; ++i) {
        const boxdata& b = records[i];
        const pictutor::box_reachability& where = reach[i];
        // The box text's line is added where one is known, so that a teacher finds the place to
        // edit. `sources` may be shorter than `records`, hence the test of the index.
        const std::string who =
            box_label(i, b) + (i < sources.size() && !sources[i].empty() ? " (" + sources[i] + ")" : std::string());
        check_box_name(r, who, b, pictutor::box_extension(b));
        const std::string edges = " (" + std::to_string(b.x1b) + ", " + std::to_string(b.y1b) + ")-(" +
                                  std::to_string(b.x2b) + ", " + std::to_string(b.y2b) + ")";
        // A box that can never be clicked gets this one finding about its place; its overlaps
        // would change nothing.
        if (where.reach == pictutor::box_reach::no_inside) {
            r.error(0, who + edges + " has no point strictly inside its edges: it can never be clicked");
            continue;
        }
        if (where.reach == pictutor::box_reach::outside_cursor) {
            r.error(0, who + edges + " lies outside the part of the picture the cursor reaches, (0, 0)-(" +
                           std::to_string(cursor_right) + ", " + std::to_string(cursor_bottom) + "): it can never be clicked");
            continue;
        }
        // A warning and not an error: part of the box can still be clicked, as the cases where
        // none can were dealt with above.
        if (b.x1b < 0 || b.y1b < 0 || b.x2b > picture_right || b.y2b > picture_bottom)
            r.warning(0, who + edges + " reaches outside the picture area, (0, 0)-(" + std::to_string(picture_right) + ", " +
                             std::to_string(picture_bottom) + ")");
        // Gathers the letters of the strip boxes this one touches, as in "P, I". One letter is a
        // single character, so a length above 1 means at least two and asks for the plural.
        std::string covered;
        for (const auto& z : pictutor::layout::strip_zones) {
            const screen_area zone{z.columns.low, pictutor::layout::strip_rows.low, z.columns.high,
                                   pictutor::layout::strip_rows.high};
            // Compares the area where clicks hit, not the box's bare edges, so a box that meets a
            // strip zone outside that area is not reported.
            if (!intersection(where.hit, zone).empty()) covered += covered.empty() ? z.letter : std::string(", ") + z.letter;
        }
        if (!covered.empty())
            r.warning(0, who + edges + " lies over the " + covered + " box" + (covered.size() > 1 ? "es" : "") +
                             " at the top left: clicks there go to the box");
        for (const std::size_t j : where.overlapping)
            r.warning(0, who + " overlaps " + box_label(j, records[j]) + ": where they overlap the click goes to box " +
                             std::to_string(j));
        // hidden_by is read in this case alone. The overlap warnings above may already name the
        // covering box; this error adds that no part is left over for a click.
        if (where.reach == pictutor::box_reach::hidden)
            r.error(0, who + " lies wholly inside " + box_label(where.hidden_by, records[where.hidden_by]) +
                           ", which takes every click on it: it can never be clicked");
    }
}

// ---- The walk from TOP ----

class lesson_checker {
public:
    // The folder is listed once: nothing changes it while the lesson is checked.
    lesson_checker(const fs::path& folder, diagnostics& report)
        : folder_(folder), files_(folder), listing_(files_.list()), report_(report) {}

    // The order matters. scan_folder fills the tables of regular files that the source lookups and
    // the last step use; intro.txt and the walk then mark the files they open, and
    // report_unreached names what is left unmarked. Run earlier, it would call the whole lesson
    // unused.
    void run() {
        scan_folder();
        check_file("intro.txt", file_label("intro.txt"), "", [this](file_report& r, std::string_view bytes) {
            check_intro(r, bytes, title_font_);
        });
        check_walk(pictutor::walk_lesson(files_, listing_));
        report_unreached();
    }

private:
    // The folder's regular files; of names that differ only in case, the program opens the
    // first in byte order.
    void scan_folder() {
        // Groups names by the key the listing gives them, so that names differing only in case
        // fall together.
        std::map<std::string, std::vector<std::string>> by_key;
        for (std::size_t i = 0; i < listing_.names.size(); ++i) {
            const std::string& name = listing_.names[i];
            struct stat st {};
            // The flag 0 makes fstatat follow links, so a link to a regular file counts as one.
            // Folders, devices and names that cannot be looked at drop out here and take no part
            // in the later lookups.
            if (fstatat(files_.files().descriptor(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            by_key[listing_.keys[i]].push_back(name);
            // emplace keeps the name already there, so among names that are equal in lower case
            // the first in the listing is the one found later.
            lower_names_.emplace(ascii_lower(name), name);
        }
        for (auto& [key, group] : by_key) {
            // Sorting by bytes puts capitals first: of INTRO.TXT and intro.txt, the former is
            // opened and the latter gets the warning.
            std::sort(group.begin(), group.end());
            regular_.push_back({key, group.front()});
            for (std::size_t i = 1; i < group.size(); ++i)
                report_.warning(file_label(group[i]), 0, "differs only in case from " + host_name_for_terminal(group.front()) +
                                                             ", which is the one the program opens");
        }
    }

    // lexically_normal tidies the text of the path without touching the disk, so
    // "lesson/./intro.txt" appears as "lesson/intro.txt" in all findings.
    std::string file_label(const std::string& host_name) const {
        return (folder_ / host_name_for_terminal(host_name)).lexically_normal().string();
    }
    // For a file that was not found: there is no name in the folder to show, only the code page
    // 850 one that was asked for.
    std::string cp850_label(const std::string& cp850_name) const {
        return (folder_ / host::cp850_for_message(cp850_name)).lexically_normal().string();
    }

    // The file the program opens for the code page 850 `name`, checked once with `check`. When it
    // is missing, the report goes to `from` about `who` (a box), or to the file itself.
    template <class Check>
    std::optional<std::string> check_file(const std::string& name, const std::string& from, const std::string& who,
                                          Check&& check) {
        // A missing file leaves no mark in `checked_`, so each box that needs it gets its own
        // error.
        const auto found = files_.find(name, listing_);
        if (!found) {
            if (who.empty())
                report_.error(cp850_label(name), 0, std::string("not in the folder: ") + stops_program);
            else
                report_.error(from, 0, who + " needs " + host::cp850_for_message(name) + ", which is not in the folder: " + stops_program);
            return std::nullopt;
        }
        // Marked before the contents are looked at: a file that is damaged or too large is still
        // one the lesson opens, and report_unreached must not list it.
        reached_.insert(*found);
        // A file shared by several boxes is reported once; later callers still get its name back.
        if (!checked_.insert(*found).second) return found;
        std::string why;
        bool too_large = false;
        const auto bytes = read_file(*found, why, too_large);
        // The findings collected in `r` come out when this function returns. Whatever a check
        // sends straight to `report_` meanwhile comes out before them.
        file_report r(report_, file_label(*found));
        if (too_large)
            r.error(0, why);
        else if (!bytes)
            r.error(0, "cannot be opened (" + why + "): " + stops_program);
        else
            check(r, *bytes);
        return found;
    }

    // The whole file, opened as the program opens it (inside the folder, a regular file), and
    // no larger than a file of its kind can be.
    std::optional<std::string> read_file(const std::string& host_name, std::string& why, bool& too_large) const {
        input_file in;
        read_rules rules;
        rules.max_bytes = largest_lesson_file(host_name);
        why = in.open_in(files_.files(), host_name, rules);
        too_large = false;
        if (!why.empty()) {
            // The reason text does not tell which rule refused the file, so the size is compared
            // again. Too large gets an error with that reason alone, without the words about a
            // file that cannot be opened.
            too_large = in.size() > rules.max_bytes;
            return std::nullopt;
        }
        std::string bytes;
        // Also fails when the file has grown past its bound since it was opened. What was read by
        // then is dropped, so a check does not see half a file.
        if (!in.read_rest(bytes)) {
            why = in.error();
            return std::nullopt;
        }
        return bytes;
    }

    // The files of the image set `set`, opened by `who` of `from` (both empty for TOP).
    void check_set_files(const pictutor::walked_image_set& set, const std::string& from, const std::string& who) {
        const std::string& stem = set.stem;
        // Must be taken before the .dat is checked, because check_file enters the name in
        // `checked_` and the answer would then be no for every set.
        const bool first_time = set.dat && !checked_.count(*set.dat);
        check_file(stem + ".pal", from, who, check_palette);
        check_file(stem + ".dat", from, who, [&](file_report& r, std::string_view bytes) {
            // With records of 40 bytes, a file of 95 bytes holds two and leaves 15 bytes over.
            // This is a warning, as the whole records are still read.
            if (bytes.size() % pictutor::boxdata_bytes != 0)
                r.warning(0, std::to_string(bytes.size()) + " bytes, not a whole number of " +
                                 std::to_string(pictutor::boxdata_bytes) + "-byte box records: the last " +
                                 std::to_string(bytes.size() % pictutor::boxdata_bytes) + " are not read");
            // Kept by .dat name because the walk needs the same source lines again when it names
            // the box that leads to a file. check_walk therefore calls this method for a set
            // before it goes through the set's exits.
            source_lines_[*set.dat] = box_source_lines(set, bytes);
            check_boxes(r, pictutor::decode_boxes(bytes), source_lines_[*set.dat]);
        });
        check_file(stem + ".pic", from, who, check_picture);
        check_file(stem + ".hlp", from, who, check_help);
        // Comparing dates and rebuilding records once for a .dat is enough; a set without a .dat
        // does not get this far.
        if (first_time) check_sources(set);
    }

    // ---- The sources the kit makes an image set's files from, when they are in the folder ----

    static std::string ascii_lower(std::string text) {
        // Changes the letters A to Z and leaves other bytes alone, so the outcome does not depend
        // on the locale and a UTF-8 name is not damaged.
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
    // A name without a dot comes back whole: rfind then gives npos, which substr takes as
    // everything.
    static std::string without_extension(const std::string& name) { return name.substr(0, name.rfind('.')); }

    // The folder's file named as `made` with the extension `extension` (any case), if there.
    const std::string* source_of(const std::string& made, const char* extension) const {
        // For FROG.DAT and ".txt" this looks up "frog.txt". The pointer leads into the map and
        // stays good because only scan_folder adds to it.
        const auto at = lower_names_.find(ascii_lower(without_extension(made)) + extension);
        return at == lower_names_.end() ? nullptr : &at->second;
    }

    bool newer(const std::string& source, const std::string& made) const {
        const int folder = files_.files().descriptor();
        const auto a = modified_ns(folder, source), b = modified_ns(folder, made);
        // Equal times count as not newer, and so does a file whose time cannot be read, so a doubt
        // gives no warning.
        return a && b && *a > *b;
    }

    // The reason for a failure is dropped: a source is an extra beside the lesson, and without it
    // the comparison is just left out.
    std::optional<std::string> source_text(const std::string& host_name) const {
        std::string why;
        bool too_large = false;
        return read_file(host_name, why, too_large);
    }

    // The boxes `boxes` would write from the box text `source`, and the line of each.
    std::optional<std::string> records_of(const std::string& source, const std::string& stem, std::vector<int>& lines) const {
        const auto text = source_text(source);
        if (!text) return std::nullopt;
        // The conversion is a trial, since a .txt beside a .dat need not be a box text at all; its
        // complaints go into a stream that nobody reads.
        std::ostringstream ignored;
        diagnostics quiet(ignored, true);
        int boxes = 0;
        return box_records_of_text(*text, file_label(source), pc::host_name_as_cp850(stem), quiet, boxes, &lines);
    }

    // For each record of the .dat, the box text's line it was made from, when a box text beside
    // it made these very records.
    std::vector<std::string> box_source_lines(const pictutor::walked_image_set& set, std::string_view dat_bytes) const {
        std::vector<std::string> out;
        if (!set.dat) return out;
        for (const char* extension : box_text_extensions) {
            const std::string* source = source_of(*set.dat, extension);
            if (!source) continue;
            std::vector<int> lines;
            const auto records = records_of(*source, without_extension(*set.dat), lines);
            if (!records) continue;
            const std::size_t size = pictutor::boxdata_bytes;
            // Index 0 stays empty for record 0, which comes from no line of the text, so lines[i -
            // 1] belongs to record i.
            out.assign(lines.size() + 1, "");
            // Compares record by record: record 2 takes bytes 80 to 119 and needs a .dat of at
            // least 120. A record that was changed afterwards in the .dat keeps an empty entry, so
            // a finding does not point to a line that no longer matches it.
            for (std::size_t i = 1; i <= lines.size(); ++i)
                if ((i + 1) * size <= dat_bytes.size() && dat_bytes.substr(i * size, size) == std::string_view(*records).substr(i * size, size))
                    out[i] = file_label(*source) + ":" + std::to_string(lines[i - 1]);
            // The first extension whose text converts decides, even when few of its records match;
            // the next one is tried when there is no such file or it does not convert.
            return out;
        }
        return out;
    }

    // A box text or a photograph changed after the file made from it: the program reads the
    // old file.
    void check_sources(const pictutor::walked_image_set& set) {
        for (const char* extension : box_text_extensions) {
            const std::string* source = set.dat ? source_of(*set.dat, extension) : nullptr;
            // The cheap test of dates comes first and spares most lessons the conversion.
            if (!source || !newer(*source, *set.dat)) continue;
            std::vector<int> lines;
            const auto records = records_of(*source, without_extension(*set.dat), lines);
            const auto dat_bytes = source_text(*set.dat);
            // The date alone would also catch a text that was merely saved again or copied, so the
            // records it gives are compared with the .dat byte for byte.
            if (records && dat_bytes && *records == *dat_bytes) continue;  // made again, the same
            if (!records && lines.empty()) continue;  // not a box text: the teacher's notes, say
            report_.warning(file_label(*source), 0,
                            "changed after " + host_name_for_terminal(*set.dat) +
                                " was made from it, and the program reads only " + host_name_for_terminal(*set.dat) +
                                ": to bring the change into the lesson, run: pictutor-kit boxes " + file_label(*source));
            // The warning told the teacher to run `boxes`. As that would fail on this text, the
            // conversion is run again with the real report, so that its errors appear at once.
            if (!records) {
                // What `boxes` will say of it.
                if (const auto text = source_text(*source)) {
                    int boxes = 0;
                    box_records_of_text(*text, file_label(*source), pc::host_name_as_cp850(without_extension(*set.dat)),
                                        report_, boxes);
                }
            }
        }
        for (const char* extension : {".png", ".jpg", ".jpeg"}) {
            // Either file gives the stem to look for; the .pal steps in when there is no .pic.
            const std::string* made = set.pic ? &*set.pic : set.pal ? &*set.pal : nullptr;
            const std::string* source = made ? source_of(*made, extension) : nullptr;
            if (!source) continue;
            std::string older;
            // The two files are dated separately, so the message names just those older than the
            // photograph: if the .pal was made again and the .pic was not, the .pic stands alone.
            for (const auto& file : {set.pic, set.pal})
                if (file && newer(*source, *file)) older += (older.empty() ? "" : " and ") + host_name_for_terminal(*file);
            if (older.empty()) continue;
            report_.warning(file_label(*source), 0,
                            "changed after " + older + " " + (older.find(" and ") != std::string::npos ? "were" : "was") +
                                " made from it, and the program reads only those: to bring the change into the lesson, "
                                "run: pictutor-kit import " + file_label(*source) + " " +
                                (folder_ / without_extension(host_name_for_terminal(*made))).lexically_normal().string());
        }
    }

    // Every image set and question box a click reaches, in the order a student going down the
    // first box each time meets them.
    void check_walk(const pictutor::lesson_walk& walk) {
        using kind = pictutor::walk_exit::kind;
        // A stack in place of recursion: a frame holds an image set and the number of its next
        // exit, so going back up resumes where the set was left. If TOP has an image set and then
        // a question box, the set and all below it are checked before the question file.
        struct frame {
            int set;
            std::size_t next_exit;
        };
        // Set 0 is TOP. No box leads to it, so a missing file is reported under its own name.
        check_set_files(walk.image_sets[0], "", "");
        std::vector<frame> path{{0, 0}};
        while (!path.empty()) {
            frame& at = path.back();
            const pictutor::walked_image_set& set = walk.image_sets[static_cast<std::size_t>(at.set)];
            if (at.next_exit >= set.exits.size()) {
                path.pop_back();
                continue;
            }
            // The counter moves on before anything is pushed, so the frame is already right when
            // the walk returns to it, and `at` is not needed after the stack has grown.
            const pictutor::walk_exit& exit = set.exits[at.next_exit++];
            const boxdata& box = set.records[exit.record];
            // An exit stands for a record, and records come from the .dat, so a set with an exit
            // has one here.
            const std::string dat_label = file_label(*set.dat);
            const std::vector<std::string>& sources = source_lines_[*set.dat];
            const std::string box_who = box_label(exit.record, box) +
                                        (exit.record < sources.size() && !sources[exit.record].empty()
                                             ? " (" + sources[exit.record] + ")"
                                             : std::string());
            const std::string child = pictutor::box_stem(box.boxname);
            check_short_name(dat_label, box_who, child, exit.leads_to == kind::questions);
            switch (exit.leads_to) {
                case kind::questions: check_file(child + ".que", dat_label, box_who, check_questions); break;
                // Reported but not pushed, which is what keeps a lesson whose sets lead round in a
                // circle from being walked for ever.
                case kind::back_up:
                    report_.warning(dat_label, 0, box_who + " leads back up to the image set " + in_quotes(child) +
                                                      " above it: going down, the image sets go round in a cycle");
                    break;
                // Another box has led to this set already and its files were checked then.
                case kind::walked: break;
                case kind::image_set:
                    // Equality gives the warning at the step where the limit is passed, and not
                    // again for the sets further down.
                    if (set.depth == remembered_levels)
                        report_.warning(dat_label, 0, box_who + " opens an image set " + std::to_string(set.depth + 1) +
                                                          " levels below TOP: the program remembers " +
                                                          std::to_string(remembered_levels) +
                                                          " to go back through, so going back from there passes over one");
                    // The files come before the push so that `source_lines_` has its entry when
                    // the set's exits are read.
                    check_set_files(walk.image_sets[static_cast<std::size_t>(exit.target)], dat_label, box_who);
                    path.push_back({exit.target, 0});  // `at` and `set` may move from here on
                    break;
            }
        }
    }

    // Two names DOS cuts to one open the same files: the second box shows what the first does.
    void check_short_name(const std::string& dat_label, const std::string& who, const std::string& stem, bool questions) {
        const auto short_name = pc::dos_short_name(stem);
        if (!short_name) return;
        // The cut name finds the boxes that share files and the whole name tells whether they were
        // meant to. Both are in upper case, since DOS does not tell the cases apart.
        const std::string key = pc::dos_upper(*short_name);
        const std::string whole = pc::dos_upper(stem);
        const auto [at, first] = short_names_.try_emplace(key, short_name_user{whole, who, dat_label});
        // Two boxes with the same whole name open the same files on purpose. Photosynthesis and
        // photosynaptic, though, both become PHOTOSYN, and the second is reported against the
        // first. A third is compared with that first one too.
        if (first || at->second.whole == whole) return;
        const short_name_user& other = at->second;
        report_.error(dat_label, 0,
                      who + " and " + other.who + (other.dat_label == dat_label ? "" : " of " + other.dat_label) +
                          " open the same files: DOS cuts both names to " + in_quotes(*short_name) + ", so " +
                          (questions ? "both boxes ask the questions of " + host::cp850_for_message(*short_name) + ".que"
                                     : "both boxes open the image set " + in_quotes(*short_name)) +
                          "; give them names that differ in their first 8 characters");
    }

    // Lesson files in the folder that nothing opens: an image set once, at its first file.
    void report_unreached() {
        // Grouping by stem turns the files of an unused image set into one warning in place of up
        // to four.
        std::map<std::string, std::vector<std::string>> sets;  // by stem, upper case
        for (const auto& [key, name] : regular_) {
            if (reached_.count(name)) continue;
            const std::size_t dot = key.rfind('.');
            if (dot == std::string::npos) continue;
            const std::string extension = key.substr(dot);
            // The keys are in upper case, so one spelling of an extension covers all. Files with
            // other extensions, such as notes and photographs, pass without a word.
            if (extension == ".QUE")
                report_.warning(file_label(name), 0, "no question box opens this file");
            else if (extension == ".PAL" || extension == ".DAT" || extension == ".PIC" || extension == ".HLP")
                sets[key.substr(0, dot)].push_back(name);
        }
        for (auto& [stem, names] : sets) {
            // The files came in order of their keys, which ignore case. Sorting the real names may
            // change that: FROG.PIC goes before frog.dat, and the warning is then placed at
            // FROG.PIC.
            std::sort(names.begin(), names.end());
            std::string list;
            for (const std::string& n : names) list += (list.empty() ? "" : ", ") + host_name_for_terminal(n);
            report_.warning(file_label(names.front()), 0,
                            "no box leads to the image set " + in_quotes(pc::host_name_as_cp850(names.front().substr(
                                                                   0, names.front().rfind('.')))) +
                                " (" + list + ")");
        }
    }

    fs::path folder_;
    // The listing is made from `files_` while the object is being built, so `files_` has to be
    // declared before it.
    pc::content_files files_;
    pc::content_files::listing listing_;
    diagnostics& report_;
    title_font title_font_;
    std::vector<std::pair<std::string, std::string>> regular_;  // DOS key, the name opened
    std::set<std::string> reached_;   // names in the folder the lesson opens
    std::set<std::string> checked_;   // names whose contents were checked
    std::map<std::string, std::string> lower_names_;  // the regular files' names, lower case
    std::map<std::string, std::vector<std::string>> source_lines_;  // by .dat: box_source_lines
    // The order is the order of preference in box_source_lines. The entries must be in lower case,
    // as source_of looks them up among lower-case names.
    static constexpr const char* box_text_extensions[] = {".txt", ".boxes"};
    struct short_name_user {
        std::string whole;      // the box's name, upper case
        std::string who;        // the first box with it
        std::string dat_label;  // and its image set's .dat
    };
    std::map<std::string, short_name_user> short_names_;  // by the name DOS cuts to, upper case
};

}  // namespace

// The findings in `report` are the whole result. The folder is listed when the checker is built,
// so a file added during the run is not noticed.
void check_lesson(const std::filesystem::path& folder, diagnostics& report) {
    lesson_checker(folder, report).run();
}

}  // namespace kit
