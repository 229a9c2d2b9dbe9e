// Writes the starting corpus of the fuzz targets: small lesson files of every kind, made with the
// lesson formats and the stand-in PC's graphics library, and input tapes that walk the dialogues.
//   build-fuzz/tests/fuzz/make_fuzz_corpus tests/fuzz/corpus
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "content/lesson_format.h"
#include "pc/console.h"
#include "pc/display.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "pc/packed_fonts.h"
#include "pc/runtime.h"

namespace {

namespace fs = std::filesystem;

// The corpus root from the command line. main sets it before the first call of seed(), which puts
// its files in one subfolder for each target.
fs::path out_folder;

// Writes one corpus file as exactly the bytes given. Binary mode matters because seeds hold NULs,
// lone CRs and Ctrl-Z, and truncation lets a second run replace a seed of the same name; a seed
// since renamed stays behind under its old name.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = out_folder / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one test covers a folder that
    // cannot be written to as well as a failed write.
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// A tape of steps followed by the file, as the dialogue targets split their input.
std::string taped(const std::vector<std::uint8_t>& steps, const std::string& file) {
    // The first byte counts the steps, so a tape holds at most 255 of them. taped({pgdn, enter},
    // "A") gives the bytes 2, 1, 0 and 'A'; with no steps the file follows a single zero byte.
    std::string out(1, static_cast<char>(steps.size()));
    for (const std::uint8_t s : steps) out.push_back(static_cast<char>(s));
    return out + file;
}

// Tape steps of the question and help targets.
constexpr std::uint8_t enter = 0;
// The low three bits of a step tell its kind. Keys leave the upper five bits zero; a click uses
// kind 6 or 7 and keeps its column in them.
constexpr std::uint8_t pgdn = 1;
constexpr std::uint8_t left_key = 4;
constexpr std::uint8_t right_key = 5;
// A click at column 320 + 10 k.
constexpr std::uint8_t left_click(int column) { return static_cast<std::uint8_t>(((column - 320) / 10) << 3 | 6); }
// Five bits hold k, so columns run from 320 to 630 in steps of 10. Column 380 gives k = 6, so the
// left click is 6 * 8 + 6 = 54 and the right click 55. Column 640 would give 32 * 8 = 256, which
// the cast drops, leaving a click at 320.
constexpr std::uint8_t right_click(int column) { return static_cast<std::uint8_t>(((column - 320) / 10) << 3 | 7); }

// The ending follows the last line as well. A seed that must stop in the middle of a line is
// therefore written as a plain string instead.
std::string lines(const std::vector<std::string>& text, const char* end = "\r\n") {
    std::string out;
    for (const std::string& l : text) out += l + end;
    return out;
}

// One encoded record. Records joined with + make a box file, the first of them being record 0.
std::string box(const std::string& name, int x1, int y1, int x2, int y2, int subbox) {
    return pictutor::encode_boxdata(pictutor::make_boxdata(name, x1, y1, x2, y2, subbox));
}

void palettes() {
    using pictutor::encode_palette;
    // The sixteen default colours of the EGA: entry 6 is 20 (brown) and the bright half is 56 to
    // 63.
    seed("palette", "ega", encode_palette({0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}));
    seed("palette", "dim", encode_palette({8, 1, 2, 3, 4, 5, 42, 7, 9, 10, 11, 12, 13, 14, 15, 1}));
    seed("palette", "all-63", encode_palette({63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}));
    // Holds -1 and 64, the nearest values outside the colour range 0 to 63, and both ends of a
    // signed 16-bit number. Four bytes follow the last entry, so the file is also too long.
    seed("palette", "out-of-range",
         encode_palette({-1, 64, 32767, -32768, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0}) + "tail");
    // Nine bytes cannot hold sixteen entries, so the file ends partway through the palette.
    seed("palette", "short", encode_palette({0, 7, 56, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).substr(0, 9));
}

void box_files() {
    // Covers the whole 640 by 350 screen. Each box file below starts with it, since the first
    // record has a place of its own.
    const std::string record0 = box("record0", 0, 0, 639, 349, 0);
    seed("boxes", "two-boxes", record0 + box("TOP", 30, 30, 150, 120, 1) + box("Q1", 160, 30, 300, 120, 0));
    seed("boxes", "one-record", record0);
    // Twenty bytes are less than a record: the 15-byte name and four 16-bit edges alone take 23.
    // The file thus ends in a broken third record.
    seed("boxes", "partial", record0 + box("Q1", 10, 10, 50, 50, 0) + std::string(20, 'x'));
    std::string many = record0;
    // Boxes 15 wide, 20 apart: B0 spans 0 to 15 and B10 200 to 215. i % 3 also yields a subbox of
    // 2, which is neither the 0 nor the 1 used elsewhere.
    for (int i = 0; i < 11; ++i) many += box("B" + std::to_string(i), 20 * i, 25, 20 * i + 15, 40, i % 3);
    seed("boxes", "eleven", many);
    // The edges sit at the 16-bit limits with top and bottom swapped. The width, 65535, does not
    // fit a signed 16-bit number, and the height is negative.
    std::string odd = box("x", -32768, 32767, 32767, -32768, 1);
    odd.replace(0, 15, "NOTERMINATED123");  // a name that fills its field, without a NUL
    // The last box has a name that would lead out of the folder, and edges beyond 639 and 349.
    seed("boxes", "odd", record0 + odd + box("../top", 5, 5, 700, 400, 1));
}

// Pictures drawn with the graphics library and stored with getimage, as a lesson's are.
void pictures(const pc::machine_fonts& fonts) {
    // The screen is drawn once, and the seeds below are copied from it, apart from the last, which
    // is typed in by hand.
    pc::display screen;
    pc::runtime rt;
    pc::console con(screen, fonts.font8x14);
    pc::graphics gfx(screen, con, rt, fonts.font8x8, fonts.triplex);
    int driver = pc::ega_driver;
    int mode = pc::ega_hi_mode;
    gfx.initgraph(&driver, &mode, "");
    // Sixteen bars of 20 columns, one for each colour, fill columns 0 to 319; the last starts at
    // 300. Every colour number thus occurs in the stored picture.
    for (int i = 0; i < 16; ++i) {
        gfx.setfillstyle(1, i);
        gfx.bar(20 * i, 0, 20 * i + 19, 200);
    }
    gfx.setcolor(15);
    gfx.rectangle(10, 10, 310, 190);
    gfx.outtextxy(40, 90, "fuzz");

    // getimage writes into memory the caller provides, so the string must first have the size
    // imagesize reports for the same corners. Corners are inclusive: (320, 200) stores 321 by 201
    // points.
    auto stored = [&](int right, int bottom) {
        std::string bytes(gfx.imagesize(0, 0, right, bottom), '\0');
        gfx.getimage(0, 0, right, bottom, bytes.data());
        return bytes;
    };
    seed("picture", "whole", stored(320, 200));
    seed("picture", "small", stored(12, 5));
    // Just the two 16-bit sizes that getimage puts before the points, with no points after them.
    seed("picture", "header-only", stored(320, 200).substr(0, 4));
    // The sizes still promise 201 rows, but the data stops after 700 bytes.
    seed("picture", "truncated", stored(320, 200).substr(0, 700));
    // 0x40 0x01 is 320 with its low byte first, and 0xC8 the low byte of 200, so the file ends
    // halfway through the second size.
    seed("picture", "three-bytes", "\x40\x01\xC8");
}

void question_files() {
    // The digit after \Q is the right answer: 2 is the monitor. Lines up to \E are the question
    // and those after it the explanation, until the next \Q.
    const std::string two = lines({"\\Q2", "Which part shows the pictures?", "1 keyboard  2 monitor  3 mouse", "\\E",
                                   "The monitor shows them.", "\\Q1", "Which part takes typing?", "\\E",
                                   "The keyboard."});
    seed("questions", "answered", taped({left_click(380), right_click(380), left_click(380), left_click(340),
                                         left_click(340)},
                                        two));
    seed("questions", "pgdn-and-enter", taped({pgdn, pgdn, enter, enter, enter}, two));
    seed("questions", "next", taped({left_click(580)}, two));
    seed("questions", "prev", taped({left_click(530)}, two));
    seed("questions", "quit", taped({right_key, left_click(620)}, two));
    // Text comes before the first \Q, \X is a marker the other seeds do not use, and the last
    // question has no \E. Lines end in LF alone.
    seed("questions", "no-question-line",
         taped({left_click(420), left_click(420)}, lines({"text first", "\\X", "\\Q9", "answer?"}, "\n")));
    // Mixes bare CR with CR LF, has a line of 90 characters, wider than an 80-column screen, and
    // puts a second question behind Ctrl-Z, which ends a text file under DOS.
    seed("questions", "long-and-ctrl-z",
         taped({left_click(460), right_click(460), left_click(460)},
               "\\Q4\r" + std::string(90, 'L') + "\r\n\\E\rwhy\r\x1A\\Q1\r\n"));
}

void help_files() {
    std::vector<std::string> text;
    for (int n = 0; n < 45; ++n) text.push_back("line " + std::to_string(n) + " of the help");
    seed("help", "pages", taped({left_click(420), left_click(420), left_click(340), pgdn, enter, left_click(380)},
                                lines(text)));
    seed("help", "twenty-one",
         taped({pgdn, pgdn, left_key, left_key, left_key, left_key, left_key, left_key, enter},
               lines(std::vector<std::string>(text.begin(), text.begin() + 21), "\n")));
    // No file bytes at all: the whole input is 2, 22 and 86, the count and the two clicks.
    seed("help", "empty", taped({left_click(340), left_click(420)}, ""));
    // Bare CR, LF and CR LF in one text, an empty line, and 70 characters without a space where
    // wrapping could break them. The last line lies behind Ctrl-Z.
    seed("help", "odd-lines", taped({}, "first\rsecond\n\nfourth\r\n" + std::string(70, 'W') + "\x1A" + "after\r\n"));
}

void intro_files() {
    const std::string three = lines({"Fuzz lesson", "second line", "third line"});
    // In the intro tapes the steps are typed characters, not the step codes of the question and
    // help tapes.
    seed("intro", "sign-in", taped({'A', 'n', 'n', '\r', 'L', 'e', 'e', '\r', 'y'}, three));
    // Enter with nothing typed, a name of one space, a backspace on an empty field, and a byte
    // above 127 where a plain letter is expected.
    seed("intro", "empty-answers",
         taped({'\r', '\r', ' ', '\r', '\b', 'x', '\r', 0xF8, 'Y'}, lines({"One line only"}, "\n")));
    // Twenty letters and an Enter, so the tape's count byte is 21. The text with it has a
    // 60-character title and seven lines in all.
    std::vector<std::uint8_t> long_name(20, 'N');
    long_name.push_back('\r');
    seed("intro", "long-name", taped(long_name, lines({std::string(60, 'T'), "a", "b", "c", "d", "e", "f"})));
    seed("intro", "empty", taped({}, ""));
}

void scripts() {
    // A script in correct form that uses keys, mouse, screen text, a pixel, a snapshot and the
    // exit status, so mutations start from valid commands.
    seed("script", "session",
         "# a short session\nwait\nexpect-at 18 10 \"What is Your first name : \"\ntype Ann\nkey Enter\n"
         "type Lee\nkey Enter\nkey y\nwait 500\nclick left 150 175\nexpect-pixel 10 345 0\n"
         "press right 380 170\nrelease right 380 170\nmove 10 10\nsnapshot out.png\n"
         "expect \"Would you\"\nexpect-exit 0\n");
    seed("script", "crlf", "key Enter PgDn Up Down\r\ntype \"quoted \\\"text\\\"\"\r\n  # comment\r\n\r\n");
    seed("script", "bad-line", "wait\nclick middle 1\n");
    // Numbers near or past what a command may accept, such as a mouse position off the screen on
    // both axes.
    seed("script", "bounds", "wait 3600001\nmove -5 99999\nexpect-at 0 26 x\n");
}

// Texts an author writes in UTF-8, for `text`; the first byte chooses the reader whose line
// limit applies (0 questions, 1 help, 2 intro, 3 plain). Lines longer than any reader's buffer,
// and one longer than a 16-bit count, reach the paths that cut them.
void utf8_texts() {
    const std::string question = lines({"\\Q2", "Qu'est-ce que la r\xC3\xA9ponse \xC2\xAB juste \xC2\xBB ?",
                                        "1 \xC3\xA9t\xC3\xA9  2 hiver", "\\E", "L'\xC3\xA9t\xC3\xA9 est chaud."});
    // The selector 0 has to be built with a length. Given as the literal "\0" it would be an empty
    // C string, and the first byte of the text would choose the reader.
    seed("text_to_cp850", "question", std::string(1, '\0') + question);
    seed("text_to_cp850", "help-lf", "\x01" + lines({"Help in UTF-8: \xC2\xBD \xE2\x96\x91 \xC3\x9F", "", "end"}, "\n"));
    // A byte order mark comes right after the selector. The lines end in bare CR, two of them in a
    // row make an empty line, and the last line has no ending.
    seed("text_to_cp850", "intro-bom", std::string("\x02\xEF\xBB\xBF") + "Le\xC3\xA7on\rsecond\r\rthird");
    seed("text_to_cp850", "plain-long", "\x03" + std::string(200, 'p') + "\n" + std::string(80, 'q'));
    // 40000 is past 32767, the most a signed 16-bit length can hold. The 70000 of the next seed is
    // past 65535 too and would wrap to 4464.
    seed("text_to_cp850", "long-question-line", std::string(1, '\0') + std::string(40000, 'L') + "\r\n\\E\r\n");
    seed("text_to_cp850", "long-help-line", "\x01" + std::string(70000, 'H'));
    // Not code page 850: a character it lacks, a lone continuation byte, a cut sequence, a
    // surrogate and a code point past U+10FFFF written out, control characters and Ctrl-Z.
    seed("text_to_cp850", "refused",
         std::string(1, '\0') + "\\Q1\r\n\xE2\x82\xAC euro\r\n\x80 lone\r\ncut \xC3\r\n\xED\xA0\x80 surrogate\r\n\xF4\x90\x80\x80 "
         "beyond\r\n\x01\x1A\x7F\xC2\x9B\r\n");
    // Here the number of lines is large, not their length.
    std::string many;
    for (int n = 0; n < 320; ++n) many += "help line " + std::to_string(n) + "\n";
    seed("text_to_cp850", "many-help-lines", "\x01" + many);
    // `text` reads in pieces of 64 KiB: a character and a CR LF cut between two of them.
    seed("text_to_cp850", "cut-between-pieces",
         "\x01" + std::string(65535, 'a') + "\xC3\xA9" + std::string(65533, 'b') + "\r\n" + "\xE2\x80\x9Cquoted\xE2\x80\x9D\r\n");
}

// A lesson's texts in code page 850, for `text --to-utf8`.
void cp850_texts() {
    // There is no selector byte in this target's input. 0x82 is a small e with an acute accent,
    // 0x90 the capital, and 0xAE and 0xAF are the angle quotes.
    seed("text_to_utf8", "question", lines({"\\Q2", "Qu'est-ce que la r\x82ponse \xAE juste \xAF ?", "\\E", "\x90t\x82"}));
    std::string all;
    // The counter is an int because an 8-bit one could never reach 256 and end the loop. The
    // string holds NUL, LF, CR and Ctrl-Z among the rest, with CR and LF apart.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    seed("text_to_utf8", "every-byte", all);
    // The literal is split after \x1A because the 'a' of "after" is a hex digit and would be read
    // as part of the escape.
    seed("text_to_utf8", "ctrl-z-in-the-middle", "before\r\n\x1A" "after\r\n");
    // The bytes C3 A9 are one accented letter in UTF-8 but two valid characters in code page 850,
    // so this text can be read either way.
    seed("text_to_utf8", "utf8-already", "r\xC3\xA9ponse\r\n");
    // Each 0xB0 takes three bytes in UTF-8, so 40000 bytes grow to 120000. The line ends in CR CR
    // LF.
    seed("text_to_utf8", "long-line", std::string(40000, '\xB0') + "\r\r\n");
    // With pieces of 65536 bytes, the first CR is the last byte of piece one and its LF the first
    // of piece two. The later Ctrl-Z, at offset 131071, is the last byte of piece two.
    seed("text_to_utf8", "cut-between-pieces", std::string(65535, '\x82') + "\r\n" + std::string(65533, 'e') + "\r\x1A\r\n");
}

// Box texts for `boxes`: NAME LEFT TOP RIGHT BOTTOM sub|question, comments, CR LF, names DOS
// cuts, names that are not plain, edges out of range, more boxes than the program offers.
void box_texts() {
    // LADYBIRD1 has nine characters, one more than DOS keeps of a file name.
    seed("box_text", "boxes", lines({"# TOP: the first picture", "Garden 10 20 300 200 sub", "Q1 320 20 600 200 question",
                                     "", "  # indented comment", "LADYBIRD1 5 5 60 60 question"},
                                    "\n"));
    // Apart from A and the accented name, each line has its own mistake: a number missing, a wrong
    // kind, an extra word, a path, an edge below -32768, a box without an inside, a character code
    // page 850 lacks, and a name of 15 characters where 14 fit.
    seed("box_text", "crlf-and-errors",
         lines({"A 1 2 3 4 sub", "B 1 2 3", "C 1 2 3 4 subs", "D 1 2 3 4 sub extra", "../up 1 2 30 40 sub",
                "E -40000 0 10 10 question", "F 10 10 10 10 question", "\xC3\xA9t\xC3\xA9 1 1 50 50 question",
                "\xE2\x82\xAC 1 1 50 50 sub", "FIFTEENCHARSXYZ 1 1 50 50 sub"}));
    std::string many;
    // B0 covers 0 to 9 and B11 110 to 119, side by side without a shared column.
    for (int i = 0; i < 12; ++i) many += "B" + std::to_string(i) + " " + std::to_string(10 * i) + " 0 " + std::to_string(10 * i + 9) + " 9 sub\n";
    seed("box_text", "twelve", many);
    // The first line carries a fifth number of 70000 digits after its kind; the second is a good
    // box behind 5000 spaces.
    seed("box_text", "long-line", "LONG 1 2 3 4 sub " + std::string(70000, '9') + "\n" + std::string(5000, ' ') + "X 1 2 30 40 sub\n");
    // One past each end of a signed 32-bit number, then forms that number parsers treat
    // differently: a plus sign, hexadecimal and an exponent.
    seed("box_text", "numbers", "N 2147483648 -2147483649 +5 0x10 question\nM 1e3 2 3 4 sub\n");
}

// Class lists for `results` (the first byte: odd for CSV), as the program appends them and as
// torn, hand-edited or damaged ones.
void class_lists() {
    // The columns are questions asked, right answers and percent: 2 of 3 is 66.67. Endings are
    // mixed, the third record has no name, and the fourth has accented letters in code page 850.
    const std::string list = "Ann Lee  3.00, 2.00, 66.67 \r\nMary Ann van Dyke  4.00, 4.00, 100.00 \n"
                             "   0.00, 0.00, 0.00 \r\n\x90mile Dupr\x82  2.00, 1.00, 50.00 \r\n";
    seed("results", "table", std::string(1, '\0') + list);
    // The added name starts like a spreadsheet formula and holds quotes and a comma, the
    // characters that need care in CSV.
    seed("results", "csv", "\x01" + list + "=SUM(A1) \"q\",x  1.00, 1.00, 100.00 \r\n");
    // A record torn inside a number, two records on one line, a count that is not whole, more
    // right than asked, a CR inside a name, a number with thirty decimals, and text behind Ctrl-Z.
    seed("results", "damaged",
         std::string(1, '\0') + "Bob Jones  3.00, 2.\r\nAnn Lee  3.00, 2.00, 66.67 Tom Cat  1.00, 1.00, 100.00 \r\n"
         "X  1.5, 1.00, 66.67 \r\nY  1.00, 2.00, 200.00 \r\nZ\r  1.00, 1.00, 100.00 \r\n"
         "W  1." + std::string(30, '0') + ", 1.00, 100.00 \r\n\x1A" "after the end\r\n");
    // The percent of the second record is off on purpose: 1 of 3 would be 33.33.
    seed("results", "long-name", "\x01" + std::string(70000, 'N') + " Lee  1.00, 1.00, 100.00 \r\n" +
                                     "Ann Mary Christopherson  3.00, 1.00, 33.30 \r\n");
    // Starts as the selector byte 0, so the records must be appended to it and not assigned over
    // it.
    std::string many(1, '\0');
    for (int n = 0; n < 500; ++n) many += "S" + std::to_string(n) + " T  " + std::to_string(n % 7) + ".00, 0.00, 0.00 \r\n";
    seed("results", "many", many);
}

// A small photograph-like picture: gradients and a disc.
std::vector<std::uint8_t> test_pixels(int width, int height, int channels) {
    // Channels lie side by side and rows follow each other without padding, which is the layout
    // both encoders below are told to expect.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // The disc's squared radius is an eighth of the area: 24 by 16 gives 48, a radius
                // just under 7.
                const bool disc = (x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2) < width * height / 8;
                // Inside the disc the channels are 255, 195, 135 and 75. Outside, the sum wraps at
                // 256: in a 24 by 16 picture the first channel at (23, 15) is 244 + 90 = 334,
                // stored as 78.
                pixels[static_cast<std::size_t>((y * width + x) * channels + c)] =
                    static_cast<std::uint8_t>(disc ? 255 - 60 * c : (x * 255 / width + y * 97 * (c + 1) / height) & 255);
            }
    return pixels;
}

std::string png_of(int width, int height, png_uint_32 format) {
    png_image image;
    // libpng's simplified interface requires the structure to be zeroed and its version set before
    // the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    // In a colour-mapped format a pixel is a one-byte index, and the channels describe the colour
    // table instead.
    const bool colormap = (format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    const int channels = colormap ? 1 : static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(format));
    const int sample = colormap ? 1 : static_cast<int>(PNG_IMAGE_SAMPLE_COMPONENT_SIZE(format));
    // A 16-bit sample is filled as two byte channels, so the 9 by 7 linear grey picture gets 9 * 7
    // * 2 = 126 bytes.
    std::vector<std::uint8_t> pixels = test_pixels(width, height, channels * sample);
    std::vector<std::uint8_t> colours;
    if (colormap) {
        image.colormap_entries = 16;
        // Three bytes for each entry, which fits PNG_FORMAT_RGB_COLORMAP, the one mapped format
        // used here. A table with alpha would need four.
        colours = test_pixels(16, 1, 3);
        // An index must name one of the 16 entries, so the low four bits are kept: 78 becomes 14.
        for (auto& p : pixels) p &= 15;
    }
    // The first call has no memory to write to and only sets size to the bytes needed; the second
    // fills a string of that size. A row stride of 0 means rows without padding.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, colormap ? colours.data() : nullptr))
        throw std::runtime_error(std::string("cannot make a PNG: ") + image.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, colormap ? colours.data() : nullptr))
        throw std::runtime_error(std::string("cannot make a PNG: ") + image.message);
    // The second call sets size to the bytes it really wrote.
    bytes.resize(size);
    return bytes;
}

