// `check`: one fault at a time in a small lesson, each with the report it must give, and clean
// lessons that give none.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "kit/diagnostics.h"
#include "kit/lesson_check.h"
#include "kit_run.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::scratch;

using lesson_files = std::map<std::string, std::string>;

// Every element gets its own CR LF, the last one too, so a text built here ends with a line end
// and an empty list gives an empty string. Rows that need other line ends, a Ctrl-Z or a NUL build
// their strings by hand.
std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// Gives a full-size picture in which every point has colour index 7. Its encoded length must be
// the 32970 bytes that the size reports name, because the short and long picture rows resize or
// extend these bytes.
std::string picture() {
    pictutor::bitmap b{pictutor::picture_width, pictutor::picture_height, {}};
    // The bitmap starts with no indices and is filled only now, so that the count comes from its
    // own width and height and cannot disagree with them.
    b.indices.assign(static_cast<std::size_t>(b.width * b.height), 7);
    return pictutor::encode_bitmap(b);
}

// The order of the fields matters: the tests fill boxes by position, as in {"ASK", 210, 100, 300,
// 150, 0}, which is the name, the left top corner, the right bottom corner and the kind.
struct box {
    std::string name;
    int x1, y1, x2, y2;
    // 1 makes the box lead to the image set whose files carry its name, and 0 makes it open the
    // question file of that name. So 'SUB' with 1 needs SUB.hlp and the rest of its set, while
    // 'ASK' with 0 needs ASK.que.
    int subbox;
};

// Record 0 first, as the kit writes it.
std::string dat(const std::string& stem, const std::vector<box>& boxes) {
    // Record 0 carries the stem and the whole picture area, (0, 0)-(320, 200), so the first box
    // passed in is record 1, the number the reports use for it. With no boxes the result is this
    // one record of 40 bytes, which is why adding "abc" to SUB.dat is reported as 43 bytes with 3
    // left over.
    std::string out = pictutor::encode_boxdata(pictutor::make_boxdata(stem, 0, 0, 320, 200, 0));
    for (const box& b : boxes) out += pictutor::encode_boxdata(pictutor::make_boxdata(b.name, b.x1, b.y1, b.x2, b.y2, b.subbox));
    return out;
}

// Puts the four files of one image set into the map and replaces those already there under the
// same stem, which lets a test give TOP other boxes by calling this again. Question files are not
// part of a set: whoever passes a question box must add its .que file too.
void add_image_set(lesson_files& f, const std::string& stem, const std::vector<box>& boxes) {
    // The palette has 16 entries of two bytes, 32 in all. A file cut to 30 bytes therefore lacks
    // just the last one, entry 15.
    f[stem + ".pal"] = pictutor::encode_palette(pictutor::ega_default_palette);
    f[stem + ".dat"] = dat(stem, boxes);
    f[stem + ".pic"] = picture();
    f[stem + ".hlp"] = crlf({"Help for " + stem});
}

// TOP with a sub-image box SUB and a question box ASK, side by side.
const box sub_box{"SUB", 100, 100, 200, 150, 1};
// Its left edge at 210 is 10 clear of the right edge of SUB at 200, so the two boxes do not
// overlap. Rows that replace only one of them must keep clear of the other, or an overlap report
// joins the expected one.
const box ask_box{"ASK", 210, 100, 300, 150, 0};

// The lesson the fault rows start from. It must give no report by itself, or each expected output
// would need extra lines; CleanLessonsGiveNoReport checks that. The title has three lines, just as
// many as are shown, so one more line is enough to go past the limit.
lesson_files good_lesson() {
    lesson_files f;
    f["intro.txt"] = crlf({"Title", "Second line", "Third line"});
    add_image_set(f, "TOP", {sub_box, ask_box});
    add_image_set(f, "SUB", {});
    // The digit after \Q is the right answer, the lines up to \E are the question and those after
    // it the explanation. Line numbers in the question file reports count from 1 at the \Q line.
    f["ASK.que"] = crlf({"\\Q1", "Which?", "1 this  2 that", "\\E", "This one."});
    return f;
}

