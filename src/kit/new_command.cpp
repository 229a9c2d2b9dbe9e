// `new`: the source folder of a lesson to start from, one image set TOP with one question box,
// in the files `build` reads (UTF-8 texts a modern editor keeps as they are), with a README.txt
// for the teacher. Built, it passes `check` and runs as it is.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "content/lesson_format.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/lesson_text.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// Colours of the EGA's default palette, which the skeleton's TOP.pal keeps.
enum colour : std::uint8_t {
    blue = 1, green = 2, cyan = 3, red = 4, brown = 6, light_grey = 7, dark_grey = 8, light_blue = 9,
    light_green = 10, light_cyan = 11, light_red = 12, yellow = 14, bright_white = 15,
};

// Pixels are stored row by row, (x, y) at y * width + x, and hold palette indices. Drawing has no
// layers: a later plot replaces an earlier one, so whatever lies in front must be drawn last.
class canvas {
public:
    canvas() {
        image_.width = pictutor::picture_width;
        image_.height = pictutor::picture_height;
        // Index 0 everywhere, so that plot() can write at once; a pixel nothing is drawn on stays
        // 0.
        image_.indices.assign(static_cast<std::size_t>(image_.width * image_.height), 0);
    }
    const pictutor::bitmap& image() const { return image_; }

    void plot(int x, int y, std::uint8_t c) {
        // Points outside the picture are dropped, which lets shapes run over an edge without their
        // callers clipping them.
        if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
        image_.indices[static_cast<std::size_t>(y * image_.width + x)] = c;
    }
    // Both corners included, as the graphics library fills.
    void fill(int left, int top, int right, int bottom, std::uint8_t c) {
        // With both ends counted, a fill from 124 to 196 is 73 pixels wide, and equal corners give
        // a single pixel. Corners in reverse order draw nothing.
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) plot(x, y, c);
    }
    // `a` where the ordered-dither threshold of (x, y) lies below `share` (0-1), else `b`: 16
    // colours give smooth blends this way.
    static std::uint8_t blend(int x, int y, double share, std::uint8_t a, std::uint8_t b) {
        // Each of 0 to 15 stands once in the table, so in every 4 x 4 block the number of `a`
        // pixels grows one at a time as the share rises.
        static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        // The half step puts the thresholds at 1/32 to 31/32: a share of 0 or less gives only `b`,
        // 1 or more only `a`, so callers need not clamp. A share of 0.5 passes the entries 0 to 7,
        // half the pixels.
        return (bayer[y & 3][x & 3] + 0.5) / 16.0 < share ? a : b;
    }

private:
    pictutor::bitmap image_;
};