// An EXIF block ("Exif\0\0" and TIFF data) of one entry, the orientation, in either byte order.
std::string exif_block(int orientation, bool big_endian) {
    // The byte order applies to each number: 42 is 2A 00 after "II" and 00 2A after "MM". u32
    // swaps its two halves in the same way.
    const auto u16 = [big_endian](unsigned v) {
        return big_endian ? std::string{static_cast<char>(v >> 8), static_cast<char>(v & 255)}
                          : std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8)};
    };
    const auto u32 = [&](unsigned v) { return big_endian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16); };
    // The length 6 keeps the two NULs that a C string would lose. The directory starts at offset 8
    // of the TIFF data and has one entry, tag 0x0112; a 16-bit value sits at the front of its
    // four-byte field, so two zero bytes follow it in either order.
    return std::string("Exif\0\0", 6) + (big_endian ? "MM" : "II") + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(3) +
           u32(1) + u16(static_cast<unsigned>(orientation)) + u16(0) + u32(0);
}

// A PNG with a chunk put before its IEND.
std::string with_png_chunk(const std::string& png, const std::string& type, const std::string& data) {
    std::string chunk;
    // The length counts the data alone, high byte first, while the checksum below also covers the
    // type.
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((data.size() >> shift) & 255);
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    chunk += body;
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((crc >> shift) & 255);
    // IEND has no data, so it is the last 12 bytes: length, type and checksum of four each. The
    // picture given must end with it.
    return png.substr(0, png.size() - 12) + chunk + png.substr(png.size() - 12);
}

