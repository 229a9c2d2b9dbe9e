// `export`: a lesson picture as pictutor shows it, as a PNG.
#include <cmath>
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
#include "kit/lesson_text.h"
#include "kit/picture_import.h"
#include "kit/resample.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

bool read_lesson_file(const fs::path& path, std::string& bytes, diagnostics& report) {
    std::error_code ec;
    if (fs::is_directory(path, ec) || !read_whole_file(path, bytes)) {
        report.error(path.string(), 0, fs::exists(path, ec) ? "cannot be read" : "no such file");
        return false;
    }
    return true;
}

int run_export(const fs::path& stem_given, fs::path out, bool aspect, int scale) {
    diagnostics report(std::cerr);
    fs::path stem = stem_given;
    if (const auto ext = stem.extension().string(); ext == ".pic" || ext == ".pal" || ext == ".PIC" || ext == ".PAL")
        stem.replace_extension();
    const fs::path pic(stem.string() + ".pic"), pal(stem.string() + ".pal");
    if (out.empty()) out = fs::path(stem.string() + ".png");

    std::string pic_bytes, pal_bytes;
    const bool have_pic = read_lesson_file(pic, pic_bytes, report);
    const bool have_pal = read_lesson_file(pal, pal_bytes, report);
    if (!have_pic || !have_pal) return 1;

    const auto picture = pictutor::picture_as_loaded(pic_bytes);
    if (!picture) {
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
    for (int y = 0; y < height; ++y) {
        const int source_y = static_cast<int>((static_cast<long>(y) * picture->height + picture->height / 2) / height);
        const std::uint8_t* src = picture->indices.data() + static_cast<std::size_t>(source_y) * static_cast<std::size_t>(picture->width);
        std::uint32_t* dst = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) dst[x] = rgb[src[x / scale]];
    }
    std::string error;
    if (!host::write_png(out, width, height, pixels.data(), error)) {
        report.error(out.string(), 0, error);
        return 1;
    }
    std::cout << pic.string() << ", " << pal.string() << " -> " << out.string() << " (" << width << " x " << height << ")\n";
    return 0;
}

}  // namespace

CLI::App* add_export_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("export", "A lesson picture as pictutor shows it: STEM.pic and STEM.pal to a PNG");
    static fs::path stem;
    static fs::path out;
    static bool aspect = false;
    static int scale = 1;
    cmd->add_option("STEM", stem, "the image set's name: reads STEM.pic and STEM.pal")->required();
    cmd->add_option("OUT", out, "the PNG to write (default: STEM.png)");
    cmd->add_flag("--aspect", aspect, "the monitor's shape: 321 x 276 instead of the EGA's 321 x 201 pixels");
    cmd->add_option("--scale", scale, "each pixel N times as wide and tall")->check(CLI::Range(1, 16))->capture_default_str();
    cmd->callback([&status] { status = run_export(stem, out, aspect, scale); });
    return cmd;
}

}  // namespace kit
