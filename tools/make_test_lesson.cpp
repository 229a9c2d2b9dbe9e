// Writes the test lesson "The personal computer" into a folder: pictures drawn with the
// stand-in PC's graphics library and saved in the lesson file formats.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "pc/machine.h"
#include "painter.h"

namespace {

namespace fs = std::filesystem;

using tools::write_file;

// Builds a small complete lesson in a folder, with pictures, palettes, clickable boxes, help texts
// and questions. The main function loads the fonts, makes one painter, and passes it the drawing
// functions; the bytes it returns go straight to disk, next to box records and CR LF texts encoded
// by the helpers here. The box coordinates are typed in by hand to match the shapes the drawing
// functions paint, so moving a shape means changing its box too. Box names also tie the files
// together: a box called MOUSE goes with MOUSE.que, and MONITOR with its own picture set.
struct box {
    std::string name;
    int x1, y1, x2, y2;
    // Here 1 marks the box that has a picture of its own, and 0 the boxes that lead to questions.
    int subbox;
};

// Records are joined in list order with no count or separator, so a box's number is its place in
// the list, starting with record 0 for the picture itself.
std::string dat_bytes(const std::vector<box>& boxes) {
    std::string out;
    for (const box& b : boxes) out += pictutor::encode_boxdata(pictutor::make_boxdata(b.name, b.x1, b.y1, b.x2, b.y2, b.subbox));
    return out;
}


// Text files of the lesson use CR LF, as a DOS editor saved them.
std::string dos_text(const std::vector<std::string>& lines) {
    std::string out;
    // The last line gets its CR LF too, and an empty string makes a blank line. The bytes reach
    // the disk unchanged because write_file opens files in binary mode.
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

using tools::fill;
using tools::label;
using tools::outline;

// The whole computer: monitor, system unit, keyboard and mouse on a desk.
void draw_top(pc::graphics& g) {
    // Later shapes cover earlier ones, so the order runs from back to front, and an outline has to
    // follow its fill or the bar would paint over it.
    fill(g, 3, 0, 0, 320, 200);        // wall
    fill(g, 6, 0, 160, 320, 200);      // desk
    fill(g, 7, 70, 110, 250, 140);     // system unit
    outline(g, 0, 70, 110, 250, 140);
    fill(g, 0, 200, 120, 240, 124);    // disk slot
    fill(g, 7, 100, 25, 220, 105);     // monitor
    outline(g, 0, 100, 25, 220, 105);
    fill(g, 1, 110, 33, 210, 95);      // screen
    label(g, 15, 118, 55, "A>_");
    fill(g, 8, 60, 165, 230, 185);     // keyboard
    // Fourteen keys, the last from 222 to 230, flush with the keyboard's right edge; the row below
    // starts 6 further right to stagger its keys.
    for (int x = 66; x < 224; x += 12) fill(g, 15, x, 169, x + 8, 173);
    for (int x = 72; x < 218; x += 12) fill(g, 15, x, 177, x + 8, 181);
    fill(g, 15, 260, 168, 280, 190);   // mouse
    outline(g, 0, 260, 168, 280, 190);
    g.setcolor(0);
    // The cable rises from the mouse to y = 150, which is why the MOUSE box starts there and not
    // at the mouse's top edge, 168.
    g.line(270, 168, 270, 150);
    label(g, 14, 210, 8, "THE PC");
}

void draw_monitor(pc::graphics& g) {
    fill(g, 0, 0, 0, 320, 200);
    fill(g, 7, 30, 20, 290, 185);
    outline(g, 15, 30, 20, 290, 185);
    fill(g, 1, 50, 35, 270, 160);
    // Since row * 16 drops out of the remainder, the colour equals the column, giving 16 vertical
    // stripes of 8 cells. The last cell ends at (265, 153), inside the screen's (270, 160).
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 16; ++col) fill(g, (row * 16 + col) % 16, 60 + col * 13, 45 + row * 14, 70 + col * 13, 55 + row * 14);
    fill(g, 8, 140, 165, 180, 175);  // power switch
    label(g, 14, 120, 5, "MONITOR");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_lesson FOLDER\n");
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        fs::create_directories(dir);
        const auto fonts = pc::machine_fonts::load(pc::font_files{});
        // One painter serves both pictures, as it clears its screen before each drawing.
        tools::painter p(fonts);

        write_file(dir / "intro.txt", dos_text({"The Personal Computer", "A short lesson on the parts of a PC.",
                                                 "Click a part of the picture."}));

        // TOP: the record 0 is never offered as a box.
        write_file(dir / "TOP.pal", pictutor::encode_palette(pictutor::ega_default_palette));
        // MONITOR and KEYBOARD repeat the exact corners filled in draw_top; MOUSE is 2 pixels
        // wider on both sides and takes in the cable.
        write_file(dir / "TOP.dat", dat_bytes({{"TOP", 0, 0, 0, 0, 0},
                                                {"MONITOR", 100, 25, 220, 105, 1},
                                                {"KEYBOARD", 60, 165, 230, 185, 0},
                                                {"MOUSE", 258, 150, 282, 192, 0}}));
        write_file(dir / "TOP.pic", p.picture(draw_top));
        write_file(dir / "TOP.hlp", dos_text({"The personal computer", "", "Click the monitor to look closer.",
                                               "Click the keyboard or the mouse", "to answer questions about them.",
                                               "", "P goes back, I shows this help,", "Q ends the lesson."}));

        write_file(dir / "MONITOR.pal", pictutor::encode_palette(pictutor::ega_default_palette));
        write_file(dir / "MONITOR.dat", dat_bytes({{"MONITOR", 0, 0, 0, 0, 0}, {"SCREEN", 50, 35, 270, 160, 0}}));
        write_file(dir / "MONITOR.pic", p.picture(draw_monitor));
        write_file(dir / "MONITOR.hlp", dos_text({"The monitor", "", "The EGA monitor shows 640 x 350", "pixels in 16 colours."}));

        // The digit after \Q is the number of the right choice: \Q2 goes with "2 Enter". The lines
        // after \E explain the answer, and a further \Q starts the next question in the same file.
        write_file(dir / "KEYBOARD.que",
                   dos_text({"\\Q2", "Which key ends a line of input?", "1 Esc   2 Enter   3 Tab   4 F1   5 Space", "\\E",
                             "Enter ends the line you typed.", "\\Q1", "Which keys move the cursor here?",
                             "1 arrows   2 F-keys   3 Home   4 Tab   5 none", "\\E", "The arrow keys move it 8 pixels."}));
        write_file(dir / "MOUSE.que", dos_text({"\\Q3", "How many buttons does this mouse driver report?", "1 one   2 two   3 three   4 four   5 five",
                                                 "\\E", "The driver reports three buttons."}));
        write_file(dir / "SCREEN.que", dos_text({"\\Q4", "How many colours does the EGA show at once?", "1 2   2 4   3 8   4 16   5 64", "\\E",
                                                  "Sixteen, chosen from 64."}));
        return 0;
    } catch (const std::exception& e) {
        // Files written before the failure stay in the folder, so after exit code 1 the lesson may
        // be incomplete.
        std::fprintf(stderr, "make_test_lesson: %s\n", e.what());
        return 1;
    }
}