std::string jpeg_of(int width, int height, J_COLOR_SPACE space, int channels, bool progressive, int quality,
                    const std::string& app1 = "") {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler has to be in place before the compressor is created. The standard one
    // prints and ends the process, so a libjpeg error never reaches the catch in main.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself and enlarges it as needed. It belongs
    // to the caller, hence the free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    info.in_color_space = space;
    // Needs in_color_space, and resets the other settings, so quality and progression must come
    // after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // A marker may be written only between the start of compression and the first row.
    if (!app1.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), static_cast<unsigned>(app1.size()));
    const std::vector<std::uint8_t> pixels = test_pixels(width, height, channels);
    while (info.next_scanline < info.image_height) {
        const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
        // The library takes a pointer to non-const samples, though it only reads them when
        // compressing.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only once compression has finished, and the bytes must be copied
    // before the memory is freed.
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Pictures for the import: PNG in each kind libpng reads, JPEG baseline and progressive, grey
// and CMYK (with the Adobe marker libjpeg writes), cut short.
void images() {
    seed("image", "rgb.png", png_of(24, 16, PNG_FORMAT_RGB));
    seed("image", "rgba.png", png_of(17, 9, PNG_FORMAT_RGBA));
    seed("image", "grey-alpha.png", png_of(8, 8, PNG_FORMAT_GA));
    seed("image", "grey16.png", png_of(9, 7, PNG_FORMAT_LINEAR_Y));
    seed("image", "palette.png", png_of(20, 10, PNG_FORMAT_RGB_COLORMAP));
    // The signature and the IHDR chunk take 33 bytes, so the size is known but the picture data is
    // missing or incomplete.
    seed("image", "cut.png", png_of(24, 16, PNG_FORMAT_RGB).substr(0, 60));
    seed("image", "rgb.jpg", jpeg_of(24, 16, JCS_RGB, 3, false, 80));
    // 33 by 17 is one more than a multiple of 8 each way, so the blocks at the right and bottom
    // edges are only partly filled.
    seed("image", "progressive.jpg", jpeg_of(33, 17, JCS_RGB, 3, true, 60));
    seed("image", "grey.jpg", jpeg_of(16, 16, JCS_GRAYSCALE, 1, false, 90));
    seed("image", "cmyk.jpg", jpeg_of(16, 8, JCS_CMYK, 4, false, 75));
    seed("image", "cut.jpg", jpeg_of(40, 40, JCS_RGB, 3, true, 70).substr(0, 400));
    // Turned by their EXIF orientation: a phone's photographs, and the EXIF block alone.
    seed("image", "turned-right.jpg", jpeg_of(24, 16, JCS_RGB, 3, false, 80, exif_block(6, false)));
    // Orientation 8 is a quarter turn, so the stored 16 by 24 is shown as 24 by 16. The numbers
    // here are high byte first.
    seed("image", "turned-left-mm.jpg", jpeg_of(16, 24, JCS_RGB, 3, false, 80, exif_block(8, true)));
    // PNG's eXIf chunk holds the TIFF data alone, so the six bytes of "Exif\0\0" are cut off.
    // Orientation 5 mirrors the picture and turns it too.
    seed("image", "mirrored.png", with_png_chunk(png_of(12, 8, PNG_FORMAT_RGBA), "eXIf", exif_block(5, true).substr(6)));
    seed("image", "exif-ii", exif_block(3, false));
    seed("image", "exif-mm", exif_block(7, true).substr(6));
}

// The machine's fonts packed as the browser's build reads them, whole and cut short.
void packed_font_files(const pc::machine_fonts& fonts) {
    const std::vector<std::uint8_t> packed = pc::pack_fonts(fonts);
    const std::string bytes(packed.begin(), packed.end());
    seed("packed_fonts", "machine-fonts.bin", bytes);
    // A 12-byte header, then two fonts of 256 characters, 8 and 14 bytes each, both after four
    // bytes of their own: 5652 bytes. The triplex font is left out.
    seed("packed_fonts", "bitmaps-only", bytes.substr(0, 12 + 4 + 256 * 8 + 4 + 256 * 14));
    seed("packed_fonts", "header", bytes.substr(0, 12));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
        return 2;
    }
    // Has to precede the functions below, which reach the folder through seed().
    out_folder = argv[1];
    try {
        // Loaded once and used twice: to draw the pictures and as the fonts that are packed.
        const pc::machine_fonts fonts = pc::machine_fonts::load({});
        palettes();
        box_files();
        pictures(fonts);
        question_files();
        help_files();
        intro_files();
        scripts();
        utf8_texts();
        cp850_texts();
        box_texts();
        class_lists();
        images();
        packed_font_files(fonts);
    } catch (const std::exception& e) {
        // The first failure ends the run with status 1, and the seeds written before it stay on
        // disk.
        std::fprintf(stderr, "make_fuzz_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
