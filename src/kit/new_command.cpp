// `new`: a lesson skeleton to start from, one image set TOP with one question box, that passes
// `check` and runs as it is.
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
#include "kit/lesson_text.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// Colours of the EGA's default palette, which the skeleton's TOP.pal keeps.
enum colour : std::uint8_t {
    blue = 1, green = 2, cyan = 3, red = 4, brown = 6, light_grey = 7, dark_grey = 8, light_blue = 9,
    light_green = 10, light_cyan = 11, light_red = 12, yellow = 14, bright_white = 15,
};

class canvas {
public:
    canvas() {
        image_.width = pictutor::picture_width;
        image_.height = pictutor::picture_height;
        image_.indices.assign(static_cast<std::size_t>(image_.width * image_.height), 0);
    }
    const pictutor::bitmap& image() const { return image_; }

    void plot(int x, int y, std::uint8_t c) {
        if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
        image_.indices[static_cast<std::size_t>(y * image_.width + x)] = c;
    }
    // Both corners included, as the graphics library fills.
    void fill(int left, int top, int right, int bottom, std::uint8_t c) {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) plot(x, y, c);
    }
    // `a` where the ordered-dither threshold of (x, y) lies below `share` (0-1), else `b`: 16
    // colours give smooth blends this way.
    static std::uint8_t blend(int x, int y, double share, std::uint8_t a, std::uint8_t b) {
        static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        return (bayer[y & 3][x & 3] + 0.5) / 16.0 < share ? a : b;
    }

private:
    pictutor::bitmap image_;
};

// A sky fading to the horizon, a sun, two hills and a house: the picture of the skeleton's TOP.
pictutor::bitmap skeleton_picture() {
    canvas c;
    const int w = pictutor::picture_width;
    const int h = pictutor::picture_height;
    const int horizon = 120;
    for (int y = 0; y < h; ++y) {
        const double t = std::min(1.0, static_cast<double>(y) / horizon);  // 0 at the top, 1 from the horizon down
        for (int x = 0; x < w; ++x)
            c.plot(x, y, t < 0.5 ? canvas::blend(x, y, t * 2, light_blue, blue)
                                 : canvas::blend(x, y, (t - 0.5) * 2, light_cyan, light_blue));
    }
    // The sun with a soft rim.
    const int sun_x = 262, sun_y = 42;
    for (int y = sun_y - 30; y <= sun_y + 30; ++y)
        for (int x = sun_x - 30; x <= sun_x + 30; ++x) {
            const double d = std::hypot(x - sun_x, y - sun_y);
            if (d <= 20)
                c.plot(x, y, yellow);
            else if (d <= 26 && canvas::blend(x, y, (26 - d) / 6, yellow, 0) == yellow)
                c.plot(x, y, yellow);
        }
    // A far hill and a near one, each shaded from its crest down.
    for (int x = 0; x < w; ++x) {
        const int far_top = 104 - static_cast<int>(22 * std::sin(x / 60.0 + 0.6));
        const int near_top = 142 - static_cast<int>(16 * std::sin(x / 45.0 + 2.4));
        for (int y = std::max(0, far_top); y < h; ++y) c.plot(x, y, canvas::blend(x, y, (y - far_top) / 30.0, green, cyan));
        for (int y = std::max(0, near_top); y < h; ++y)
            c.plot(x, y, canvas::blend(x, y, (y - near_top) / 50.0, green, light_green));
    }
    // The house, its roof, door and windows.
    c.fill(124, 112, 196, 158, light_grey);
    for (int y = 112; y <= 158; y += 8) c.fill(124, y, 196, y, bright_white);
    for (int row = 0; row < 30; ++row) c.fill(160 - row * 44 / 30 - 2, 82 + row, 160 + row * 44 / 30 + 2, 82 + row, row % 6 == 5 ? light_red : red);
    c.fill(152, 132, 168, 158, brown);
    c.fill(165, 144, 166, 146, yellow);  // the door knob
    for (const int left : {132, 178}) {
        c.fill(left - 1, 119, left + 11, 131, dark_grey);
        c.fill(left, 120, left + 10, 130, light_cyan);
        c.fill(left + 5, 120, left + 5, 130, dark_grey);
        c.fill(left, 125, left + 10, 125, dark_grey);
    }
    c.fill(186, 86, 192, 104, dark_grey);  // the chimney
    return c.image();
}

