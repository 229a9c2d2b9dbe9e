// `import`: a PNG or JPEG becomes a lesson picture, STEM.pic and STEM.pal.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "content/lesson_format.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/lesson_text.h"
#include "kit/picture_import.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// STEM as given, less a .pic or .pal an author may have added.
fs::path stem_of(fs::path stem) {
    // Only an extension written all in small or all in capital letters is taken off, and only the
    // last one: "cat.pic" gives "cat", while "cat.v2" stays whole. Without this, "cat.pic" would
    // end up as "cat.pic.pic".
    const std::string ext = stem.extension().string();
    if (ext == ".pic" || ext == ".pal" || ext == ".PIC" || ext == ".PAL") stem.replace_extension();
    return stem;
}

// Appends instead of calling replace_extension, which would eat part of a stem with a dot in it:
// "unit1.2" has to give "unit1.2.pic", not "unit1.pic".
fs::path with_extension(const fs::path& stem, const char* ext) { return fs::path(stem.string() + ext); }

std::string one_decimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The space goes in front of an entry once the text holds something, so there is none at either
// end.
std::string values_text(const pictutor::palette_values& palette) {
    std::string out;
    for (const auto v : palette) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// A fixed palette from --palette: "default" or a .pal file of 16 entries 0-63.
bool fixed_palette(const std::string& choice, pictutor::palette_values& palette, diagnostics& report) {
    // The word wins over a file of that name; such a file can still be given as "./default".
    if (choice == "default") {
        palette = pictutor::ega_default_palette;
        return true;
    }
    std::string bytes;
    read_rules rules;
    rules.max_bytes = largest_binary_lesson_file;
    if (std::string why = read_file(choice, bytes, rules); !why.empty()) {
        report.error(shown(fs::path(choice)), 0, why);
        return false;
    }
    // Too few bytes is an error, since entries would be missing; too many is only a warning. With
    // the 32 bytes the message describes, a file of 40 draws a warning about 8 and is used.
    if (bytes.size() < pictutor::palette_bytes) {
        report.error(choice, 0, "holds " + std::to_string(bytes.size()) + " bytes: a palette has " +
                                    std::to_string(pictutor::palette_bytes) + " (16 entries of 2 bytes)");
        return false;
    }
    if (bytes.size() > pictutor::palette_bytes)
        report.warning(choice, 0, "the " + std::to_string(bytes.size() - pictutor::palette_bytes) +
                                      " bytes after the 16 entries are not read");
    palette = pictutor::decode_palette(bytes, pictutor::palette_values{});
    // The loop goes on after a bad entry, so one run reports them all; ok remembers that there was
    // one.
    bool ok = true;
    for (std::size_t i = 0; i < palette.size(); ++i)
        if (palette[i] < 0 || palette[i] > 63) {
            report.error(choice, 0, "entry " + std::to_string(i) + " holds " + std::to_string(palette[i]) +
                                        ", not an EGA colour (0-63)");
            ok = false;
        }
    if (!ok) return false;
    // The roles serve only for the two warnings here: the palette goes back to the caller with the
    // values the file gave.
    const auto roles = pictutor::choose_colour_roles(palette);
    if (roles.light_raised)
        report.warning(choice, 0, "no entry reaches 63: pictutor shows entry 15 as 63 (its light colour), and the picture is drawn so");
    if (roles.dark_lowered)
        report.warning(choice, 0, "pictutor shows the darkest entry, " + std::to_string(roles.black) +
                                      ", as 0 (its dark colour), and the picture is drawn so");
    return true;
}

// Gives the command's exit status: 0 when both files are in place, 1 after an error already
// reported to stderr. The summary goes to stdout. The palette is settled before the picture is
// read, so a bad palette file costs no decoding.
int run_import(const fs::path& image, const fs::path& stem_given, const std::string& fit, const std::string& palette_choice,
               bool no_dither) {
    diagnostics report(std::cerr);
    import_options options;
    static const std::map<std::string, fit_mode> fits = {
        {"crop", fit_mode::crop}, {"pad", fit_mode::pad}, {"stretch", fit_mode::stretch}};
    // at() throws for a word not in the map. The check on --fit lets through just these three, so
    // a new mode has to be added in both places.
    options.fit = fits.at(fit);
    options.dither = !no_dither;
    // For "auto" options.palette stays empty, and the summary below picks its wording by the same
    // test.
    if (palette_choice != "auto") {
        pictutor::palette_values fixed{};
        // fixed_palette has reported the reason itself, so nothing is added here.
        if (!fixed_palette(palette_choice, fixed, report)) return 1;
        options.palette = fixed;
    }

    rgb_image source;
    const image_read read = read_image(image, source);
    if (!read.ok) {
        report.error(shown(image), 0, read.error);
        return 1;
    }
    // A damaged JPEG that still decodes is imported; the warning does not change the exit status.
    if (!read.warning.empty()) report.warning(shown(image), 0, read.warning);

    const imported_picture result = import_picture(source, options);
    const fs::path stem = stem_of(stem_given);
    const fs::path pic = with_extension(stem, ".pic"), pal = with_extension(stem, ".pal");
    // Both written whole beside their targets before either takes its place.
    output_file pic_out, pal_out;
    // The tuples hold pointers to the files because the loop works on copies of the tuples. A
    // failure on either file returns before any commit, and the destructors of pic_out and pal_out
    // then remove the hidden files, leaving earlier targets as they were.
    for (auto [file, path, bytes] : {std::tuple{&pic_out, &pic, pictutor::encode_bitmap(result.picture)},
                                     std::tuple{&pal_out, &pal, pictutor::encode_palette(result.palette)}}) {
        std::string why = file->open(*path);
        if (why.empty() && !file->write(bytes)) why = file->error();
        if (!why.empty()) {
            report.error(shown(*path), 0, why);
            return 1;
        }
    }
    // Commits come in a loop of their own, after all bytes are written, so a full disk is met
    // before a target is replaced. If the .pic cannot be put in place, the .pal is not committed
    // either.
    for (auto [file, path] : {std::pair{&pic_out, &pic}, std::pair{&pal_out, &pal}})
        if (std::string why = file->commit(); !why.empty()) {
            report.error(shown(*path), 0, why);
            return 1;
        }
    // Each note brings its own leading comma, as it follows "dithered" or "not dithered" inside
    // the brackets: "(crop, palette chosen, dithered, transparent parts on white)".
    std::string notes;
    if (read.orientation != 1) notes += ", turned upright (EXIF orientation " + std::to_string(read.orientation) + ")";
    if (read.had_transparency) notes += ", transparent parts on white";
    std::cout << shown(image) << ": " << source.width << " x " << source.height << " pixels -> " << shown(pic) << ", "
              << shown(pal) << " (" << fit << ", " << (options.palette ? "palette " + palette_choice : "palette chosen")
              << ", " << (options.dither ? "dithered" : "not dithered") << notes << ")\n";
    std::cout << "palette: " << values_text(result.palette) << '\n';
    // Dithering mixes colours across neighbouring pixels, so single pixels can be far off while a
    // small area comes close; the 3 x 3 figures show the second.
    std::cout << "colour error (CIELAB \u0394E): per pixel mean " << one_decimal(result.error.pixel.mean) << ", worst "
              << one_decimal(result.error.pixel.worst) << "; over 3 x 3 pixels mean " << one_decimal(result.error.smoothed.mean)
              << ", worst " << one_decimal(result.error.smoothed.worst) << '\n';
    return 0;
}

}  // namespace

