// `export`: a lesson picture as pictutor shows it, as a PNG.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "host/script/png_writer.h"
#include "kit/colour_space.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/picture_import.h"
#include "kit/resample.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// Reads one file of the image set and reports a failure itself, so the caller needs only the
// result. The size limit comes from the file's name, so a .pic and a .pal can have different ones.
bool read_lesson_file(const fs::path& path, std::string& bytes, diagnostics& report) {
    read_rules rules;
    rules.max_bytes = largest_lesson_file(path.filename().native());
    if (std::string why = read_file(path, bytes, rules); !why.empty()) {
        report.error(shown(path), 0, why);
        return false;
    }
    return true;
}

// Digits 3 x 5, a row of 3 bits each, top row first.
constexpr std::uint16_t digit_rows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// The screen's pixel coordinates over the exported picture, as box texts give them: a faint line
// every 10 pixels, a strong one every 50, numbered. `first_row[r]` and `row_count[r]` are the
// output rows showing screen row r, so the 4:3 shape keeps screen coordinates.
void draw_grid(std::vector<std::uint32_t>& pixels, int width, int height, int picture_width, int picture_height, int scale,
               const std::vector<int>& first_row, const std::vector<int>& row_count) {
    // Brightness weighted 2:5:1 for red, green and blue; the weights add up to 8, hence the
    // threshold of 8 * 128. Pure green gives 5 * 255 = 1275, over 1024, and counts as light; pure
    // red gives 510 and counts as dark.
    const auto light = [](std::uint32_t c) {
        return 2 * (c >> 16 & 0xFF) + 5 * (c >> 8 & 0xFF) + (c & 0xFF) > 8 * 128;
    };
    // Strong lines black on light, white on dark; faint ones halfway there.
    const auto mark = [&](int x, int y, bool strong) {
        // There is no bounds check here: x and y have to lie inside the output picture.
        std::uint32_t& c = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        const std::uint32_t towards = light(c) ? 0x000000u : 0xFFFFFFu;
        if (strong) {
            c = towards;
            return;
        }
        std::uint32_t mixed = 0;
        // Averages channel by channel, so no carry runs from one channel into the next: 0xAA
        // towards black becomes 0x55.
        for (int shift : {16, 8, 0}) mixed |= (((c >> shift & 0xFF) + (towards >> shift & 0xFF)) / 2) << shift;
        c = mixed;
    };
    // Lines run through the middle of the enlarged pixel: at scale 4, screen column 10 covers
    // output columns 40 to 43 and its line is at 42.
    for (int sx = 0; sx < picture_width; sx += 10) {
        const int x = sx * scale + scale / 2;
        for (int y = 0; y < height; ++y) mark(x, y, sx % 50 == 0);
    }
    for (int sy = 0; sy < picture_height; sy += 10) {
        // Output rows are looked up rather than multiplied out, because with the 4:3 shape screen
        // rows differ in height. This needs a `first_row` of 0 or more for each row used, which
        // holds as long as the output has at least as many rows as the picture.
        const int y = first_row[static_cast<std::size_t>(sy)] + row_count[static_cast<std::size_t>(sy)] / 2;
        for (int x = 0; x < width; ++x) mark(x, y, sy % 50 == 0);
    }
    // Numbers white on a black box, each pixel of a digit `scale` output pixels wide and tall.
    const auto label = [&](int value, int left, int top) {
        // The value must not be negative, as each character is used as an index into `digit_rows`.
        const std::string text = std::to_string(value);
        // A digit takes 3 columns and a gap, and one more column leads in on the left; the 5 rows
        // get a border above and below. "50" at scale 1 is thus 2 * 4 + 1 = 9 wide and 7 high.
        const int box_width = (static_cast<int>(text.size()) * 4 + 1) * scale, box_height = 7 * scale;
        // Moves a box that would run over the right or bottom edge back inside. At scale 1 without
        // the 4:3 shape, the label of row 200 would start at 201 in a picture 201 high, and starts
        // at 194 instead.
        left = std::min(left, width - box_width);
        top = std::min(top, height - box_height);
        // Clipped as well, since in a picture smaller than the box the shift above makes `left` or
        // `top` negative.
        for (int y = std::max(top, 0); y < std::min(top + box_height, height); ++y)
            for (int x = std::max(left, 0); x < std::min(left + box_width, width); ++x) {
                // Position in digit pixels, less the border, which therefore comes out as -1.
                const int u = (x - left) / scale - 1, v = (y - top) / scale - 1;
                const int digit = u / 4, column = u % 4;
                // The range tests come before the table lookup and have to stay there: they keep
                // border and gap pixels from indexing outside the text or the digit's rows.
                const bool on = u >= 0 && v >= 0 && v < 5 && column < 3 && digit < static_cast<int>(text.size()) &&
                                (digit_rows[text[static_cast<std::size_t>(digit)] - '0'][v] >> (2 - column) & 1) != 0;
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    on ? 0xFFFFFFu : 0x000000u;
            }
    };
    // Labels start one enlarged pixel past their line, so that the line itself stays visible.
    for (int sx = 50; sx < picture_width; sx += 50) label(sx, sx * scale + scale / 2 + scale, 0);
    for (int sy = 50; sy < picture_height; sy += 50)
        label(sy, 0, first_row[static_cast<std::size_t>(sy)] + row_count[static_cast<std::size_t>(sy)] / 2 + scale);
    // The zero of both axes is drawn once, clear of the two lines that meet in the corner.
    label(0, scale / 2 + scale, first_row[0] + row_count[0] / 2 + scale);
}

