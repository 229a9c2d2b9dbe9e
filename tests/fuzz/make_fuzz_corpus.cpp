// Writes the starting corpus of the fuzz targets: small lesson files of every kind, made with the
// lesson formats and the stand-in PC's graphics library, and input tapes that walk the dialogues.
//   build-fuzz/tests/fuzz/make_fuzz_corpus tests/fuzz/corpus
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "pc/console.h"
#include "pc/display.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace {

namespace fs = std::filesystem;

fs::path out_folder;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = out_folder / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

// A tape of steps followed by the file, as the dialogue targets split their input.
std::string taped(const std::vector<std::uint8_t>& steps, const std::string& file) {
    std::string out(1, static_cast<char>(steps.size()));
    for (const std::uint8_t s : steps) out.push_back(static_cast<char>(s));
    return out + file;
}

// Tape steps of the question and help targets.
constexpr std::uint8_t enter = 0;
constexpr std::uint8_t pgdn = 1;
constexpr std::uint8_t left_key = 4;
constexpr std::uint8_t right_key = 5;
// A click at column 320 + 10 k.
constexpr std::uint8_t left_click(int column) { return static_cast<std::uint8_t>(((column - 320) / 10) << 3 | 6); }
constexpr std::uint8_t right_click(int column) { return static_cast<std::uint8_t>(((column - 320) / 10) << 3 | 7); }

std::string lines(const std::vector<std::string>& text, const char* end = "\r\n") {
    std::string out;
    for (const std::string& l : text) out += l + end;
    return out;
}

std::string box(const std::string& name, int x1, int y1, int x2, int y2, int subbox) {
    return pictutor::encode_boxdata(pictutor::make_boxdata(name, x1, y1, x2, y2, subbox));
}

void palettes() {
    using pictutor::encode_palette;
    seed("palette", "ega", encode_palette({0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}));
    seed("palette", "dim", encode_palette({8, 1, 2, 3, 4, 5, 42, 7, 9, 10, 11, 12, 13, 14, 15, 1}));
    seed("palette", "all-63", encode_palette({63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}));
    seed("palette", "out-of-range",
         encode_palette({-1, 64, 32767, -32768, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0}) + "tail");
    seed("palette", "short", encode_palette({0, 7, 56, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).substr(0, 9));
}

void box_files() {
    const std::string record0 = box("record0", 0, 0, 639, 349, 0);
    seed("boxes", "two-boxes", record0 + box("TOP", 30, 30, 150, 120, 1) + box("Q1", 160, 30, 300, 120, 0));
    seed("boxes", "one-record", record0);
    seed("boxes", "partial", record0 + box("Q1", 10, 10, 50, 50, 0) + std::string(20, 'x'));
    std::string many = record0;
    for (int i = 0; i < 11; ++i) many += box("B" + std::to_string(i), 20 * i, 25, 20 * i + 15, 40, i % 3);
    seed("boxes", "eleven", many);
    std::string odd = box("x", -32768, 32767, 32767, -32768, 1);
    odd.replace(0, 15, "NOTERMINATED123");  // a name that fills its field, without a NUL
    seed("boxes", "odd", record0 + odd + box("../top", 5, 5, 700, 400, 1));
}

// Pictures drawn with the graphics library and stored with getimage, as a lesson's are.
void pictures(const pc::machine_fonts& fonts) {
    pc::display screen;
    pc::runtime rt;
    pc::console con(screen, fonts.font8x14);
    pc::graphics gfx(screen, con, rt, fonts.font8x8, fonts.triplex);
    int driver = pc::ega_driver;
    int mode = pc::ega_hi_mode;
    gfx.initgraph(&driver, &mode, "");
    for (int i = 0; i < 16; ++i) {
        gfx.setfillstyle(1, i);
        gfx.bar(20 * i, 0, 20 * i + 19, 200);
    }
    gfx.setcolor(15);
    gfx.rectangle(10, 10, 310, 190);
    gfx.outtextxy(40, 90, "fuzz");

    auto stored = [&](int right, int bottom) {
        std::string bytes(gfx.imagesize(0, 0, right, bottom), '\0');
        gfx.getimage(0, 0, right, bottom, bytes.data());
        return bytes;
    };
    seed("picture", "whole", stored(320, 200));
    seed("picture", "small", stored(12, 5));
    seed("picture", "header-only", stored(320, 200).substr(0, 4));
    seed("picture", "truncated", stored(320, 200).substr(0, 700));
    seed("picture", "three-bytes", "\x40\x01\xC8");
}

void question_files() {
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
    seed("questions", "no-question-line",
         taped({left_click(420), left_click(420)}, lines({"text first", "\\X", "\\Q9", "answer?"}, "\n")));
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
    seed("help", "empty", taped({left_click(340), left_click(420)}, ""));
    seed("help", "odd-lines", taped({}, "first\rsecond\n\nfourth\r\n" + std::string(70, 'W') + "\x1A" + "after\r\n"));
}

void intro_files() {
    const std::string three = lines({"Fuzz lesson", "second line", "third line"});
    seed("intro", "sign-in", taped({'A', 'n', 'n', '\r', 'L', 'e', 'e', '\r', 'y'}, three));
    seed("intro", "empty-answers",
         taped({'\r', '\r', ' ', '\r', '\b', 'x', '\r', 0xF8, 'Y'}, lines({"One line only"}, "\n")));
    std::vector<std::uint8_t> long_name(20, 'N');
    long_name.push_back('\r');
    seed("intro", "long-name", taped(long_name, lines({std::string(60, 'T'), "a", "b", "c", "d", "e", "f"})));
    seed("intro", "empty", taped({}, ""));
}

void scripts() {
    seed("script", "session",
         "# a short session\nwait\nexpect-at 18 10 \"What is Your first name : \"\ntype Ann\nkey Enter\n"
         "type Lee\nkey Enter\nkey y\nwait 500\nclick left 150 175\nexpect-pixel 10 345 0\n"
         "press right 380 170\nrelease right 380 170\nmove 10 10\nsnapshot out.png\n"
         "expect \"Would you\"\nexpect-exit 0\n");
    seed("script", "crlf", "key Enter PgDn Up Down\r\ntype \"quoted \\\"text\\\"\"\r\n  # comment\r\n\r\n");
    seed("script", "bad-line", "wait\nclick middle 1\n");
    seed("script", "bounds", "wait 3600001\nmove -5 99999\nexpect-at 0 26 x\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
        return 2;
    }
    out_folder = argv[1];
    try {
        const pc::machine_fonts fonts = pc::machine_fonts::load({});
        palettes();
        box_files();
        pictures(fonts);
        question_files();
        help_files();
        intro_files();
        scripts();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