// Registers the subcommand and returns at once; the import runs later, from the callback, when
// CLI11 has parsed the command line. status is kept by reference and must outlive that parse.
CLI::App* add_import_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("import", "A PNG or JPEG picture as a lesson picture: STEM.pic and STEM.pal");
    // Static because CLI11 keeps references to these variables and writes to them during the
    // parse, after this function has returned.
    static fs::path image;
    static fs::path stem;
    static std::string fit = "crop";
    static std::string palette = "auto";
    static bool no_dither = false;
    cmd->add_option("IMAGE", image, "the PNG or JPEG picture")->required();
    cmd->add_option("STEM", stem, "the image set's name: writes STEM.pic and STEM.pal")->required();
    // The check runs during the parse, so a wrong word is refused before run_import sees it.
    // capture_default_str puts the variable's present value in the help, which is why the defaults
    // are set above.
    cmd->add_option("--fit", fit,
                    "a picture of another shape than the area (321 x 201, seen as 321 x 276 on the 4:3 monitor): "
                    "crop to the centre, pad with black bars, or stretch")
        ->check(CLI::IsMember({"crop", "pad", "stretch"}))
        ->capture_default_str();
    cmd->add_option("--palette", palette,
                    "auto: 16 of the EGA's 64 colours chosen for the picture; default: the EGA's own palette; "
                    "or a .pal file to draw with")
        ->capture_default_str();
    cmd->add_flag("--no-dither", no_dither, "nearest colours only, no Floyd-Steinberg dithering");
    // Only status needs capturing; the static variables are reachable without it.
    cmd->callback([&status] { status = run_import(image, stem, fit, palette, no_dither); });
    return cmd;
}

}  // namespace kit