// Returns the exit status: 0 when the PNG was written, 1 after a reported error. Warnings do not
// stop the export, so an incomplete image set can still be looked at.
int run_export(const fs::path& stem_given, fs::path out, bool aspect, int scale, bool grid) {
    // Reports go to standard error here, which leaves standard output to the closing line that
    // names the files.
    diagnostics report(std::cerr);
    fs::path stem = stem_given;
    // Lets the user name either file of the pair instead of the stem. Other endings stay, so
    // "unit1.2" is taken whole.
    if (const auto ext = stem.extension().string(); ext == ".pic" || ext == ".pal" || ext == ".PIC" || ext == ".PAL")
        stem.replace_extension();
    // Endings are appended, not replaced: replace_extension would turn "unit1.2" into "unit1.pic".
    const fs::path pic(stem.string() + ".pic"), pal(stem.string() + ".pal");
    if (out.empty()) out = fs::path(stem.string() + ".png");

    std::string pic_bytes, pal_bytes;
    // Both files are read before either result is tested, so that one run reports problems with
    // both.
    const bool have_pic = read_lesson_file(pic, pic_bytes, report);
    const bool have_pal = read_lesson_file(pal, pal_bytes, report);
    if (!have_pic || !have_pal) return 1;

    const auto picture = pictutor::picture_as_loaded(pic_bytes);
    if (!picture) {
        // Little-endian words that hold the size less one: bytes 0x40 0x01 give 320, reported as
        // 321.
        const auto word = [&](std::size_t at) {
            return static_cast<unsigned char>(pic_bytes[at]) | static_cast<unsigned char>(pic_bytes[at + 1]) << 8;
        };
        report.error(pic.string(), 0, "its size words say " + std::to_string(word(0) + 1) + " x " + std::to_string(word(2) + 1) +
                                          ", more than the picture area holds: pictutor draws nothing");
        return 1;
    }
    if (pic_bytes.size() < pictutor::picture_bytes)
        report.warning(pic.string(), 0, std::to_string(pic_bytes.size()) + " bytes, " +
                                            std::to_string(pictutor::picture_bytes - pic_bytes.size()) +
                                            " short of a whole picture: where data is missing pictutor shows colour 0");
    if (picture->width != pictutor::picture_width || picture->height != pictutor::picture_height)
        report.warning(pic.string(), 0, "a " + std::to_string(picture->width) + " x " + std::to_string(picture->height) +
                                            " picture: it covers only part of the 321 x 201 area");
    // The palette before the first image set is all 0: a short file leaves the rest so.
    if (pal_bytes.size() < pictutor::palette_bytes)
        report.warning(pal.string(), 0, "holds " + std::to_string(pal_bytes.size() / 2) +
                                            " whole entries: the others keep the image set's before, shown here as the first image set "
                                            "finds them (0)");
    const shown_colours colours = colours_shown(pictutor::decode_palette(pal_bytes, pictutor::palette_values{}));
    // The 16 palette entries as 0xRRGGBB; the picture's indices must be below 16 to use this
    // table.
    std::uint32_t rgb[16];
    for (std::size_t i = 0; i < 16; ++i) {
        const auto& c = ega_colours()[colours[i]];
        rgb[i] = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }

    // Each EGA row is 480/350 as tall as a pixel is wide; --aspect shows it so, rows repeated as
    // the nearest row falls.
    const int rows = aspect ? static_cast<int>(std::lround(picture->height * ega_pixel_aspect)) : picture->height;
    const int width = picture->width * scale, height = rows * scale;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // -1 marks a screen row that no output row has shown yet; the loop below fills in both lists
    // for draw_grid.
    std::vector<int> first_row(static_cast<std::size_t>(picture->height), -1), row_count(static_cast<std::size_t>(picture->height), 0);
    for (int y = 0; y < height; ++y) {
        // The nearest source row, with half a step added before dividing. With 201 rows shown as
        // 276, output row 0 takes source row 0, rows 1 and 2 take row 1 (301 / 276 and 502 / 276),
        // and row 3 takes row 2. The result stays below the picture's height, and as the output is
        // never lower than the picture, no source row is skipped.
        const int source_y = static_cast<int>((static_cast<long>(y) * picture->height + picture->height / 2) / height);
        if (first_row[static_cast<std::size_t>(source_y)] < 0) first_row[static_cast<std::size_t>(source_y)] = y;
        ++row_count[static_cast<std::size_t>(source_y)];
        const std::uint8_t* src = picture->indices.data() + static_cast<std::size_t>(source_y) * static_cast<std::size_t>(picture->width);
        std::uint32_t* dst = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        // Integer division repeats each source pixel `scale` times: at scale 3, columns 0 to 2
        // come from source column 0.
        for (int x = 0; x < width; ++x) dst[x] = rgb[src[x / scale]];
    }
    if (grid) draw_grid(pixels, width, height, picture->width, picture->height, scale, first_row, row_count);
    std::string error, png;
    // Encoded in memory first, so a failure here happens before the output file is touched.
    if (!host::encode_png(width, height, pixels.data(), png, error)) {
        report.error(shown(out), 0, error);
        return 1;
    }
    if (std::string why = write_file(out, png); !why.empty()) {
        report.error(shown(out), 0, why);
        return 1;
    }
    std::cout << shown(pic) << ", " << shown(pal) << " -> " << shown(out) << " (" << width << " x " << height
              << (grid ? ", grid of screen coordinates" : "") << ")\n";
    return 0;
}

}  // namespace