// A sky fading to the horizon, a sun, two hills and a house: the picture of the skeleton's TOP.
pictutor::bitmap skeleton_picture() {
    // Painted from back to front: sky, sun, hills, then the house. Moving a step changes what
    // covers what.
    canvas c;
    const int w = pictutor::picture_width;
    const int h = pictutor::picture_height;
    const int horizon = 120;
    for (int y = 0; y < h; ++y) {
        // The minimum keeps the rows below the horizon at t = 1, plain light cyan until the hills
        // cover them.
        const double t = std::min(1.0, static_cast<double>(y) / horizon);  // 0 at the top, 1 from the horizon down
        // Two blends meet at t = 0.5, both in light blue, so no seam shows. Row 30 has t = 0.25
        // and a share of 0.5, half blue and half light blue; row 60 is all light blue; row 90 is
        // half light blue and half light cyan.
        for (int x = 0; x < w; ++x)
            c.plot(x, y, t < 0.5 ? canvas::blend(x, y, t * 2, light_blue, blue)
                                 : canvas::blend(x, y, (t - 0.5) * 2, light_cyan, light_blue));
    }
    // The sun with a soft rim.
    const int sun_x = 262, sun_y = 42;
    // The square reaches 30 pixels each way, enough for the rim, which ends at a distance of 26.
    for (int y = sun_y - 30; y <= sun_y + 30; ++y)
        for (int x = sun_x - 30; x <= sun_x + 30; ++x) {
            // Up to 20 the disc is solid. From there the share of yellow falls from 1 to 0 at 26,
            // so at 23 about half the pixels are yellow. The 0 given to blend() only means "not
            // yellow": such pixels are left alone and the sky shows through.
            const double d = std::hypot(x - sun_x, y - sun_y);
            if (d <= 20)
                c.plot(x, y, yellow);
            else if (d <= 26 && canvas::blend(x, y, (26 - d) / 6, yellow, 0) == yellow)
                c.plot(x, y, yellow);
        }
    // A far hill and a near one, each shaded from its crest down.
    for (int x = 0; x < w; ++x) {
        // The crest is a sine wave around row 104, at most 22 rows up or down; the cast cuts
        // toward 0, so it moves in whole rows.
        const int far_top = 104 - static_cast<int>(22 * std::sin(x / 60.0 + 0.6));
        const int near_top = 142 - static_cast<int>(16 * std::sin(x / 45.0 + 2.4));
        // Cyan at the crest, half green 15 rows below it and all green from 30 rows on, where the
        // share passes 1. The column is filled to the bottom edge, so no sky is left under the
        // hill.
        for (int y = std::max(0, far_top); y < h; ++y) c.plot(x, y, canvas::blend(x, y, (y - far_top) / 30.0, green, cyan));
        // Drawn after the far hill and over it, from light green at the crest to full green 50
        // rows down.
        for (int y = std::max(0, near_top); y < h; ++y)
            c.plot(x, y, canvas::blend(x, y, (y - near_top) / 50.0, green, light_green));
    }
    // The house, its roof, door and windows.
    c.fill(124, 112, 196, 158, light_grey);
    // Bright lines across the wall every 8 rows, 112 to 152. They come before the door and
    // windows, which would otherwise be striped too.
    for (int y = 112; y <= 158; y += 8) c.fill(124, y, 196, y, bright_white);
    // The roof widens downward by 44/30 of a pixel a row on each side. Multiplying before dividing
    // matters: 44 / 30 alone is 1 in whole numbers. Row 0 spans 158 to 162, row 29 spans 116 to
    // 204 at y = 111, just above the wall. Every sixth row is lighter, as a line of tiles.
    for (int row = 0; row < 30; ++row) c.fill(160 - row * 44 / 30 - 2, 82 + row, 160 + row * 44 / 30 + 2, 82 + row, row % 6 == 5 ? light_red : red);
    c.fill(152, 132, 168, 158, brown);
    c.fill(165, 144, 166, 146, yellow);  // the door knob
    // The left edges of the two panes, 11 pixels square. With their frames they stand 7 pixels in
    // from either side of the wall.
    for (const int left : {132, 178}) {
        // A dark square one pixel larger all round, then the pane on it, leaves the frame; the two
        // bars cross the pane's middle and so come last.
        c.fill(left - 1, 119, left + 11, 131, dark_grey);
        c.fill(left, 120, left + 10, 130, light_cyan);
        c.fill(left + 5, 120, left + 5, 130, dark_grey);
        c.fill(left, 125, left + 10, 125, dark_grey);
    }
    // Drawn over the finished roof, whose slope its lower rows overlap, so that it seems to stand
    // on the tiles.
    c.fill(186, 86, 192, 104, dark_grey);  // the chimney
    return c.image();
}