// Text files of a lesson end their lines with CR LF, as a DOS editor saved them.
std::string dos_text(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

struct skeleton_file {
    std::string name;
    std::string bytes;
};

std::vector<skeleton_file> skeleton() {
    const pictutor::boxdata record0 = pictutor::make_boxdata("TOP", 0, 0, pictutor::picture_width - 1, pictutor::picture_height - 1, 0);
    const pictutor::boxdata house = pictutor::make_boxdata("HOUSE", 110, 70, 210, 165, 0);
    return {
        {"intro.txt", dos_text({"A New Lesson", "Made with pictutor-kit new.", "Click the house in the picture."})},
        {"TOP.pal", pictutor::encode_palette(pictutor::ega_default_palette)},
        {"TOP.pic", pictutor::encode_bitmap(skeleton_picture())},
        {"TOP.dat", pictutor::encode_boxdata(record0) + pictutor::encode_boxdata(house)},
        // The boxes as text, for `pictutor-kit boxes TOP.txt` to write TOP.dat again.
        {"TOP.txt", "# TOP.dat: NAME LEFT TOP RIGHT BOTTOM sub|question\n"
                    "# record 0 (never offered): TOP 0 0 320 200 question\n"
                    "HOUSE 110 70 210 165 question\n"},
        {"TOP.hlp", dos_text({"Your new lesson", "", "Click the house to answer a", "question about the picture.", "",
                              "P goes back, I shows this help,", "Q ends the lesson.", "",
                              "Teachers: replace the picture,", "the boxes in TOP.txt, this help",
                              "and the questions in HOUSE.que."})},
        {"HOUSE.que", dos_text({"\\Q2", "What stands in the middle of the picture?",
                                "1 a tree   2 a house   3 a boat   4 a car   5 a bird", "\\E",
                                "A house: the box around it asks this question.",
                                "Write your own questions in HOUSE.que."})},
    };
}

int make_lesson(const fs::path& folder, bool force) {
    diagnostics report(std::cerr);
    const std::string label = folder.string();
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        if (!fs::is_directory(folder, ec)) {
            report.error(label, 0, "exists and is not a folder");
            return 1;
        }
        if (!force && !fs::is_empty(folder, ec)) {
            report.error(label, 0, "is not empty: give --force to write the lesson's files into it anyway");
            return 1;
        }
    } else if (!fs::create_directories(folder, ec)) {
        report.error(label, 0, "cannot be made (" + ec.message() + ")");
        return 1;
    }
    std::string written;
    for (const skeleton_file& f : skeleton()) {
        if (!write_whole_file(folder / f.name, f.bytes)) {
            report.error((folder / f.name).string(), 0, "cannot be written");
            return 1;
        }
        written += " " + f.name;
    }
    std::cout << "A new lesson in " << label << ":" << written << "\n"
              << "Run pictutor in that folder to try it, and pictutor-kit check after each change.\n";
    return 0;
}

}  // namespace

CLI::App* add_new_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("new", "Make a lesson skeleton to start from: a picture, one question box, help and a title");
    static fs::path folder;
    static bool force = false;
    cmd->add_option("DIR", folder, "the folder to make the lesson in (made when missing)")->required();
    cmd->add_flag("-f,--force", force, "write into a folder that is not empty (the skeleton's files are replaced)");
    cmd->callback([&status] { status = make_lesson(folder, force); });
    return cmd;
}

}  // namespace kit