// The option variables are static because CLI11 keeps references to them and fills them in while
// parsing, after this function has returned. `status` is captured by reference too and must
// outlive the parse.
CLI::App* add_export_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("export", "A lesson picture as pictutor shows it: STEM.pic and STEM.pal to a PNG");
    static fs::path stem;
    static fs::path out;
    static bool aspect = false;
    static int scale = 1;
    static bool grid = false;
    cmd->add_option("STEM", stem, "the image set's name: reads STEM.pic and STEM.pal")->required();
    cmd->add_option("OUT", out, "the PNG to write (default: STEM.png)");
    cmd->add_flag("--aspect", aspect, "the monitor's shape: 321 x 276 instead of the EGA's 321 x 201 pixels");
    // The range keeps `scale` from being 0, by which the export divides, and bounds the memory:
    // 321 x 276 at 16 is already 5136 x 4416 pixels.
    cmd->add_option("--scale", scale, "each pixel N times as wide and tall")->check(CLI::Range(1, 16))->capture_default_str();
    cmd->add_flag("--grid", grid,
                  "the screen's pixel coordinates drawn over the picture, as box texts give them: a line every 10 "
                  "pixels, numbered every 50");
    cmd->callback([&status] { status = run_export(stem, out, aspect, scale, grid); });
    return cmd;
}

}  // namespace kit