// Only adds files and deletes none. A file erased from the map is missing on disk only because the
// tests write into a scratch folder made for that one lesson.
void write_lesson(const scratch& dir, const lesson_files& files) {
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

// The round brackets choose the vector constructor that takes a count and a value. The count must
// not be negative, since the cast to an unsigned type would turn it into a huge number.
std::string repeat(const std::string& line, int times) {
    std::vector<std::string> lines(static_cast<std::size_t>(times), line);
    return crlf(lines);
}

// Every row changes a fresh good lesson, runs the kit on it and compares the whole standard
// output. A second, unexpected report fails the row just as a missing one does, so a change that
// leaves another file without a user must either expect that warning as well or erase the file.
TEST(KitCheck, EachFaultGivesItsReport) {
    struct row {
        const char* name;
        // Works on the map before anything reaches the disk. The rows' lambdas each have a type of
        // their own, and std::function gives them a common one so that they fit in one array.
        std::function<void(lesson_files&)> change;
        // 1 as soon as the report holds an error, 0 when it holds only warnings or nothing. A
        // fault that moves from warning to error needs a change here as well as in the report.
        int status;
        std::string report;  // the whole output
    };
    // The common end of the reports on files that cannot be found or named. It has no line end, so
    // the rows add it themselves.
    const std::string stops = "the program stops with \"cant open file\"";
    const row rows[] = {
        // Files the program opens, found by its name rule.
        {"no intro.txt", [](lesson_files& f) { f.erase("intro.txt"); }, 1, "intro.txt: error: not in the folder: " + stops + "\n"},
        {"no TOP picture", [](lesson_files& f) { f.erase("TOP.pic"); }, 1, "TOP.pic: error: not in the folder: " + stops + "\n"},
        {"no help of a sub-image", [](lesson_files& f) { f.erase("SUB.hlp"); }, 1,
         "TOP.dat: error: box 1 'SUB' needs SUB.hlp, which is not in the folder: " + stops + "\n"},
        {"no question file", [](lesson_files& f) { f.erase("ASK.que"); }, 1,
         "TOP.dat: error: box 2 'ASK' needs ASK.que, which is not in the folder: " + stops + "\n"},
        {"names in another case are found",
         [](lesson_files& f) {
             // The copy has to come before the erase: once the old key is gone, reading it with []
             // would quietly make an empty entry. The map tells names apart by case, so both
             // spellings can stand in it side by side for a moment.
             f["sub.PAL"] = f["SUB.pal"];
             f.erase("SUB.pal");
             f["Intro.TXT"] = f["intro.txt"];
             f.erase("intro.txt");
         },
         0, ""},
        {"two names differing only in case", [](lesson_files& f) { f["top.pal"] = f["TOP.pal"]; }, 0,
         "top.pal: warning: differs only in case from TOP.pal, which is the one the program opens\n"},
        {"a name DOS cut",
         [](lesson_files& f) {
             // The record holds all ten characters of 'QUESTION12', but the file is looked for
             // under the first eight, 'QUESTION'. With the question file moved to that name the
             // lesson still works, so the row expects a warning and status 0.
             f["TOP.dat"] = dat("TOP", {sub_box, {"QUESTION12", 210, 100, 300, 150, 0}});
             f["QUESTION.que"] = f["ASK.que"];
             f.erase("ASK.que");
         },
         0, "TOP.dat: warning: box 2 'QUESTION12' opens files named 'QUESTION.*', as DOS cut it\n"},
        {"a name that is no plain file name", [](lesson_files& f) {
             f["TOP.dat"] = dat("TOP", {sub_box, {"a/b", 210, 100, 300, 150, 0}});
             // No box opens ASK.que any more once box 2 has another name. Left in the folder, it
             // would add the warning that no question box opens it.
             f.erase("ASK.que");
         },
         1, "TOP.dat: error: box 2 'a/b' is not a plain file name: the program opens no file for it, and " + stops + "\n"},
        {"a box without a name", [](lesson_files& f) {
             f["TOP.dat"] = dat("TOP", {sub_box, {"", 210, 100, 300, 150, 0}});
             f.erase("ASK.que");
         }, 1,
         "TOP.dat: error: box 2 has no name: it opens no file, and " + stops + "\n"},
        {"a name with two dots",
         [](lesson_files& f) {
             // The name is only three characters long, so its length is no reason for a cut; the
             // dot alone rules out a short form. The file must then carry the whole name,
             // 'A.B.que'.
             f["TOP.dat"] = dat("TOP", {sub_box, {"A.B", 210, 100, 300, 150, 0}});
             f["A.B.que"] = f["ASK.que"];
             f.erase("ASK.que");
         },
         0, "TOP.dat: warning: box 2 'A.B' has no DOS short form (a dot in it): only its whole name is looked for\n"},

        {"a code page 850 name found under its UTF-8 spelling",
         [](lesson_files& f) {
             // The T ends the hex escape because it is no hex digit, so the name is three bytes:
             // 0x90, T, 0x90.
             f["TOP.dat"] = dat("TOP", {sub_box, {"\x90T\x90", 210, 100, 300, 150, 0}});  // ÉTÉ in code page 850
             // The file differs from the box name in two ways at once, in encoding and in case. No
             // report means that the search gets over both.
             f["\xC3\xA9t\xC3\xA9.que"] = f["ASK.que"];                                    // été in UTF-8
             f.erase("ASK.que");
         },
         0, ""},
        {"a code page 850 name told in UTF-8",
         [](lesson_files& f) {
             // The same box name as in the row before, now without a file. The record holds the
             // byte 0x90, but the report must print the name as UTF-8, where that letter is the
             // two bytes C3 89.
             f["TOP.dat"] = dat("TOP", {sub_box, {"\x90T\x90", 210, 100, 300, 150, 0}});
             f.erase("ASK.que");
         },
         1, "TOP.dat: error: box 2 '\xC3\x89T\xC3\x89' needs \xC3\x89T\xC3\x89.que, which is not in the folder: " + stops + "\n"},

        // Sizes and contents of the image-set files.
        {"short palette", [](lesson_files& f) { f["TOP.pal"].resize(30); }, 1,
         "TOP.pal: error: 30 bytes, a palette has 32: entry 15 keeps its colour of the image set shown before\n"},
        {"long palette", [](lesson_files& f) { f["TOP.pal"] += "xy"; }, 0, "TOP.pal: warning: 34 bytes, a palette has 32: the rest is not read\n"},
        {"palette value past 63, light and dark the same",
         [](lesson_files& f) {
             auto p = pictutor::ega_default_palette;
             // One past the highest colour, 63, and shown as colour 0. Entry 0 of the default
             // palette shows colour 0 too, so this one value brings two reports: the range error,
             // and light and dark looking the same.
             p[3] = 64;
             f["TOP.pal"] = pictutor::encode_palette(p);
         },
         1,
         "TOP.pal: error: entry 3 is 64, outside the EGA's colours 0-63: it shows colour 0\n"
         "TOP.pal: error: the light and the dark colour (entries 3 and 0) both show colour 0: messages and question texts do not show\n"},
        {"accent the same as light",
         [](lesson_files& f) {
             auto p = pictutor::ega_default_palette;
             // Entry 15 of the default palette is 63, so the accent now equals the light colour.
             // The value is within 0-63, which keeps the range error out of the report.
             p[13] = 63;
             f["SUB.pal"] = pictutor::encode_palette(p);
         },
         1,
         "SUB.pal: error: the accent and the light colour (entries 13 and 15) both show colour 63: the help window's "
         "frame, title and buttons do not show\n"},
        {"accent the same as dark",
         [](lesson_files& f) {
             auto p = pictutor::ega_default_palette;
             // Entry 0 of the default palette is 0, so this time the accent falls together with
             // the dark colour and the row expects a different error from the one before.
             p[13] = 0;
             f["SUB.pal"] = pictutor::encode_palette(p);
         },
         1, "SUB.pal: error: the accent and the dark colour (entries 13 and 0) both show colour 0: the answers panel's texts do not show\n"},
        {"short picture", [](lesson_files& f) { f["TOP.pic"].resize(32000); }, 1,
         "TOP.pic: error: 32000 bytes, a picture has 32970: where its data is missing the picture shows colour 0\n"},
        {"long picture", [](lesson_files& f) { f["TOP.pic"] += "x"; }, 0,
         "TOP.pic: warning: 32971 bytes, a picture has 32970: the rest is not read\n"},
        {"picture of a smaller extent",
         [](lesson_files& f) {
             // 100 by 50 points need 5000 indices. The encoder stores extents one less than the
             // size, which is why the report speaks of 99 and 49.
             std::string small = pictutor::encode_bitmap({100, 50, std::vector<std::uint8_t>(5000, 1)});
             // Fills the file up to the length of a full picture. Without this the short picture
             // error would appear too, and the row would no longer test the extent words alone.
             small.resize(pictutor::picture_bytes);
             f["SUB.pic"] = small;
         },
         1,
         "SUB.pic: error: its extent words are 99 and 49, not 320 and 200: it covers only part of the picture area, the "
         "rest keeps the picture shown before\n"},
        {"picture claiming more than it holds",
         [](lesson_files& f) {
             // The first extent word is stored low byte first, so 0x80 and then 0x02 make 0x0280.
             // The second word stays 200 and the file keeps its length, so only the claimed width
             // is wrong.
             f["SUB.pic"][0] = static_cast<char>(0x80);  // 640
             f["SUB.pic"][1] = static_cast<char>(0x02);
         },
         1,
         "SUB.pic: error: its extent words are 640 and 200, not 320 and 200: it claims more than a picture holds, and "
         "the program does not draw it\n"},
        {"box records and a part", [](lesson_files& f) { f["SUB.dat"] += "abc"; }, 0,
         "SUB.dat: warning: 43 bytes, not a whole number of 40-byte box records: the last 3 are not read\n"},

        // Boxes on the picture.
        {"a box with nothing inside", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {{"SUB", 100, 100, 101, 150, 1}, ask_box}); }, 1,
         "TOP.dat: error: box 1 'SUB' (100, 100)-(101, 150) has no point strictly inside its edges: it can never be clicked\n"
         "SUB.dat: warning: no box leads to the image set 'SUB' (SUB.dat, SUB.hlp, SUB.pal, SUB.pic)\n"},
        {"a box the cursor never reaches", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {sub_box, {"ASK", 315, 100, 330, 150, 0}}); }, 1,
         "TOP.dat: error: box 2 'ASK' (315, 100)-(330, 150) lies outside the part of the picture the cursor reaches, "
         "(0, 0)-(315, 195): it can never be clicked\n"
         "ASK.que: warning: no question box opens this file\n"},
        {"a box past the picture", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {sub_box, {"ASK", 210, 100, 330, 150, 0}}); }, 0,
         "TOP.dat: warning: box 2 'ASK' (210, 100)-(330, 150) reaches outside the picture area, (0, 0)-(320, 200)\n"},
        {"a box over the P, I and Q boxes", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {{"SUB", 10, 5, 100, 50, 1}, ask_box}); }, 0,
         "TOP.dat: warning: box 1 'SUB' (10, 5)-(100, 50) lies over the P, I, Q boxes at the top left: clicks there go to the box\n"},
        {"a box over the Q box alone", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {{"SUB", 40, 0, 100, 50, 1}, ask_box}); }, 0,
         "TOP.dat: warning: box 1 'SUB' (40, 0)-(100, 50) lies over the Q box at the top left: clicks there go to the box\n"},
        {"a box just clear of the strip", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {{"SUB", 59, 0, 100, 50, 1}, {"ASK", 0, 19, 50, 60, 0}}); }, 0, ""},
        {"overlapping boxes", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {sub_box, {"ASK", 150, 120, 300, 160, 0}}); }, 0,
         "TOP.dat: warning: box 2 'ASK' overlaps box 1 'SUB': where they overlap the click goes to box 1\n"},
        {"boxes that share an edge", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {sub_box, {"ASK", 200, 100, 300, 150, 0}}); }, 0, ""},
        {"a box inside an earlier one", [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {sub_box, {"ASK", 120, 110, 180, 140, 0}}); }, 1,
         "TOP.dat: error: box 2 'ASK' lies wholly inside box 1 'SUB', which takes every click on it: it can never be clicked\n"
         "ASK.que: warning: no question box opens this file\n"},
        {"ten boxes",
         [](lesson_files& f) {
             std::vector<box> boxes{sub_box, ask_box};
             // Eight more boxes in a row below the first two, each 25 wide with a gap of 5: the
             // first spans 10 to 35, the last 220 to 245, all from 160 down to 190. None overlaps
             // another or reaches the strip at the top left, so the count of ten is the only thing
             // reported. Sharing the name ASK brings no report.
             for (int i = 0; i < 8; ++i) boxes.push_back({"ASK", 10 + 30 * i, 160, 35 + 30 * i, 190, 0});
             f["TOP.dat"] = dat("TOP", boxes);
         },
         0, "TOP.dat: warning: 10 boxes: the program reads the first 9, box 10 is never offered\n"},

        // The image sets' hierarchy.
        {"a cycle", [](lesson_files& f) { f["SUB.dat"] = dat("SUB", {{"top", 10, 30, 100, 100, 1}}); }, 0,
         "SUB.dat: warning: box 1 'top' leads back up to the image set 'top' above it: going down, the image sets go round in a cycle\n"},
        {"an image set no box reaches",
         [](lesson_files& f) {
             // The set gets only two of its four files, and still no missing file is reported,
             // since no box leads to it. The row expects one warning for the set as a whole, given
             // under OLD.pal and listing the files found.
             f["OLD.pic"] = picture();
             f["OLD.pal"] = f["TOP.pal"];
         },
         0, "OLD.pal: warning: no box leads to the image set 'OLD' (OLD.pal, OLD.pic)\n"},
        {"a question file no box opens", [](lesson_files& f) { f["SPARE.que"] = f["ASK.que"]; }, 0,
         "SPARE.que: warning: no question box opens this file\n"},

        // Question files.
        {"no question line", [](lesson_files& f) { f["ASK.que"] = crlf({"Which?", "1 this  2 that"}); }, 1,
         "ASK.que: error: no question line (\\Q and the right answer, 1-5): the dialogue shows no question and waits for an answer\n"},
        {"text before the first question", [](lesson_files& f) { f["ASK.que"] = crlf({"Hello", "\\Q1", "Which?", "\\E", "This."}); }, 1,
         "ASK.que:1: error: the file does not begin with a question line (\\Q and the right answer, 1-5): the dialogue "
         "first waits for an answer to no question, and counts it wrong\n"},
        {"no answer digit", [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q", "Which?", "\\E", "This."}); }, 1,
         "ASK.que:1: error: no right answer 1-5 after \\Q: no answer box is right\n"},
        {"an answer digit past 5",
         [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q2", "Which?", "\\E", "This.", "\\Q7", "And?", "\\E", "That."}); }, 1,
         "ASK.que:5: error: no right answer 1-5 after \\Q: the right answer stays 2, that of the question before\n"},
        {"a question with no explanation before the next",
         [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Which?", "\\Q2", "And?", "\\E", "That."}); }, 1,
         "ASK.que:1: error: a question without an explanation (\\E): after a left click on its verdict the dialogue "
         "passes over the next question (line 3)\n"},
        {"a last question with no explanation", [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Which?"}); }, 0,
         "ASK.que:1: warning: a question without an explanation (\\E): the right button shows none\n"},
        {"a question without text", [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "\\E", "This."}); }, 0,
         "ASK.que:1: warning: a question without text\n"},
        {"an explanation without text", [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Which?", "\\E"}); }, 0,
         "ASK.que:3: warning: an explanation without text: the right button shows an empty text area\n"},
        {"another control line", [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Which?", "\\E", "This.", "\\X"}); }, 0,
         "ASK.que:5: warning: control line '\\X' is neither \\Q nor \\E: where a question would start, the dialogue ends\n"},
        {"a question never asked",
         [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Which?", "\\E", "This.", "\\E", "\\Q2", "And?", "\\E", "That."}); }, 1,
         "ASK.que:5: error: a second explanation (\\E) with no question line (\\Q) since the one at line 3: a \\Q line is "
         "missing, the question meant to be between them shows as part of that explanation, and the dialogue ends there\n"
         "ASK.que:6: error: this question is never asked: the dialogue ends before it\n"},
        {"a question line lost in the middle",
         [](lesson_files& f) {
             f["ASK.que"] = crlf({"\\Q1", "Which?", "1 this  2 that", "\\E", "This one.", "And which?", "1 this  2 that",
                                  "\\E", "That one."});
         },
         1,
         "ASK.que:8: error: a second explanation (\\E) with no question line (\\Q) since the one at line 4: a \\Q line is "
         "missing, the question meant to be between them shows as part of that explanation, and the dialogue ends there\n"},
        {"a space before \\Q",
         [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Which?", "\\E", "This.", " \\Q2", "And?", "\\E", "That."}); }, 1,
         "ASK.que:5: warning: a space before \\Q: the program takes this line for text, not a question line; remove the space\n"
         "ASK.que:7: error: a second explanation (\\E) with no question line (\\Q) since the one at line 3: a \\Q line is "
         "missing, the question meant to be between them shows as part of that explanation, and the dialogue ends there\n"},
        {"a tab before \\E", [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Which?", "\t\\E", "This."}); }, 0,
         "ASK.que:1: warning: a question without an explanation (\\E): the right button shows none\n"
         "ASK.que:3: warning: a space before \\E: the program takes this line for text, not an explanation line; remove the "
         "space\n"},

        // Texts saved by a modern editor, or damaged on the way.
        {"a question file saved as UTF-8",
         [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Quelle r\xC3\xA9ponse?", "1 oui  2 non", "\\E", "\xC3\x87" "a."}); },
         1,
         "ASK.que:2: error: saved as UTF-8, but the program reads code page 850: the student sees 'r\u251C\u00AEponse?' for "
         "'r\xC3\xA9ponse?' (2 lines like this); convert it to code page 850 with: pictutor-kit text ASK.que ASK.que\n"},
        {"a question file with a byte-order mark", [](lesson_files& f) { f["ASK.que"] = "\xEF\xBB\xBF" + f["ASK.que"]; }, 1,
         "ASK.que:1: error: starts with a UTF-8 byte-order mark, which an editor adds: the student sees '\u00B4\u2557\u2510' "
         "before the first line, and the first line is no longer a question line; convert it to code page 850 with: "
         "pictutor-kit text ASK.que ASK.que\n"},
        {"a help file saved as UTF-8", [](lesson_files& f) { f["SUB.hlp"] = crlf({"Caf\xC3\xA9"}); }, 1,
         "SUB.hlp:1: error: saved as UTF-8, but the program reads code page 850: the student sees 'Caf\u251C\u00AE' for "
         "'Caf\xC3\xA9'; convert it to code page 850 with: pictutor-kit text SUB.hlp SUB.hlp\n"},
        {"a title with a byte-order mark", [](lesson_files& f) { f["intro.txt"] = "\xEF\xBB\xBF" + f["intro.txt"]; }, 1,
         "intro.txt:1: error: starts with a UTF-8 byte-order mark, which an editor adds: the student sees "
         "'\u00B4\u2557\u2510' before the first line; convert it to code page 850 with: pictutor-kit text intro.txt "
         "intro.txt\n"},
        {"code page 850 accents are no UTF-8", [](lesson_files& f) { f["SUB.hlp"] = crlf({"Caf\x82 fran\x87" "ais \x85 la"}); }, 0, ""},
        {"a Ctrl-Z in the middle", [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", "Which?", "\\E"}) + "\x1A" + crlf({"This."}); }, 0,
         "ASK.que:3: warning: an explanation without text: the right button shows an empty text area\n"
         "ASK.que:4: warning: a Ctrl-Z (byte 0x1A) ends the text here for the program: the 5 characters after it are never "
         "shown\n"},
        {"a Ctrl-Z at the end", [](lesson_files& f) { f["ASK.que"] += "\x1A"; }, 0, ""},
        {"a capital U with diaeresis, read as a Ctrl-Z", [](lesson_files& f) { f["SUB.hlp"] = crlf({"Help", "\x9A" "ber"}); }, 0,
         "SUB.hlp:2: warning: '\u00DC' (byte 0x9A, which the program reads as a Ctrl-Z) ends the text here for the program: "
         "the 3 characters after it are never shown\n"},
        {"CR CR LF line ends", [](lesson_files& f) { f["ASK.que"] = "\\Q1\r\r\nWhich?\r\r\n\\E\r\r\nThis.\r\r\n"; }, 0,
         "ASK.que:1: warning: this line ends with CR CR LF (and 3 more lines after it): the program reads an empty line "
         "after each; save the file again with CR LF line ends\n"},

        // Names DOS cuts to one.
        {"two question boxes DOS cuts to one file",
         [](lesson_files& f) {
             // Both names are ten characters long and share the first eight, 'BUTTERFL'. The boxes
             // stand side by side, 210 to 250 and 260 to 300, so no overlap is reported. Three
             // reports are due: a cut warning for each name, and the error that both open one
             // file, given at the later box.
             f["TOP.dat"] = dat("TOP", {sub_box, {"BUTTERFLY1", 210, 100, 250, 150, 0}, {"BUTTERFLY2", 260, 100, 300, 150, 0}});
             f["BUTTERFL.que"] = f["ASK.que"];
             f.erase("ASK.que");
         },
         1,
         "TOP.dat: warning: box 2 'BUTTERFLY1' opens files named 'BUTTERFL.*', as DOS cut it\n"
         "TOP.dat: warning: box 3 'BUTTERFLY2' opens files named 'BUTTERFL.*', as DOS cut it\n"
         "TOP.dat: error: box 3 'BUTTERFLY2' and box 2 'BUTTERFLY1' open the same files: DOS cuts both names to "
         "'BUTTERFL', so both boxes ask the questions of BUTTERFL.que; give them names that differ in their first 8 "
         "characters\n"},
        {"two sub-image boxes in two image sets DOS cuts to one",
         [](lesson_files& f) {
             f["TOP.dat"] = dat("TOP", {sub_box, ask_box, {"GARDENBED1", 10, 30, 90, 90, 1}});
             f["SUB.dat"] = dat("SUB", {{"GARDENBED2", 10, 30, 100, 100, 1}});
             // One set under the cut name serves both boxes, so no file is missing. What is left
             // to report is that two names from different .dat files come to the same stem.
             add_image_set(f, "GARDENBE", {});
         },
         1,
         "TOP.dat: warning: box 3 'GARDENBED1' opens files named 'GARDENBE.*', as DOS cut it\n"
         "SUB.dat: warning: box 1 'GARDENBED2' opens files named 'GARDENBE.*', as DOS cut it\n"
         "TOP.dat: error: box 3 'GARDENBED1' and box 1 'GARDENBED2' of SUB.dat open the same files: DOS cuts both names "
         "to 'GARDENBE', so both boxes open the image set 'GARDENBE'; give them names that differ in their first 8 "
         "characters\n"},
        {"one name in two cases is one box's files", [](lesson_files& f) {
             f["TOP.dat"] = dat("TOP", {sub_box, ask_box});
             // 'ask' and 'ASK' differ only in case and are short enough to stay uncut. They count
             // as one name used twice, so the clash reported for the cut names above must not
             // appear here.
             f["SUB.dat"] = dat("SUB", {{"ask", 10, 30, 100, 100, 0}});
         }, 0, ""},
        {"a question line cut", [](lesson_files& f) { f["ASK.que"] = crlf({"\\Q1", std::string(80, 'w'), "\\E", "This."}); }, 0,
         "ASK.que:2: warning: line of 80 characters: the dialogue keeps the first 72\n"},
        {"eight question lines fit", [](lesson_files& f) { f["ASK.que"] = "\\Q1\r\n" + repeat("text", 8) + "\\E\r\nThis.\r\n"; }, 0, ""},
        {"nine question lines", [](lesson_files& f) { f["ASK.que"] = "\\Q1\r\n" + repeat("text", 9) + "\\E\r\nThis.\r\n"; }, 0,
         "ASK.que:10: warning: the question runs past the text area: 8 lines fit above the message line, this one and "
         "those after it are covered or below the screen\n"},
        {"nine explanation lines fit", [](lesson_files& f) { f["ASK.que"] = "\\Q1\r\nWhich?\r\n\\E\r\n" + repeat("text", 9); }, 0, ""},
        {"ten explanation lines", [](lesson_files& f) { f["ASK.que"] = "\\Q1\r\nWhich?\r\n\\E\r\n" + repeat("text", 10); }, 0,
         "ASK.que:13: warning: the explanation runs past the text area: 9 lines fit above its prompt, this one and those "
         "after it are covered or below the screen\n"},

        // Help files.
        {"a help line of 38 fits", [](lesson_files& f) { f["TOP.hlp"] = crlf({std::string(38, 'h')}); }, 0, ""},
        {"a help line past the frame", [](lesson_files& f) { f["TOP.hlp"] = crlf({"Help", std::string(39, 'h')}); }, 0,
         "TOP.hlp:2: warning: line of 39 characters runs past the help window's frame: 38 characters fit\n"},
        {"a help line cut", [](lesson_files& f) { f["TOP.hlp"] = crlf({std::string(60, 'h')}); }, 0,
         "TOP.hlp:1: warning: line of 60 characters: the viewer keeps the first 49, and they run past the help window's "
         "frame: 38 characters fit\n"},
        {"300 help lines", [](lesson_files& f) { f["TOP.hlp"] = repeat("help", 300); }, 0, ""},
        {"301 help lines", [](lesson_files& f) { f["TOP.hlp"] = repeat("help", 301); }, 0,
         "TOP.hlp:301: warning: the viewer reads 300 lines: this line is never shown\n"},
        {"an empty help file", [](lesson_files& f) { f["SUB.hlp"] = ""; }, 0, "SUB.hlp: warning: empty: the help window shows no text\n"},
        {"a NUL in a help line", [](lesson_files& f) { f["SUB.hlp"] = std::string("ab\0cd\r\n", 7); }, 0,
         "SUB.hlp:1: warning: a NUL byte in this line: the text after it is not shown\n"},

        // The title.
        {"a fourth title line", [](lesson_files& f) { f["intro.txt"] = crlf({"Title", "Two", "Three", "Four", "Five"}); }, 0,
         "intro.txt:4: warning: the title shows the first 3 lines: this line and those after it are never shown\n"},
        {"a title line past the box", [](lesson_files& f) { f["intro.txt"] = crlf({"Title", std::string(37, 't')}); }, 0,
         "intro.txt:2: warning: line of 37 characters runs past the title box: 36 characters fit\n"},
        {"a title line cut", [](lesson_files& f) { f["intro.txt"] = crlf({"Title", "Two", std::string(55, 't')}); }, 0,
         "intro.txt:3: warning: line of 55 characters: the title keeps the first 49, and they run past the title box: 36 "
         "characters fit\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new scratch folder for each turn of the loop, so files of one row cannot stay behind
        // and hide the missing file of the next.
        scratch dir("check");
        lesson_files files = good_lesson();
        r.change(files);
        write_lesson(dir, files);
        // No folder is given, so the kit checks the one it runs in, the scratch folder. The
        // reports therefore carry bare file names with no folder before them.
        const auto result = dir.kit({"check"});
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.report);
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a test for a prefix. The rest of the line depends on the counts and is checked in
        // TheLastLineSaysWhatWasFound.
        EXPECT_EQ(result.err.rfind("Checked the lesson in this folder: ", 0), 0u) << result.err;
    }
}

// Checks how a source file lying beside the lesson is weighed against the files made from it. For
// a box text the time and the boxes both count: a newer text with the same boxes is silent. For a
// photograph the time alone decides, as its contents here are just the words "not read".
TEST(KitCheck, ABoxTextOrPhotographChangedAfterItsFileWasMadeIsReported) {
    struct row {
        const char* name;
        std::string source;  // its name
        std::string text;    // its contents
        // Chooses the side of TOP.dat's time on which the source falls, 60 seconds after it or 60
        // before.
        bool newer;          // than the files made from it
        std::function<void(lesson_files&)> change;
        int status;
        std::string report;
    };
    const std::string same = "SUB 100 100 200 150 sub\n# the questions\nASK 210 100 300 150 question\n";
    // For rows whose lesson stays as it is. An empty std::function would throw when called, so
    // they need a function that does nothing.
    const auto nothing = [](lesson_files&) {};
    // The ending of the source matters too. A TOP.txt that does not read as boxes is taken for
    // notes and gives no report, while a misspelt kind in TOP.boxes is an error. A line of the box
    // text is named only when its boxes match those in the .dat file.
    const row rows[] = {
        {"the box text TOP.dat was made from, touched since", "TOP.txt", same, true, nothing, 0, ""},
        {"a box text changed after TOP.dat was made", "TOP.txt", "SUB 100 100 200 160 sub\nASK 210 100 300 150 question\n",
         true, nothing, 0,
         "TOP.txt: warning: changed after TOP.dat was made from it, and the program reads only TOP.dat: to bring the change "
         "into the lesson, run: pictutor-kit boxes TOP.txt\n"},
        {"a box text older than TOP.dat", "top.TXT", "SUB 1 1 50 50 sub\n", false, nothing, 0, ""},
        {"the teacher's notes, no box text at all", "TOP.txt", "Notes for the lesson\nAsk about the keyboard\n", true, nothing,
         0, ""},
        {"build's box text, changed and misspelt", "TOP.boxes", "SUB 100 100 200 150 sub\nASK 210 100 300 150 questoin\n", true,
         nothing, 1,
         "TOP.boxes: warning: changed after TOP.dat was made from it, and the program reads only TOP.dat: to bring the "
         "change into the lesson, run: pictutor-kit boxes TOP.boxes\n"
         "TOP.boxes:2: error: 'questoin' is not a box kind: did you mean 'question'?\n"},
        {"a photograph changed after the picture was imported", "SUB.jpg", "not read", true, nothing, 0,
         "SUB.jpg: warning: changed after SUB.pic and SUB.pal were made from it, and the program reads only those: to bring "
         "the change into the lesson, run: pictutor-kit import SUB.jpg SUB\n"},
        {"a photograph older than its picture", "SUB.png", "not read", false, nothing, 0, ""},
        {"a box error names its box text's line", "TOP.txt", "SUB 100 100 200 150 sub\n# the questions\nASK 120 110 180 140 question\n",
         false,
         [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {sub_box, {"ASK", 120, 110, 180, 140, 0}}); }, 1,
         "TOP.dat: error: box 2 'ASK' (TOP.txt:3) lies wholly inside box 1 'SUB', which takes every click on it: it can "
         "never be clicked\n"
         "ASK.que: warning: no question box opens this file\n"},
        {"a box text that no longer matches names no line", "TOP.txt", "SUB 100 100 200 150 sub\nASK 220 100 300 150 question\n",
         false, [](lesson_files& f) { f["TOP.dat"] = dat("TOP", {sub_box, {"ASK", 120, 110, 180, 140, 0}}); }, 1,
         "TOP.dat: error: box 2 'ASK' lies wholly inside box 1 'SUB', which takes every click on it: it can never be clicked\n"
         "ASK.que: warning: no question box opens this file\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("check-source");
        lesson_files files = good_lesson();
        r.change(files);
        write_lesson(dir, files);
        dir.write(r.source, r.text);
        // Read after all files are written, so that it is the final time of TOP.dat. SUB.pic and
        // SUB.pal are written in the same go, so this time serves for the photograph rows as well.
        const auto made = fs::last_write_time(dir.path() / "TOP.dat");
        // The time is set by hand because files written one right after the other can get equal or
        // nearly equal times. A minute is far more than the time it takes to write the lesson, so
        // the order is certain.
        const auto source_time = made + std::chrono::seconds(r.newer ? 60 : -60);
        fs::last_write_time(dir.path() / r.source, source_time);
        const auto result = dir.kit({"check"});
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.report);
        EXPECT_EQ(result.err.rfind("Checked the lesson in this folder: ", 0), 0u) << result.err;
    }
}

TEST(KitCheck, TheTitlesFirstLineIsMeasuredInItsFont) {
    scratch dir("check-title");
    lesson_files files = good_lesson();
    // At 8 pixels a character this is 24 x 8 = 192, well within the 291 that fit, so a check that
    // only counted characters would stay silent. The later title lines may have 36 characters, 36
    // x 8 = 288.
    files["intro.txt"] = crlf({"Twenty-four characters!!"});  // fits in the 8 x 8 font, not in the title font
    write_lesson(dir, files);
    const auto result = dir.kit({"check"});
    EXPECT_EQ(result.status, 0);
    // The width in pixels is left open as a run of digits, so the test does not depend on the
    // exact widths of the title font's letters. regex_match must cover the whole output, so a
    // second report would still fail the test.
    EXPECT_TRUE(std::regex_match(result.out, std::regex("intro\\.txt:1: warning: line of 24 characters runs past the title box: "
                                                        "it is ([0-9]+) pixels wide in the title font, 291 fit\n")))
        << result.out;
}

// Builds a chain of image sets, TOP to L1 to L2 and on to L16, and expects one report, at the box
// that first goes deeper than the 14 levels remembered. That box is in L14.dat and opens L15. The
// step on to L16 is deeper still but gets no report of its own.
TEST(KitCheck, TheImageSetFifteenLevelsDownIsReported) {
    scratch dir("check-deep");
    lesson_files files = good_lesson();
    std::string above = "TOP";
    for (int level = 1; level <= 16; ++level) {
        const std::string stem = "L" + std::to_string(level);
        // Writes the set above together with its single box, which leads to the next stem. The
        // first turn replaces the good lesson's TOP, so its boxes SUB and ASK are gone.
        add_image_set(files, above, {{stem, 10, 30, 100, 100, 1}});
        above = stem;
    }
    // After the loop this is L16, which has been named by a box but has no files yet. Without this
    // call its files would be reported as missing. An empty list of boxes ends the chain.
    add_image_set(files, above, {});
    // No box leads to these files since TOP was replaced, and each group left over would bring a
    // warning of its own.
    for (const char* name : {"SUB.pal", "SUB.dat", "SUB.pic", "SUB.hlp", "ASK.que"}) files.erase(name);
    write_lesson(dir, files);
    const auto result = dir.kit({"check"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "L14.dat: warning: box 1 'L15' opens an image set 15 levels below TOP: the program remembers 14 to go back "
              "through, so going back from there passes over one\n");
}

// A link in the lesson folder that leads out of it must be refused even though the file behind it
// exists and can be read. The check reports it as an error, with the same effect on the program as
// a missing file.
TEST(KitCheck, FilesAreOpenedOnlyInsideTheFolder) {
    scratch dir("check-link");
    lesson_files files = good_lesson();
    // Keeps the name free for the link, since create_symlink fails when something already stands
    // there.
    files.erase("TOP.hlp");
    write_lesson(dir, files);
    // The target has to exist. Otherwise the link would lead nowhere, and the test could not tell
    // a refusal to leave the folder from a plain missing file.
    dir.write("../pictutor-check-outside.hlp", "Help\r\n");
    // A relative link target is resolved from the folder holding the link, not from the current
    // folder, so '..' here is the parent of the scratch folder, where the file was just written.
    fs::create_symlink("../pictutor-check-outside.hlp", dir.path() / "TOP.hlp");
    const auto result = dir.kit({"check"});
    // This file lies beside the scratch folder, not in it, so the test removes it itself. It does
    // so before the expectations, as soon as the kit has run.
    fs::remove(dir.path() / "../pictutor-check-outside.hlp");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "TOP.hlp: error: cannot be opened (Leads outside the lesson folder): the program stops with \"cant open file\"\n");
}

TEST(KitCheck, FoldersAreNamedAsGivenAndQuietPrintsNothing) {
    scratch dir("check-args");
    fs::create_directory(dir.path() / "lesson");
    lesson_files files = good_lesson();
    files.erase("TOP.pic");
    // write_lesson puts files straight into the scratch folder, so the subfolder is filled here by
    // hand with the folder's name put before each file.
    for (const auto& [name, bytes] : files) dir.write("lesson/" + name, bytes);

    const auto named = dir.kit({"check", "lesson"});
    EXPECT_EQ(named.status, 1);
    // The folder is printed as it was typed, before the file name, so the path can be used from
    // where the kit was started.
    EXPECT_EQ(named.out, "lesson/TOP.pic: error: not in the folder: the program stops with \"cant open file\"\n");
    EXPECT_EQ(named.err, "Checked lesson: 1 error (the student would meet them).\n");

    const auto quiet = dir.kit({"check", "--quiet", "lesson"});
    // Quiet silences the output but not the result: the exit status is then the only sign of the
    // error.
    EXPECT_EQ(quiet.status, 1);
    // The two streams are joined, so one comparison shows that both are empty.
    EXPECT_EQ(quiet.out + quiet.err, "");

    const auto missing = dir.kit({"check", "nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "nowhere: error: not a folder\n");
}

// The teacher is told at the end what check found, on standard error so that the reports
// alone stay on standard output.
TEST(KitCheck, TheLastLineSaysWhatWasFound) {
    struct row {
        const char* name;
        std::function<void(lesson_files&)> change;
        // Only the part after the fixed beginning of the line. The rows cover singular and plural,
        // and the words in brackets are expected only where there is an error.
        std::string verdict;
    };
    const auto long_title = [](lesson_files& f) { f["intro.txt"] = crlf({"Title", std::string(37, 't'), std::string(38, 't')}); };
    const row rows[] = {
        {"clean", [](lesson_files&) {}, "no problems found."},
        {"one warning", [](lesson_files& f) { f["intro.txt"] = crlf({"Title", std::string(37, 't')}); }, "1 warning."},
        {"two warnings", long_title, "2 warnings."},
        {"an error and two warnings",
         [&](lesson_files& f) {
             long_title(f);
             f.erase("SUB.pic");
         },
         "1 error and 2 warnings (the student would meet them)."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("check-verdict");
        lesson_files files = good_lesson();
        r.change(files);
        write_lesson(dir, files);
        const auto result = dir.kit({"check"});
        // Compares the whole of standard error, so no other message may appear there. On a failure
        // the reports are printed as well, to show what was counted.
        EXPECT_EQ(result.err, "Checked the lesson in this folder: " + r.verdict + "\n") << result.out;
    }
}

TEST(KitCheck, CleanLessonsGiveNoReport) {
    for (const char* lesson : {PICTUTOR_SAMPLE_LESSON, PICTUTOR_TEST_LESSON}) {
        SCOPED_TRACE(lesson);
        // The temporary scratch folder lasts until the end of this statement, long enough for the
        // kit to run in it. A relative path would be looked up from there, so the lesson's path
        // must not depend on the current folder.
        const auto sample = scratch("check-sample").kit({"check", lesson});
        EXPECT_EQ(sample.status, 0);
        EXPECT_EQ(sample.out, "");
        EXPECT_EQ(sample.err, "Checked " + std::string(lesson) + ": no problems found.\n");
    }

    // The ground under the fault tables: since the unchanged lesson is silent here, a report in a
    // row comes from that row's change.
    scratch dir("check-good");
    write_lesson(dir, good_lesson());
    const auto good = dir.kit({"check"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(good.err, "Checked the lesson in this folder: no problems found.\n");

    // The same check in the kit's own process, as the benchmark runs it.
    std::ostringstream out;
    // The reports go into the string stream, which is declared first so that it outlives the
    // object writing to it.
    kit::diagnostics report(out);
    kit::check_lesson(dir.path(), report);
    // Adds errors and warnings, so either kind fails the test, and the collected text then tells
    // which reports were given.
    EXPECT_EQ(report.errors() + report.warnings(), 0) << out.str();
}

}  // namespace