// Source texts are UTF-8 with LF line ends, as today's editors keep them; `build` writes them
// in code page 850 with CR LF.
std::string source_text(const std::vector<std::string>& lines) {
    std::string out;
    // Every line gets its line end, the last one too, and an empty string gives a blank line.
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// For the teacher who opens the folder: what each file is and how the lesson is made.
const char* const readme_text =
    "The sources of a pictutor lesson\n"
    "================================\n"
    "\n"
    "Edit the files of this folder with any text editor (they are UTF-8), then\n"
    "make the lesson with\n"
    "\n"
    "    pictutor-kit build THIS-FOLDER LESSON-FOLDER\n"
    "\n"
    "and start pictutor in LESSON-FOLDER to try it. Each build makes again only\n"
    "what you changed, checks the whole lesson and tells you what to correct, by\n"
    "file and line. Edit only the files here: those of LESSON-FOLDER are in the\n"
    "old PC's own characters, and a build writes over each one whose source\n"
    "here has changed.\n"
    "\n"
    "The files\n"
    "---------\n"
    "intro.txt    The title on the sign-in screen: its first three lines.\n"
    "\n"
    "TOP.pic      The first picture (TOP.pic with its colours, TOP.pal), drawn\n"
    "TOP.pal      for you. For a photograph instead, put it here as TOP.jpg or\n"
    "             TOP.png and delete TOP.pic and TOP.pal: the build fits it to\n"
    "             the picture area and gives it 16 colours.\n"
    "\n"
    "TOP.boxes    The boxes on the picture, one a line:\n"
    "                 NAME LEFT TOP RIGHT BOTTOM sub|question\n"
    "             counted in the picture's pixels, from 0 to 320 left to right\n"
    "             and from 0 to 200 top to bottom. A question box asks the\n"
    "             questions of NAME.que; a sub box opens a closer picture, the\n"
    "             image set NAME, with its own NAME.jpg, NAME.boxes and\n"
    "             NAME.hlp. A line starting with # is a note for yourself.\n"
    "             To read the numbers off a picture, pictutor-kit export\n"
    "             LESSON-FOLDER/TOP TOP-grid.png --grid draws it with them;\n"
    "             pictutor-kit render LESSON-FOLDER --out SCREENS draws every\n"
    "             picture with its boxes.\n"
    "\n"
    "TOP.hlp      The help for the picture, shown when a student clicks I.\n"
    "             Write long lines freely: the build wraps them to the help\n"
    "             window (38 characters).\n"
    "\n"
    "HOUSE.que    The questions of the box HOUSE. A question starts with a line\n"
    "             \\Q and the number of its right answer (1 to 5), then come\n"
    "             the question and its five answers; a line \\E starts the\n"
    "             explanation shown after the answer. Lines are wrapped to the\n"
    "             screen (72 characters).\n"
    "\n"
    "pictures.txt (when you want one) names photographs kept in another folder:\n"
    "             STEM and the picture's path, a line each, as in\n"
    "                 TOP ../photos/garden.jpg\n"
    "\n"
    "Good to know\n"
    "------------\n"
    "- Keep names to 8 letters or digits: the old PC cut longer ones, and two\n"
    "  names alike in their first 8 would open the same files.\n"
    "- Curly quotes, dashes and the like that a word processor puts in become\n"
    "  plain ones, and the build says so. A character the old PC cannot show is\n"
    "  reported with its file and line, and that file is not made.\n"
    "- Class lists (stulist.txt) and printed reports in LESSON-FOLDER are kept.\n";

// One file to write: its name within the source folder and its whole contents, text or encoded
// picture alike.
struct skeleton_file {
    std::string name;
    std::string bytes;
};

// The entries depend on each other. The box HOUSE takes its questions from HOUSE.que, so both
// names must change together, and its corners enclose the house drawn by skeleton_picture(), 116
// to 204 across and 82 to 158 down. The picture's indices need the default palette beside them.
// \Q2 marks answer 2, "a house", as right.
std::vector<skeleton_file> skeleton() {
    return {
        {"README.txt", readme_text},
        {"intro.txt", source_text({"A New Lesson", "Made with pictutor-kit new.", "Click the house in the picture."})},
        {"TOP.pal", pictutor::encode_palette(pictutor::ega_default_palette)},
        {"TOP.pic", pictutor::encode_bitmap(skeleton_picture())},
        {"TOP.boxes", "# The boxes of TOP: NAME LEFT TOP RIGHT BOTTOM sub|question\n"
                      "HOUSE 110 70 210 165 question\n"},
        {"TOP.hlp", source_text({"Your new lesson", "", "Click the house to answer a question about the picture.", "",
                                 "P goes back, I shows this help,", "Q ends the lesson.", "",
                                 "Teachers: replace the picture, the boxes in TOP.boxes, this help and the questions "
                                 "in HOUSE.que."})},
        {"HOUSE.que", source_text({"\\Q2", "What stands in the middle of the picture?",
                                   "1 a tree   2 a house   3 a boat   4 a car   5 a bird", "\\E",
                                   "A house: the box around it asks this question.",
                                   "Write your own questions in HOUSE.que."})},
    };
}

// Returns the command's status, 0 when every file is written and 1 otherwise. The folder is
// checked before anything is written; `force` lifts only the refusal of a folder that is not
// empty, and files there under other names stay as they are.
int make_lesson(const fs::path& folder, bool force) {
    diagnostics report(std::cerr);
    const std::string label = folder.string();
    const auto refused = [&](const std::string& why) {
        report.error(label, 0, why);
        std::cout << "Wrote nothing.\n";
        return 1;
    };
    // With an error code the filesystem calls report failure by their result instead of throwing.
    // If exists() fails it answers false, and the attempt to make the folder then gives the
    // reason.
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        if (!fs::is_directory(folder, ec)) return refused("exists and is not a folder");
        // A folder that cannot be listed also counts as not empty here, so without --force it is
        // refused.
        if (!force && !fs::is_empty(folder, ec))
            return refused("is not empty: give --force to write the lesson's files into it anyway");
    } else if (!fs::create_directories(folder, ec)) {
        return refused("cannot be made (" + ec.message() + ")");
    }
    // All contents are made in memory before the first write.
    const std::vector<skeleton_file> files = skeleton();
    std::string written;
    for (const skeleton_file& f : files) {
        // The first failure ends the run. Files already written are not removed, so the message
        // names them; each name in `written` brings its own leading space.
        if (!write_whole_file(folder / f.name, f.bytes)) {
            report.error((folder / f.name).string(), 0, "cannot be written");
            std::cout << (written.empty() ? "Wrote nothing" : "Wrote only" + written + " in " + shown(folder)) << ".\n";
            return 1;
        }
        written += " " + f.name;
    }
    // A path typed with a slash at its end has an empty filename: "garden/" would become
    // "garden/-lesson", inside the source folder. Taking the parent path first gives
    // "garden-lesson" beside it, as for "garden".
    const fs::path lesson = folder.filename().empty() ? folder.parent_path().string() + "-lesson"
                                                      : folder.string() + "-lesson";
    std::cout << "Next: pictutor-kit build " << shown(folder) << " " << shown(lesson) << ", and start pictutor in "
              << shown(lesson) << " (" << shown(folder / "README.txt") << " tells more).\n"
              << "Wrote " << files.size() << " files in " << shown(folder) << ":" << written << ".\n";
    return 0;
}

}  // namespace

CLI::App* add_new_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "new", "Make a lesson's source folder to start from (a picture, one question box, help and a title) for build");
    // The parser fills these and runs the callback after this function has returned, so they must
    // outlive it; hence static. `status` is held by reference and must live until parsing is over,
    // too.
    static fs::path folder;
    static bool force = false;
    cmd->add_option("DIR", folder, "the source folder to make (made when missing)")->required();
    cmd->add_flag("-f,--force", force, "write into a folder that is not empty (the skeleton's files are replaced)");
    cmd->callback([&status] { status = make_lesson(folder, force); });
    return cmd;
}

}  // namespace kit
