// `import` and `export`: an author's PNG or JPEG to STEM.pic and STEM.pal and back to a PNG, as
// pictutor shows it. The pictures are made here, with libpng and libjpeg.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "host/script/png_writer.h"
#include "kit/image_io.h"
#include "kit_run.h"
#include "pc/display.h"

namespace {

using kit_testing::scratch;

// Runs the kit's `import` and `export` commands end to end, in scratch directories, against
// pictures whose every pixel is known. A test builds pixels from a formula, saves them as PNG or
// JPEG, and passes the file name to dir.kit, which returns the exit status, standard output and
// standard error. What import wrote is then decoded by read_pic and read_pal and compared as
// palette indices; what export wrote is read back by read_png and compared as RGB. Hand-edited
// headers, EXIF segments and repeated scans give the reader input that the encoders would not
// write by themselves. Each table row gets a scratch directory of its own, apart from the export
// tests that draw one stored picture in several shapes.
constexpr int W = pictutor::picture_width;
constexpr int H = pictutor::picture_height;

// 0x00RRGGBB pixels, row by row.
struct pixels {
    int width = 0;
    int height = 0;
    // Holds width * height entries; the exception is what read_png returns on failure, an empty
    // vector with a width and height of 0.
    std::vector<std::uint32_t> rgb;
    // Row-major lookup with no range check: the caller keeps x below width and y below height. In
    // a picture 321 wide, (5, 2) is element 647.
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};

// Calls `colour` exactly once per pixel, left to right and top to bottom. photo_like depends on
// that order, because its noise generator moves on one step at each call.
pixels make(int width, int height, const std::function<std::uint32_t(int, int)>& colour) {
    pixels p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.rgb[static_cast<std::size_t>(y * width + x)] = colour(x, y);
    return p;
}

// Takes an EGA colour value, not a palette index, and packs it in the layout that `pixels` uses,
// so that expected and decoded pixels compare with ==. To show a palette entry, look up its value
// first, as in_colours does.
std::uint32_t ega(int value) {
    const pc::rgb c = pc::ega_to_rgb(static_cast<std::uint8_t>(value));
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

// ASSERT_TRUE works only in a function returning void, and it leaves just this helper: after a
// failure the calling test is marked failed but carries on.
void write_png(const scratch& dir, const std::string& name, const pixels& p) {
    std::string error;
    ASSERT_TRUE(host::write_png(dir.path() / name, p.width, p.height, p.rgb.data(), error)) << error;
}

// Reads through libpng's simplified API. As it returns a value it cannot use ASSERT, so a failure
// to open is recorded with ADD_FAILURE and an empty picture comes back, which the size checks in
// the tests then stop at.
pixels read_png(const scratch& dir, const std::string& name) {
    png_image image;
    // libpng requires the structure to be zeroed and its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    pixels p;
    if (!png_image_begin_read_from_file(&image, (dir.path() / name).c_str())) {
        ADD_FAILURE() << name << ": " << image.message;
        return p;
    }
    // Asks libpng to convert whatever the file holds to three bytes a pixel. It must be set after
    // the header is read and before PNG_IMAGE_SIZE, which works out the buffer's size from it. The
    // row stride of 0 passed below means rows packed without padding, so the bytes can be walked
    // in threes.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) << image.message;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
        p.rgb.push_back(std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2]);
    return p;
}

// A JPEG of `p` (grey when `grey`), at the given quality.
void write_jpeg(const scratch& dir, const std::string& name, const pixels& p, int quality, bool grey = false) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it. The standard handler ends the process on a fatal error, so no return codes are
    // checked here.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    FILE* file = std::fopen((dir.path() / name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(p.width);
    info.image_height = static_cast<JDIMENSION>(p.height);
    // The component count and colour space must be known before jpeg_set_defaults, which chooses
    // the file's own colour space from them: one component for grey, YCbCr for RGB.
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE keeps the quantisation tables within baseline limits. With the default sequential
    // coding the frame header is then the marker 0xFF 0xC0, which jpeg_claiming searches for.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Sized for three samples a pixel; a grey picture fills only the first third.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(p.width) * 3);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const std::uint32_t c = p.at(x, y);
            if (grey) {
                // Takes the lowest byte, blue, as the grey level, so a picture saved as grey
                // should have three equal channels, such as 0x555555.
                row[static_cast<std::size_t>(x)] = static_cast<JSAMPLE>(c & 0xFF);
            } else {
                row[static_cast<std::size_t>(3 * x)] = static_cast<JSAMPLE>(c >> 16);
                row[static_cast<std::size_t>(3 * x + 1)] = static_cast<JSAMPLE>(c >> 8);
                row[static_cast<std::size_t>(3 * x + 2)] = static_cast<JSAMPLE>(c);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing writes out what is still buffered, so the file may be closed only afterwards. It
    // also expects that all image_height rows were written, which the loop above does one row at a
    // time.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// A wrong length or an undecodable file is recorded as a failure without stopping the test; in the
// second case an empty bitmap is returned.
pictutor::bitmap read_pic(const scratch& dir, const std::string& stem) {
    const std::string bytes = dir.read(stem + ".pic");
    EXPECT_EQ(bytes.size(), pictutor::picture_bytes);
    const auto decoded = pictutor::decode_bitmap(bytes);
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(pictutor::bitmap{});
}

// The length is checked on the raw bytes, before decoding: 16 entries of 2 bytes make 32.
pictutor::palette_values read_pal(const scratch& dir, const std::string& stem) {
    const std::string bytes = dir.read(stem + ".pal");
    EXPECT_EQ(bytes.size(), pictutor::palette_bytes);
    return pictutor::decode_palette(bytes, pictutor::palette_values{});
}

// The numbers after "palette:" in import's report: the colours it drew with.
pictutor::palette_values reported_palette(const std::string& out) {
    pictutor::palette_values p{};
    const auto at = out.find("palette: ");
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) return p;
    // 9 is the length of "palette: ".
    std::size_t pos = at + 9;
    for (auto& v : p) {
        std::size_t used = 0;
        // stoi skips the blanks before a number and counts them in `used`, so pos ends just behind
        // the digits. With "10 12" it moves by 2 and then by 3. If something other than a number
        // follows before all 16 are read, stoi throws and the test fails.
        v = static_cast<std::int16_t>(std::stoi(out.substr(pos), &used));
        pos += used;
    }
    return p;
}

// A picture in these 16 EGA colours: bands of every index, and a scatter of single pixels,
// which any blur or error diffusion would smear.
std::vector<std::uint8_t> test_indices() {
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(W * H));
    // The upper 100 rows are bands 20 pixels wide. Below them two horizontal neighbours always
    // differ: the step is 7, changed by at most 4 through the last term, so it lies between 3 and
    // 11 and cannot be a multiple of 16. At y = 100, x = 3 gives 1321 % 16 = 9 and x = 4 gives
    // 1328 % 16 = 0.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            idx[static_cast<std::size_t>(y * W + x)] =
                static_cast<std::uint8_t>(y < 100 ? (x / 20) % 16 : (x * 7 + y * 13 + (x * y) % 5) % 16);
    return idx;
}

// Integer division gives each block of blow_up x blow_up source pixels the colour of one picture
// pixel: with blow_up 2, source columns 4 and 5 both show column 2.
pixels in_colours(const std::vector<std::uint8_t>& idx, const pictutor::palette_values& palette, int blow_up = 1) {
    return make(W * blow_up, H * blow_up, [&](int x, int y) {
        return ega(palette[idx[static_cast<std::size_t>((y / blow_up) * W + x / blow_up)]]);
    });
}

// Every picture pixel is covered by source pixels of one colour, and the palette can hold all
// sixteen colours, so neither scaling nor dithering has any error to spread. The picture must come
// back exactly, with dithering on as well as off.
TEST(KitImportExport, PictureInSixteenEgaColoursComesBackExactly) {
    const std::vector<std::uint8_t> idx = test_indices();
    // Sixteen different values, among them 0 and 63, so that pictutor finds its dark and light
    // colours there and leaves the palette as it is.
    const pictutor::palette_values own = {0, 8, 16, 24, 33, 42, 12, 21, 45, 54, 7, 9, 18, 36, 27, 63};
    struct row {
        const char* name;
        std::vector<std::string> options;
        pictutor::palette_values colours;  // of the picture
        int blow_up;                      // source pixels per picture pixel, each way
        bool same_indices;                // a fixed palette: the very indices come back
    };
    const row rows[] = {
        {"palette file", {"--palette", "given.pal"}, own, 1, true},
        {"palette file, each pixel 2 x 2", {"--palette", "given.pal"}, own, 2, true},
        {"default palette", {"--palette", "default"}, pictutor::ega_default_palette, 1, true},
        {"palette chosen", {}, own, 1, false},
        {"palette chosen, not dithered", {"--no-dither"}, own, 1, false},
        {"palette chosen, the EGA's own colours", {}, pictutor::ega_default_palette, 3, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("import-exact");
        // Written for every row, though only those with "given.pal" among their options read it.
        dir.write("given.pal", pictutor::encode_palette(r.colours));
        const pixels source = in_colours(idx, r.colours, r.blow_up);
        write_png(dir, "source.png", source);
        // Stretching maps the whole source onto the whole 321 x 201 area, pixel for pixel or block
        // for block. The other modes keep the source's shape as the monitor shows it, and would
        // cut or shrink this one.
        std::vector<std::string> args = {"import", "source.png", "PIC", "--fit", "stretch"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const auto imported = dir.kit(args);
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_NE(imported.out.find("colour error (CIELAB \u0394E): per pixel mean 0.0, worst 0.0"), std::string::npos)
            << imported.out;

        const pictutor::bitmap pic = read_pic(dir, "PIC");
        const pictutor::palette_values pal = read_pal(dir, "PIC");
        // A palette that import chooses may hold the same colours in another order. For those rows
        // only the colours shown, compared after the export, can be expected to match.
        if (r.same_indices) {
            EXPECT_EQ(pic.indices, idx);
            EXPECT_EQ(pal, r.colours);
        }
        const auto exported = dir.kit({"export", "PIC"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        const pixels shown = read_png(dir, "PIC.png");
        ASSERT_EQ(shown.width, W);
        ASSERT_EQ(shown.height, H);
        // Compared with the picture at its own size, whatever the blow-up of the source was,
        // because export without options writes one pixel per picture pixel.
        EXPECT_EQ(shown.rgb, in_colours(idx, r.colours).rgb);
    }
}

// Each case turns rows or columns of the imported picture into text and compares run lengths, so
// that a shift by a single pixel at an edge shows up as a different number.
TEST(KitImportExport, FitModesOnPicturesOfOtherShapes) {
    // Thirds of pure EGA red, green and blue across (or down) a picture far from the area's
    // 321 x 276 shape as the monitor shows it; 963 = 3 x 321, so that the thirds' edges fall on
    // pixel edges of the picture wherever a whole side is shown.
    const auto thirds = [](int width, int height, bool across) {
        // For a side of 963, 3 * 320 / 963 is 0 and 3 * 321 / 963 is 1: the first third ends
        // exactly after pixel 320. Reduced to 321 pixels, each third is 107 wide.
        return make(width, height, [=](int x, int y) {
            const int third = across ? 3 * x / width : 3 * y / height;
            // These are EGA values, not indices; 4, 2 and 1 happen to be both in the default
            // palette.
            return ega(third == 0 ? 4 : third == 1 ? 2 : 1);
        });
    };
    // Indices in the default palette: 0 black, 1 blue, 2 green, 4 red.
    const auto column = [](const pictutor::bitmap& pic, int x) {
        // One character per pixel, '0' plus the index. The pictures here use 0, 1, 2 and 4, which
        // read as digits; an unexpected 15 would appear as '?'.
        std::string out;
        for (int y = 0; y < H; ++y) out += static_cast<char>('0' + pic.indices[static_cast<std::size_t>(y * W + x)]);
        return out;
    };
    const auto line = [](const pictutor::bitmap& pic, int y) {
        std::string out;
        for (int x = 0; x < W; ++x) out += static_cast<char>('0' + pic.indices[static_cast<std::size_t>(y * W + x)]);
        return out;
    };
    const auto runs = [](const std::string& s) {  // "4x107 2x107 1x107"
        std::string out;
        // The loop has no step of its own: i jumps to j, the start of the next run. j is always
        // past i, because a character equals itself, so the loop ends. "0011" becomes "0x2 1x2".
        for (std::size_t i = 0; i < s.size();) {
            std::size_t j = i;
            while (j < s.size() && s[j] == s[i]) ++j;
            out += (out.empty() ? "" : " ") + std::string(1, s[i]) + "x" + std::to_string(j - i);
            i = j;
        }
        return out;
    };
    struct row {
        const char* name;
        int width, height;
        bool across;
        const char* fit;
        std::function<void(const pictutor::bitmap&)> check;
    };
    const row rows[] = {
        // 963 x 240 cut to 240 * 321/276 = 279 wide around the centre: the green third only.
        {"wide, crop", 963, 240, true, "crop",
         [&](const pictutor::bitmap& pic) {
             // The cut runs from about column 342 to 621 of the source, inside the green third,
             // which is columns 321 to 641.
             for (int y : {0, 100, 200}) EXPECT_EQ(runs(line(pic, y)), "2x321");
         }},
        // The whole width shown, 58.3 rows tall from row 71.3: black bars above (rows 0-70)
        // and below (130-200); rows 71 and 129 are partly bar.
        {"wide, pad", 963, 240, true, "pad",
         [&](const pictutor::bitmap& pic) {
             // At full width the picture is 321 * 240 / 963 = 80 units tall on the monitor, or 80
             // * 201 / 276 = 58.3 rows. Rows 71 and 129 hold part bar and part picture, so their
             // index is left open and neither branch checks them.
             for (int y = 0; y < H; ++y) {
                 if (y <= 70 || y >= 130) {
                     EXPECT_EQ(runs(line(pic, y)), "0x321") << y;
                 } else if (y >= 72 && y <= 128) {
                     EXPECT_EQ(runs(line(pic, y)), "4x107 2x107 1x107") << y;
                 }
             }
         }},
        {"wide, stretch", 963, 240, true, "stretch",
         [&](const pictutor::bitmap& pic) {
             for (int y : {0, 100, 200}) EXPECT_EQ(runs(line(pic, y)), "4x107 2x107 1x107");
         }},
        // 240 x 963, thirds down: pad shows it 68.7 columns wide from column 126.15, black
        // bars either side.
        {"tall, pad", 240, 963, false, "pad",
         [&](const pictutor::bitmap& pic) {
             // The whole height is shown here, so each third takes 201 / 3 = 67 rows.
             EXPECT_EQ(runs(column(pic, 160)), "4x67 2x67 1x67");
             for (int y : {0, 100, 200}) {
                 const std::string l = line(pic, y);
                 // Columns 0-125 and 195-320 are bar, 126 columns on each side; 127-193 must be
                 // free of black. Columns 126 and 194 are only partly covered and are not checked.
                 EXPECT_EQ(l.substr(0, 126), std::string(126, '0')) << y;
                 EXPECT_EQ(l.substr(195), std::string(126, '0')) << y;
                 EXPECT_EQ(l.substr(127, 67).find('0'), std::string::npos) << y;
             }
         }},
        // Cut to 240 * 276/321 = 206 rows around the centre: green only.
        {"tall, crop", 240, 963, false, "crop",
         [&](const pictutor::bitmap& pic) {
             // The 206 rows kept run from about row 378 to 585 of the source, within its green
             // third (321 to 641).
             EXPECT_EQ(runs(column(pic, 0)), "2x201");
             EXPECT_EQ(runs(line(pic, 0)), "2x321");
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("import-fit");
        write_png(dir, "shape.png", thirds(r.width, r.height, r.across));
        // A fixed palette makes the indices known beforehand, and without dithering a partly
        // covered row or column cannot scatter stray indices into its neighbours.
        const auto result = dir.kit({"import", "shape.png", "SHAPE", "--fit", r.fit, "--palette", "default", "--no-dither"});
        ASSERT_EQ(result.status, 0) << result.err;
        r.check(read_pic(dir, "SHAPE"));
    }
}

// The palette is left for import to choose. Without dithering each flat half must use a single
// entry; with it, several entries whose average light comes close to the source colour.
TEST(KitImportExport, DitheringOffGivesFlatAreasOnGivesTheirColourOnAverage) {
    // Left half a brown no EGA colour matches, right half a slate blue; 642 x 402 so that each
    // picture pixel is the mean of 2 x 2 source pixels.
    const std::uint32_t brown = 0xA0642D, slate = 0x3C5A8C;
    const pixels source = make(2 * W, 2 * H, [&](int x, int) { return x < W ? brown : slate; });
    // Converts one sRGB channel to linear light; shift 16 picks red, 8 green, 0 blue. Averages
    // have to be taken on this scale, since light from neighbouring pixels adds up linearly and
    // sRGB values do not. 0xA0 is 0.63 of full scale in sRGB but only about 0.35 in linear light.
    const auto linear = [](std::uint32_t c, int shift) {
        const double v = ((c >> shift) & 0xFF) / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dithered" : "not dithered");
        scratch dir("import-flat");
        write_png(dir, "flat.png", source);
        std::vector<std::string> args = {"import", "flat.png", "FLAT", "--fit", "stretch"};
        if (!dither) args.push_back("--no-dither");
        ASSERT_EQ(dir.kit(args).status, 0);
        const pictutor::bitmap pic = read_pic(dir, "FLAT");
        const pictutor::palette_values pal = read_pal(dir, "FLAT");
        // Column 160 is left out. It covers source columns 320 and 321, one brown and one slate,
        // and so is a mixture of both. Each range holds 160 columns, or 32160 pixels.
        for (const auto& [from, to, colour] : {std::tuple{0, 160, brown}, std::tuple{161, 321, slate}}) {
            std::set<int> used;
            double sum[3] = {};
            int n = 0;
            for (int y = 0; y < H; ++y)
                for (int x = from; x < to; ++x) {
                    const int i = pic.indices[static_cast<std::size_t>(y * W + x)];
                    used.insert(i);
                    // Adds up the colour the entry stands for in the palette import wrote; c = 0,
                    // 1, 2 gives the shifts 16, 8, 0.
                    for (int c = 0; c < 3; ++c) sum[c] += linear(ega(pal[static_cast<std::size_t>(i)]), 16 - 8 * c);
                    ++n;
                }
            if (!dither) {
                EXPECT_EQ(used.size(), 1u) << "one colour for a flat area";
            } else {
                EXPECT_GE(used.size(), 2u) << "a colour no entry holds is mixed from several";
                // The mix seen from afar is the area's colour, to within 3 % of full scale in
                // linear light on each channel.
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c] / n, linear(colour, 16 - 8 * c), 0.03) << "channel " << c;
            }
        }
    }
}

// A photograph-like picture: gradients, soft shapes and fine noise in many colours.
pixels photo_like(int width, int height) {
    // The seed is fixed, so that each run sees the same picture. The generator below relies on
    // unsigned arithmetic wrapping at 32 bits.
    std::uint32_t seed = 12345;
    return make(width, height, [&](int x, int y) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits, 0 to 15, moved to -8 to 7. The three channels of a pixel share the
        // same noise.
        const int noise = static_cast<int>(seed >> 28) - 8;
        const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
        // A soft round spot, 1 at its centre (0.6, 0.4 of the picture) and falling off smoothly.
        const double blob = std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 12);
        // Clamps before the channels are shifted together: a value below 0 or above 255 would
        // spill into the bits of its neighbours.
        const auto channel = [&](double value) {
            return static_cast<std::uint32_t>(std::clamp(static_cast<int>(value * 255) + noise, 0, 255));
        };
        return channel(0.2 + 0.7 * blob) << 16 | channel(0.3 + 0.4 * v) << 8 | channel(0.7 - 0.5 * u + 0.2 * blob);
    });
}

// Ties four things together: the palette in import's report, the one in the .pal file, the one
// pictutor would show after assigning its light and dark roles, and the colours in the exported
// PNG. All of them must agree, or the picture would be seen in colours it was not drawn for.
TEST(KitImportExport, PaletteWrittenIsShownUnchangedAndExportShowsWhatImportDrew) {
    struct row {
        const char* name;
        std::vector<std::string> options;
        std::string warning;  // on the palette file, or "" for none
    };
    // Neither 0 nor 63 in it: pictutor raises entry 15 to 63 and shows entry 0 (the darkest) as 0.
    const pictutor::palette_values dim = {10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40};
    const row rows[] = {
        {"palette chosen", {}, ""},
        {"default palette", {"--palette", "default"}, ""},
        {"palette file without black or white",
         {"--palette", "dim.pal"},
         "dim.pal: warning: no entry reaches 63: pictutor shows entry 15 as 63 (its light colour), and the picture is drawn so\n"
         "dim.pal: warning: pictutor shows the darkest entry, 0, as 0 (its dark colour), and the picture is drawn so\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("import-roles");
        dir.write("dim.pal", pictutor::encode_palette(dim));
        // No --fit is given, and it does not matter which mode applies: the export is compared
        // with the indices import wrote, not with the source.
        write_png(dir, "photo.png", photo_like(400, 300));
        std::vector<std::string> args = {"import", "photo.png", "PHOTO"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const auto imported = dir.kit(args);
        ASSERT_EQ(imported.status, 0) << imported.err;
        // Compares all of standard error, so the rows with an empty warning also require that
        // import says nothing there.
        EXPECT_EQ(imported.err, r.warning);

        const pictutor::palette_values pal = read_pal(dir, "PHOTO");
        const pictutor::palette_values drew = reported_palette(imported.out);
        EXPECT_EQ(pal, drew) << "the palette written is the one drawn with";
        // Applies pictutor's own choice of roles to the written file. As import has already drawn
        // with the raised and lowered entries, this second pass must find nothing left to change.
        const auto roles = pictutor::choose_colour_roles(pal);
        EXPECT_EQ(roles.shown, pal) << "loading it changes nothing";
        EXPECT_FALSE(roles.light_raised);
        EXPECT_FALSE(roles.dark_lowered);
        EXPECT_EQ(pal[static_cast<std::size_t>(roles.white)], 63);
        EXPECT_EQ(pal[static_cast<std::size_t>(roles.black)], 0);
        EXPECT_NE(roles.white, roles.black);

        const pictutor::bitmap pic = read_pic(dir, "PHOTO");
        const auto exported = dir.kit({"export", "PHOTO", "shown.png"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        const pixels shown = read_png(dir, "shown.png");
        ASSERT_EQ(shown.rgb.size(), pic.indices.size());
        std::size_t differ = 0;
        // Counts the mismatches instead of checking each pixel, so that a wrong palette gives one
        // failure and not up to 64521.
        for (std::size_t i = 0; i < pic.indices.size(); ++i) differ += shown.rgb[i] != ega(drew[pic.indices[i]]);
        EXPECT_EQ(differ, 0u);
        // Entry 15 goes from 40 to 63 and entry 0 from 10 to 0, as the two warnings say; the
        // fourteen between them must be untouched.
        if (r.name == std::string("palette file without black or white")) {
            EXPECT_EQ(pal[15], 63);
            EXPECT_EQ(pal[0], 0);
            for (std::size_t i = 1; i < 15; ++i) EXPECT_EQ(pal[i], dim[i]);
        }
    }
}

TEST(KitImportExport, ChosenPaletteHoldsSixteenDistinctColoursAroundBlackAndWhite) {
    // Pictures that need fewer than 16 colours still get 16 different ones, black in entry 0 and
    // white in entry 15.
    struct row {
        const char* name;
        pixels picture;
    };
    // The smallest source is a single pixel, which import has to enlarge to the whole area as well
    // as find fifteen further colours for.
    const row rows[] = {
        {"one pixel of brown", make(1, 1, [](int, int) { return 0x804020u; })},
        {"two greys", make(64, 64, [](int x, int) { return x < 32 ? 0x333333u : 0x999999u; })},
        {"photograph-like", photo_like(200, 150)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("import-distinct");
        write_png(dir, "in.png", r.picture);
        const auto result = dir.kit({"import", "in.png", "IN"});
        ASSERT_EQ(result.status, 0) << result.err;
        const pictutor::palette_values pal = read_pal(dir, "IN");
        // A set drops duplicates, so a size of 16 means that no two entries are equal.
        EXPECT_EQ(std::set<int>(pal.begin(), pal.end()).size(), 16u) << result.out;
        EXPECT_EQ(pal[0], 0);
        EXPECT_EQ(pal[15], 63);
        for (const auto v : pal) EXPECT_TRUE(v >= 0 && v <= 63) << v;
    }
}

TEST(KitImportExport, ExportShowsThePaletteAsTheProgramDoes) {
    // The roles are applied first, by signed value; then each value keeps its low six bits in
    // the palette register. Entry 3 = 70 is the largest (the light role, left as it is: it
    // reaches 63) and shows as 70 & 63 = 6; entry 5 = -2 is the darkest, not above 0 and so not
    // lowered, and shows as -2 & 63 = 62.
    pictutor::palette_values pal = pictutor::ega_default_palette;
    pal[3] = 70;
    pal[5] = -2;
    // This entry must still show as 40: entry 3 already reaches 63, so there is no reason to raise
    // entry 15.
    pal[15] = 40;
    scratch dir("export-roles");
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(W * H));
    // Puts indices 0 to 15 in the first sixteen pixels of the top row, where the loop at the end
    // reads one entry from each.
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<std::uint8_t>(i % 16);
    dir.write("ODD.pic", pictutor::encode_bitmap({W, H, idx}));
    dir.write("ODD.pal", pictutor::encode_palette(pal));
    const auto result = dir.kit({"export", "ODD"});
    ASSERT_EQ(result.status, 0) << result.err;
    const pixels shown = read_png(dir, "ODD.png");
    ASSERT_EQ(shown.width, W);
    for (int i = 0; i < 16; ++i) {
        const int expected = i == 3 ? 6 : i == 5 ? 62 : pal[static_cast<std::size_t>(i)];
        EXPECT_EQ(shown.rgb[static_cast<std::size_t>(i)], ega(expected)) << "entry " << i;
    }
}

// Checks that enlarging repeats whole rows and columns and does not blend or drop any. At scale 1,
// --aspect turns 201 rows into 276, so 75 output rows have to be repeats.
TEST(KitImportExport, ExportAspectAndScale) {
    // Each row its own index, so that the rows shown can be traced back.
    scratch dir("export-aspect");
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(W * H));
    // Two neighbouring rows differ by 1 in every pixel, so an output row can match only one of the
    // two candidates below. Rows 16 apart are identical, which is why the search must not look
    // further than the next row.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) idx[static_cast<std::size_t>(y * W + x)] = static_cast<std::uint8_t>((y + x / 40) % 16);
    dir.write("ROWS.pic", pictutor::encode_bitmap({W, H, idx}));
    dir.write("ROWS.pal", pictutor::encode_palette(pictutor::ega_default_palette));
    struct row {
        std::vector<std::string> options;
        int width, height, scale;
    };
    const row rows[] = {
        {{}, 321, 201, 1}, {{"--aspect"}, 321, 276, 1}, {{"--scale", "2"}, 642, 402, 2}, {{"--aspect", "--scale", "3"}, 963, 828, 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.width);
        std::vector<std::string> args = {"export", "ROWS", "out.png"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const auto result = dir.kit(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const pixels shown = read_png(dir, "out.png");
        ASSERT_EQ(shown.width, r.width);
        ASSERT_EQ(shown.height, r.height);
        // Every row of the picture shows, in order, as whole rows; each pixel `scale` wide.
        int source_row = -1;
        for (int y = 0; y < shown.height; ++y) {
            int match = -1;
            // Tries the row matched last, which may be repeated, and then the one after it.
            // source_row starts at -1, so for the first output row the range is just row 0. A
            // skipped or blended row matches neither and leaves match at -1.
            for (int s = std::max(source_row, 0); s <= std::min(source_row + 1, H - 1) && match < 0; ++s) {
                bool same = true;
                for (int x = 0; x < shown.width && same; ++x)
                    same = shown.at(x, y) == ega(pictutor::ega_default_palette[idx[static_cast<std::size_t>(s * W + x / r.scale)]]);
                if (same) match = s;
            }
            ASSERT_GE(match, 0) << "row " << y << " is not the next row of the picture";
            source_row = match;
        }
        // The loop shows that no row was skipped on the way; this shows that the last one was
        // reached.
        EXPECT_EQ(source_row, H - 1);
    }
}

TEST(KitImportExport, JpegPicturesAreRead) {
    // Quadrants of four EGA colours, far enough apart that JPEG's small errors keep each
    // quadrant's middle on its own colour.
    const int quadrant[4] = {4, 2, 1, 14};  // red, green, blue, yellow in the default palette
    const pixels source = make(400, 300, [&](int x, int y) {
        // Bit 0 is set in the right half and bit 1 in the lower half: 0 top left, 1 top right, 2
        // bottom left, 3 bottom right.
        const int q = (x < 200 ? 0 : 1) + (y < 150 ? 0 : 2);
        // The quadrant table holds palette indices, so the EGA value is looked up before it
        // becomes RGB.
        return ega(pictutor::ega_default_palette[static_cast<std::size_t>(quadrant[q])]);
    });
    const pixels grey = make(400, 300, [](int x, int) { return x < 200 ? 0x555555u : 0xAAAAAAu; });
    for (const bool is_grey : {false, true}) {
        SCOPED_TRACE(is_grey ? "greyscale JPEG" : "colour JPEG");
        scratch dir("import-jpeg");
        write_jpeg(dir, "photo.jpg", is_grey ? grey : source, 95, is_grey);
        const auto result = dir.kit({"import", "photo.jpg", "JPG", "--fit", "stretch", "--palette", "default", "--no-dither"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("photo.jpg: 400 x 300 pixels -> JPG.pic, JPG.pal"), std::string::npos) << result.out;
        const pictutor::bitmap pic = read_pic(dir, "JPG");
        // The sample points are the middles of the quadrants in the 321 x 201 picture, far from
        // the borders, where compression and scaling mix the colours.
        for (const auto& [x, y, q] : {std::tuple{80, 50, 0}, std::tuple{240, 50, 1}, std::tuple{80, 150, 2}, std::tuple{240, 150, 3}}) {
            // The grey picture is split only into left and right, so the parity of q decides:
            // 0x555555 on the left, 0xAAAAAA on the right.
            const int expected = is_grey ? (q % 2 == 0 ? 8 : 7) : quadrant[q];  // 56 is entry 8, 7 is entry 7
            EXPECT_EQ(pic.indices[static_cast<std::size_t>(y * W + x)], expected) << x << "," << y;
        }
    }
}

TEST(KitImportExport, BadInputsAreReportedAndWriteNothing) {
    // The good files are made in a directory of their own, so that each case below starts with
    // only what it writes itself.
    scratch source_dir("import-bad-source");
    write_png(source_dir, "good.png", photo_like(64, 48));
    write_jpeg(source_dir, "good.jpg", photo_like(64, 48), 90);
    const std::string png = source_dir.read("good.png");
    const std::string jpg = source_dir.read("good.jpg");
    struct row {
        const char* name;
        // An empty file name means that nothing is written, and import is then asked for
        // nothing.png.
        std::string file, bytes;
        std::vector<std::string> extra;
        std::string error;  // the whole of standard error
    };
    // The two cut PNGs fail at different stages. Half a file still has its complete header and
    // breaks off later, while 20 bytes are the signature (8), the chunk's length and type (8) and
    // the width (4), so the header itself is incomplete.
    const row rows[] = {
        {"missing file", "", "", {}, "nothing.png: error: no such file\n"},
        {"not a picture", "notes.png", "just some text\n", {}, "notes.png: error: neither a PNG nor a JPEG picture\n"},
        {"empty file", "empty.png", "", {}, "empty.png: error: an empty file, not a picture\n"},
        {"truncated PNG", "cut.png", png.substr(0, png.size() / 2), {}, "cut.png: error: a damaged or truncated PNG: "},
        {"PNG header only", "head.png", png.substr(0, 20), {}, "head.png: error: not a readable PNG: "},
        {"truncated JPEG", "cut.jpg", jpg.substr(0, jpg.size() / 2), {}, "cut.jpg: error: a truncated JPEG: "},
        {"palette file missing", "good.png", png, {"--palette", "none.pal"}, "none.pal: error: no such file\n"},
        {"palette file short", "good.png", png, {"--palette", "short.pal"},
         "short.pal: error: holds 6 bytes: a palette has 32 (16 entries of 2 bytes)\n"},
        {"palette value past 63", "good.png", png, {"--palette", "wide.pal"},
         "wide.pal: error: entry 2 holds 64, not an EGA colour (0-63)\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("import-bad");
        if (!r.file.empty()) dir.write(r.file, r.bytes);
        // The length is given because the string holds zero bytes, which would otherwise end it at
        // once. Six bytes are three entries.
        dir.write("short.pal", std::string("\0\0\1\0\2\0", 6));
        pictutor::palette_values wide = pictutor::ega_default_palette;
        // import accepts only 0 to 63 from a palette file, whereas export takes larger and
        // negative values and shows their low six bits.
        wide[2] = 64;
        dir.write("wide.pal", pictutor::encode_palette(wide));
        std::vector<std::string> args = {"import", r.file.empty() ? "nothing.png" : r.file, "OUT"};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        const auto result = dir.kit(args);
        EXPECT_EQ(result.status, 1);
        // An expected text that ends in a newline is the complete message. One that ends in ": "
        // is a beginning only: what follows it is not compared, and rfind with position 0 tests
        // whether the output starts with it.
        if (r.error.back() == '\n') {
            EXPECT_EQ(result.err, r.error);
        } else {
            EXPECT_EQ(result.err.rfind(r.error, 0), 0u) << result.err;
        }
        // A refused import must leave neither file behind, not even when the picture was good and
        // only the palette was wrong.
        EXPECT_FALSE(dir.exists("OUT.pic"));
        EXPECT_FALSE(dir.exists("OUT.pal"));
    }
}

TEST(KitImportExport, ExportReportsMissingAndBrokenFiles) {
    std::string oversized = pictutor::encode_bitmap({W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W * H), 0)});
    // The word is stored low byte first and holds the width less one: 0x0240 is 576, for a width
    // of 577, where a picture 321 wide has 0x0140.
    oversized[0] = static_cast<char>(0x40);  // width 321 -> 577
    oversized[1] = static_cast<char>(0x02);
    struct row {
        const char* name;
        const char* pic;  // nullptr: not there
        std::string pic_bytes;
        bool pal;
        std::string error;
    };
    const row rows[] = {
        {"no picture", nullptr, "", true, "IMG.pic: error: no such file\n"},
        {"no palette", "IMG.pic", scratch::blank_picture(), false, "IMG.pal: error: no such file\n"},
        {"size words past the area", "IMG.pic", oversized, true,
         "IMG.pic: error: its size words say 577 x 201, more than the picture area holds: pictutor draws nothing\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("export-bad");
        if (r.pic) dir.write(r.pic, r.pic_bytes);
        if (r.pal) dir.write("IMG.pal", pictutor::encode_palette(pictutor::ega_default_palette));
        const auto result = dir.kit({"export", "IMG"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.error);
        // No PNG may appear when either of the two inputs is missing or cannot be drawn.
        EXPECT_FALSE(dir.exists("IMG.png"));
    }
}

// PNG chunks made by hand: the CRC-32 of PNG and zlib over the type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
    // The CRC starts with all bits set and is inverted at the end, as PNG requires.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : type + data) {
        // The cast stops a char above 0x7F from being sign-extended, which would flip the upper 24
        // bits too.
        crc ^= static_cast<unsigned char>(c);
        // One step for each bit, lowest first. 0u - (crc & 1u) is all ones when the low bit is set
        // and zero otherwise, so the polynomial is applied only in the first case.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // The length field counts the data alone. The type is covered by the CRC but not by the
    // length.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc);
}

// TIFF data with one IFD entry, Orientation (0x0112), big- or little-endian.
std::string tiff_orientation(int orientation, bool big_endian) {
    auto u16 = [&](unsigned v) {
        return big_endian ? std::string{static_cast<char>(v >> 8), static_cast<char>(v)}
                          : std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    // Both halves go through u16, so each has its bytes in the chosen order, and the halves
    // themselves are swapped to match.
    auto u32 = [&](std::uint32_t v) { return big_endian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16); };
    // The header is 8 bytes long, so the offset 8 points to the directory right behind it. The
    // directory has one entry: the tag, type 3 (a 16-bit number), a count of 1, and the value in
    // the first half of its four-byte field with zeros after it. The final zero says that no other
    // directory follows. Altogether 26 bytes.
    return std::string(big_endian ? "MM" : "II") + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(3) + u32(1) +
           u16(static_cast<unsigned>(orientation)) + u16(0) + u32(0);
}

// A JPEG file's bytes with an APP1 EXIF segment after its APP0, as a phone writes one.
std::string with_exif_segment(const std::string& jpeg, int orientation, bool big_endian) {
    const std::string body = std::string("Exif\0\0", 6) + tiff_orientation(orientation, big_endian);
    // A JPEG segment's length includes its own two bytes but not the marker: 6 + 26 + 2 = 34.
    const auto length = static_cast<unsigned>(body.size() + 2);
    // JPEG lengths are big-endian, whatever byte order the TIFF data inside uses.
    const std::string segment = std::string("\xFF\xE1") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body;
    // SOI, then APP0 (its length in bytes 4 and 5).
    const std::size_t app0_end = 4 + (static_cast<unsigned char>(jpeg[4]) << 8 | static_cast<unsigned char>(jpeg[5]));
    // The length in bytes 4 and 5 counts from byte 4, so adding 4 gives the end of the segment:
    // with a length of 16, APP0 ends at byte 20 and the new segment begins there.
    return jpeg.substr(0, app0_end) + segment + jpeg.substr(app0_end);
}

// A PNG file's bytes with an eXIf chunk after IHDR.
std::string with_exif_chunk(const std::string& png, int orientation) {
    // Signature 8, then length, type and CRC 12, and the header's data 13: the new chunk goes in
    // at byte 33. It holds the bare TIFF data, without the "Exif" prefix that a JPEG segment
    // carries.
    const std::size_t ihdr_end = 8 + 12 + 13;
    return png.substr(0, ihdr_end) + png_chunk("eXIf", tiff_orientation(orientation, true)) + png.substr(ihdr_end);
}

// Stores the same four quadrants with different tags and checks which one appears in each corner.
// The eight-way table separates turning from mirroring, which a check of the reported size alone
// could not do.
TEST(KitImportExport, PhotographsComeInUprightAsTheirOrientationTagSays) {
    // Quadrants red, green, blue, yellow; each orientation puts a known one in each corner.
    const int quadrant[4] = {4, 2, 1, 14};
    const pixels source = make(400, 300, [&](int x, int y) {
        return ega(pictutor::ega_default_palette[static_cast<std::size_t>(quadrant[(x < 200 ? 0 : 1) + (y < 150 ? 0 : 2)])]);
    });
    scratch made("import-orientation-source");
    write_jpeg(made, "plain.jpg", source, 95);
    write_png(made, "plain.png", source);
    const std::string jpeg = made.read("plain.jpg"), png = made.read("plain.png");
    struct row {
        const char* name;
        std::string bytes;
        // The orientation import should act on, which is not always the one in the file: the tag 9
        // is out of range and is expected to count as 1.
        int orientation;
        std::array<int, 4> corners;  // the source quadrant seen top left, top right, bottom left, bottom right
    };
    // For orientation 6 the stored picture is turned a quarter clockwise: its bottom left quadrant
    // (2) comes to the top left and its top left one (0) to the top right, hence {2, 0, 3, 1}.
    const row rows[] = {
        {"no tag", jpeg, 1, {0, 1, 2, 3}},
        {"orientation 1", with_exif_segment(jpeg, 1, true), 1, {0, 1, 2, 3}},
        {"2: mirrored", with_exif_segment(jpeg, 2, true), 2, {1, 0, 3, 2}},
        {"3: half round", with_exif_segment(jpeg, 3, false), 3, {3, 2, 1, 0}},
        {"5: along the diagonal", with_exif_segment(jpeg, 5, true), 5, {0, 2, 1, 3}},
        {"6: a phone held upright (big-endian)", with_exif_segment(jpeg, 6, true), 6, {2, 0, 3, 1}},
        {"6: little-endian", with_exif_segment(jpeg, 6, false), 6, {2, 0, 3, 1}},
        {"8: a quarter left", with_exif_segment(jpeg, 8, true), 8, {1, 3, 0, 2}},
        {"out of range: taken as none", with_exif_segment(jpeg, 9, true), 1, {0, 1, 2, 3}},
        {"PNG eXIf 6", with_exif_chunk(png, 6), 6, {2, 0, 3, 1}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("import-orientation");
        // The name follows the content, told by the first four bytes of a PNG's signature.
        const std::string file = r.bytes.substr(0, 4) == "\x89PNG" ? "photo.png" : "photo.jpg";
        dir.write(file, r.bytes);
        const auto result = dir.kit({"import", file, "IMG", "--fit", "stretch", "--palette", "default", "--no-dither"});
        ASSERT_EQ(result.status, 0) << result.err;
        // Orientations 5 to 8 exchange the sides, so import should report 300 x 400 for a file
        // stored as 400 x 300.
        const bool across = r.orientation >= 5;
        EXPECT_NE(result.out.find(file + (across ? ": 300 x 400 pixels" : ": 400 x 300 pixels")), std::string::npos) << result.out;
        // Compares two truths: the remark must be there when the picture was turned or mirrored,
        // and must be absent for orientation 1.
        EXPECT_EQ(result.out.find("turned upright (EXIF orientation " + std::to_string(r.orientation) + ")") != std::string::npos,
                  r.orientation != 1)
            << result.out;
        const pictutor::bitmap pic = read_pic(dir, "IMG");
        for (int corner = 0; corner < 4; ++corner) {
            // The middle of each quadrant: column 80 or 240, row 50 or 150.
            const int x = corner % 2 == 0 ? W / 4 : 3 * W / 4, y = corner < 2 ? H / 4 : 3 * H / 4;
            EXPECT_EQ(pic.indices[static_cast<std::size_t>(y * W + x)], quadrant[r.corners[static_cast<std::size_t>(corner)]])
                << "corner " << corner;
        }
    }
}

// A PNG's bytes from RGBA pixels, written by libpng: as they are, or through a colour map
// (PLTE and tRNS).
std::string rgba_png(int width, int height, const std::vector<std::uint8_t>& rgba, bool colour_mapped) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // Starts as a copy of the RGBA bytes. For a colour-mapped file it is refilled below with one
    // index byte per pixel.
    std::vector<std::uint8_t> buffer = rgba, colour_map;
    if (colour_mapped) {
        // Each distinct RGBA value an entry.
        image.format = PNG_FORMAT_RGBA_COLORMAP;
        std::vector<std::uint32_t> entries;
        buffer.clear();
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            std::uint32_t v = 0;
            // Copies the four bytes as they lie in memory. The number is only compared and copied
            // back, so the order R, G, B, A survives on any machine.
            std::memcpy(&v, rgba.data() + i, 4);
            auto at = std::find(entries.begin(), entries.end(), v);
            // insert returns the place of the new entry. The old iterator could not be used, as
            // adding an entry may move the vector's storage.
            if (at == entries.end()) at = entries.insert(entries.end(), v);
            // An index has to fit in one byte, so the picture may have at most 256 different RGBA
            // values; the test uses two.
            buffer.push_back(static_cast<std::uint8_t>(at - entries.begin()));
        }
        colour_map.resize(entries.size() * 4);
        std::memcpy(colour_map.data(), entries.data(), colour_map.size());
        image.colormap_entries = static_cast<png_uint_32>(entries.size());
    } else {
        image.format = PNG_FORMAT_RGBA;
    }
    png_alloc_size_t size = 0;
    const void* map = colour_mapped ? colour_map.data() : nullptr;
    // A macro that takes the structure itself, not its address. It runs the encoder without
    // storing anything and sets size to the room needed, which the second call then fills.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, buffer.data(), 0, map)) << image.message;
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, buffer.data(), 0, map)) << image.message;
    // Cuts the string to the number of bytes actually written, which the call above has put in
    // size.
    out.resize(size);
    return out;
}

TEST(KitImportExport, TransparentPartsAreLaidOnWhiteAndSaidSo) {
    // Left half transparent (its colour black, which must not show), right half opaque red.
    const int width = 64, height = 40;
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool clear = x < width / 2;
            // The clear pixels are black underneath, so a reader that ignored alpha would show
            // entry 0 there, not white.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(clear ? 0 : 0xAA), 0, 0, static_cast<std::uint8_t>(clear ? 0 : 255)});
        }
    // The same colours with every alpha byte, the fourth of each pixel, set to 255. Here the left
    // half must stay black and the report must not mention transparency.
    std::vector<std::uint8_t> opaque = rgba;
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    struct row {
        const char* name;
        std::string bytes;
        bool transparent;
    };
    const row rows[] = {
        {"alpha channel", rgba_png(width, height, rgba, false), true},
        {"colour map with tRNS", rgba_png(width, height, rgba, true), true},
        {"opaque", rgba_png(width, height, opaque, false), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("import-alpha");
        dir.write("logo.png", r.bytes);
        const auto result = dir.kit({"import", "logo.png", "IMG", "--fit", "stretch", "--palette", "default", "--no-dither"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.find("transparent parts on white") != std::string::npos, r.transparent) << result.out;
        const pictutor::bitmap pic = read_pic(dir, "IMG");
        // White is entry 15 of the default palette, black entry 0, red (4) entry 4.
        EXPECT_EQ(pic.indices[static_cast<std::size_t>(H / 2 * W + W / 4)], r.transparent ? 15 : 0);
        EXPECT_EQ(pic.indices[static_cast<std::size_t>(H / 2 * W + 3 * W / 4)], 4);
    }
}

// A progressive JPEG's bytes whose last scan comes `repeats` more times: each repeat is a
// whole pass for the decoder, as in a file made to take minutes.
std::string jpeg_with_repeated_scan(int repeats) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one and enlarges it as needed. The caller owns it and
    // has to release it with free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 64;
    info.image_height = 64;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Has to follow jpeg_set_defaults, since the script of scans depends on the components chosen
    // there.
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(64 * 3);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            row[static_cast<std::size_t>(3 * x)] = static_cast<JSAMPLE>(x * 4);
            row[static_cast<std::size_t>(3 * x + 1)] = static_cast<JSAMPLE>(y * 4);
            row[static_cast<std::size_t>(3 * x + 2)] = static_cast<JSAMPLE>((x ^ y) * 4);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only after jpeg_finish_compress, and the bytes are copied before
    // the buffer is freed.
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    // The last scan: its SOS marker to the EOI at the end (entropy-coded data stuffs every
    // 0xFF it holds, so 0xFF 0xDA is only ever a marker).
    const std::size_t last_scan = jpeg.rfind("\xFF\xDA");
    // The final 2 bytes are the EOI marker. It is kept out of the scan and of the text before it,
    // and put back once behind the last repeat; otherwise a decoder would stop before the repeats.
    const std::string scan = jpeg.substr(last_scan, jpeg.size() - 2 - last_scan);
    std::string out = jpeg.substr(0, jpeg.size() - 2);
    for (int i = 0; i < repeats; ++i) out += scan;
    return out + "\xFF\xD9";
}

TEST(KitImportExport, ProgressiveJpegScansAreBounded) {
    // jpeg_simple_progression writes 10 scans for a colour picture.
    struct row {
        int repeats;
        bool read;
    };
    // With the limit of 100 that the message names, 90 repeats make exactly 100 scans and are
    // read, and 91 make 101 and are refused.
    for (const row r : {row{0, true}, row{kit::largest_jpeg_scans - 10, true}, row{kit::largest_jpeg_scans - 9, false},
                        row{20000, false}}) {
        SCOPED_TRACE(r.repeats);
        kit::rgb_image image;
        // Calls the decoder directly, so that both sides of the limit and the state of the output
        // can be checked; the command is run once at the end to see the message with the file's
        // name.
        const kit::image_read read = kit::decode_image(jpeg_with_repeated_scan(r.repeats), image);
        EXPECT_EQ(read.ok, r.read) << read.error;
        if (!r.read) {
            EXPECT_EQ(read.error, "a progressive JPEG of more than 100 scans (encoders write about ten): not read, as "
                                  "decoding it would take very long");
            // A refusal must leave no pixels behind.
            EXPECT_TRUE(image.pixels.empty());
        }
    }
    scratch dir("import-scans");
    dir.write("scans.jpg", jpeg_with_repeated_scan(20000));
    const auto result = dir.kit({"import", "scans.jpg", "IMG"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("scans.jpg: error: a progressive JPEG of more than 100 scans"), std::string::npos) << result.err;
    EXPECT_FALSE(dir.exists("IMG.pic"));
}

// The bytes of `png` with its IHDR saying another size (the chunk's CRC made anew).
std::string png_claiming(const std::string& png, std::uint32_t width, std::uint32_t height) {
    // Byte 16 follows the signature (8) and the chunk's length and type (4 + 4); the header's data
    // is 13 bytes.
    std::string ihdr = png.substr(16, 13);
    // Width and height are big-endian, 4 bytes each: 10000 is 00 00 27 10. The five bytes after
    // them, which describe the pixel format, stay as they were.
    for (int i = 0; i < 4; ++i) {
        ihdr[static_cast<std::size_t>(i)] = static_cast<char>(width >> (24 - 8 * i));
        ihdr[static_cast<std::size_t>(4 + i)] = static_cast<char>(height >> (24 - 8 * i));
    }
    // Rebuilding the chunk gives it a matching CRC, so that the file is turned down for its size
    // and not as damaged.
    return png.substr(0, 8) + png_chunk("IHDR", ihdr) + png.substr(8 + 12 + 13);
}

// The bytes of `jpeg` with its SOF saying another size.
std::string jpeg_claiming(std::string jpeg, unsigned width, unsigned height) {
    // From the marker: 2 bytes of marker, 2 of length, 1 of precision, then the height and after
    // it the width, both big-endian. JPEG headers have no checksum to bring up to date.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width);
    return jpeg;
}

TEST(KitImportExport, ReaderRefusesAtOnceWhatIsNoPictureFileOrTooLarge) {
    scratch made("import-bounds-source");
    write_png(made, "good.png", photo_like(64, 48));
    write_jpeg(made, "good.jpg", photo_like(64, 48), 90);
    const std::string png = made.read("good.png"), jpg = made.read("good.jpg");
    struct row {
        const char* name;
        // Puts the case's in.png into the scratch directory: a file, a folder, a FIFO or a link.
        std::function<void(const scratch&)> make;
        std::string error;  // the whole of standard error
    };
    // The first two sizes are 70 and 72 million pixels. The third has only 700000 but one side
    // past 65535, so it needs the separate check. The JPEG is also called in.png, which shows that
    // the format is told from the content and not from the name.
    const row rows[] = {
        {"PNG header of 10000 x 7000 pixels", [&](const scratch& d) { d.write("in.png", png_claiming(png, 10000, 7000)); },
         "in.png: error: the picture is 10000 x 7000 pixels, more than the 64 megapixels import reads\n"},
        {"JPEG header of 9000 x 8000 pixels", [&](const scratch& d) { d.write("in.png", jpeg_claiming(jpg, 9000, 8000)); },
         "in.png: error: the picture is 9000 x 8000 pixels, more than the 64 megapixels import reads\n"},
        {"PNG header 70000 pixels wide", [&](const scratch& d) { d.write("in.png", png_claiming(png, 70000, 10)); },
         "in.png: error: the picture is 70000 x 10 pixels: import reads no side longer than 65535\n"},
        {"a folder", [](const scratch& d) { std::filesystem::create_directory(d.path() / "in.png"); },
         "in.png: error: a folder, not a file\n"},
        {"a FIFO (no writer: reading would wait for ever)",
         [](const scratch& d) { ASSERT_EQ(mkfifo((d.path() / "in.png").c_str(), 0600), 0); },
         "in.png: error: not a regular file (a device, a FIFO or the like), which is not read\n"},
        {"a link to /dev/zero", [](const scratch& d) { std::filesystem::create_symlink("/dev/zero", d.path() / "in.png"); },
         "in.png: error: not a regular file (a device, a FIFO or the like), which is not read\n"},
        {"a file past 256 MiB (sparse)",
         [&](const scratch& d) {
             d.write("in.png", png);
             // Extends a good PNG with zeros to one byte past the limit, 268435456 + 1. On most
             // file systems the added part takes no disk space.
             std::filesystem::resize_file(d.path() / "in.png", (std::uint64_t{256} << 20) + 1);
         },
         "in.png: error: 268435457 bytes, more than the 256 MiB such a file can be: not read\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("import-bounds");
        r.make(dir);
        const auto result = dir.kit({"import", "in.png", "OUT"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.error);
        EXPECT_FALSE(dir.exists("OUT.pic"));
        EXPECT_FALSE(dir.exists("OUT.pal"));
    }
}

// Exports the same picture with and without --grid and takes the differences as the grid. The
// unmarked export then tells which band lies under each line.
TEST(KitImportExport, ExportGridShowsScreenCoordinatesOnEveryShape) {
    // Bands of 10 screen rows and of 10 columns in alternating mid colours: a grid line at
    // screen row (or column) 10k must start band k, whatever the export's shape.
    scratch dir("export-grid");
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(W * H));
    // Indices 1 to 4 hold both parities: the row band in the lower part, the column band in the
    // upper. At x = 27, y = 15 the index is 1 + 1 + 0 = 2.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) idx[static_cast<std::size_t>(y * W + x)] = static_cast<std::uint8_t>(1 + (y / 10) % 2 + 2 * ((x / 10) % 2));
    dir.write("BANDS.pic", pictutor::encode_bitmap({W, H, idx}));
    dir.write("BANDS.pal", pictutor::encode_palette({0, 8, 5, 3, 6, 1, 2, 4, 7, 9, 10, 11, 12, 13, 14, 63}));
    // Undoes that sum: index 2 gives row parity 1 and column parity 0. A colour outside the four
    // gives -1, which matches no band. The palette here must stay the same as the one written to
    // BANDS.pal.
    const auto band_of = [&](std::uint32_t shown_colour, bool rows) {
        const pictutor::palette_values pal = {0, 8, 5, 3, 6, 1, 2, 4, 7, 9, 10, 11, 12, 13, 14, 63};
        for (int i = 1; i <= 4; ++i)
            if (ega(pal[static_cast<std::size_t>(i)]) == shown_colour) return rows ? (i - 1) % 2 : (i - 1) / 2;
        return -1;
    };
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--aspect"}, std::vector<std::string>{"--aspect", "--scale", "2"}}) {
        SCOPED_TRACE(options.size());
        std::vector<std::string> plain_args = {"export", "BANDS", "plain.png"}, grid_args = {"export", "BANDS", "grid.png", "--grid"};
        plain_args.insert(plain_args.end(), options.begin(), options.end());
        grid_args.insert(grid_args.end(), options.begin(), options.end());
        ASSERT_EQ(dir.kit(plain_args).status, 0);
        const auto result = dir.kit(grid_args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("grid of screen coordinates"), std::string::npos) << result.out;
        const pixels plain = read_png(dir, "plain.png"), grid = read_png(dir, "grid.png");
        ASSERT_EQ(grid.width, plain.width);
        ASSERT_EQ(grid.height, plain.height);
        // Lines: rows (columns) changed over most of their length.
        std::vector<int> line_rows, line_columns;
        for (int y = 0; y < grid.height; ++y) {
            int changed = 0;
            for (int x = 0; x < grid.width; ++x) changed += grid.at(x, y) != plain.at(x, y);
            // Eight tenths of the length tells a line from a row that is merely crossed: in a row
            // of 321 pixels, 33 column lines one pixel wide change far fewer than 256.
            if (changed > grid.width * 8 / 10) line_rows.push_back(y);
        }
        for (int x = 0; x < grid.width; ++x) {
            int changed = 0;
            for (int y = 0; y < grid.height; ++y) changed += grid.at(x, y) != plain.at(x, y);
            if (changed > grid.height * 8 / 10) line_columns.push_back(x);
        }
        ASSERT_EQ(line_rows.size(), 21u);     // screen rows 0, 10, ..., 200
        ASSERT_EQ(line_columns.size(), 33u);  // columns 0, 10, ..., 320
        // Each line lies in its band, within 2 output rows (one screen row) of the band before.
        const int column_in_band = line_columns[0] + 1;
        for (std::size_t k = 0; k < line_rows.size(); ++k) {
            const int y = line_rows[k];
            EXPECT_EQ(band_of(plain.at(column_in_band + 2, y), true), static_cast<int>(k % 2)) << "line " << k;
            // Output rows to go up to be in the screen row before: the line is drawn through the
            // middle of its screen row's 1 to 4 output rows.
            const int up = grid.height == H ? 1 : grid.height > 300 ? 3 : 2;
            if (k > 0) {
                EXPECT_EQ(band_of(plain.at(column_in_band + 2, y - up), true), static_cast<int>((k + 1) % 2))
                    << "line " << k << " is not where screen row " << 10 * k << " starts";
            }
        }
        // Column bands are the same in every row, so the row sampled here is free to choose; it is
        // taken from the plain export, where no line or number covers it.
        for (std::size_t k = 0; k < line_columns.size(); ++k)
            EXPECT_EQ(band_of(plain.at(line_columns[k], line_rows[0] + 2 + grid.height / 40), false), static_cast<int>(k % 2))
                << "column line " << k;
        // Numbers in white on black boxes beside the strong lines, at the top.
        int white = 0;
        for (int x = 0; x < grid.width; ++x)
            for (int y = 0; y < 6; ++y) white += grid.at(x, y) == 0xFFFFFFu;
        // None of the four band colours is white, so white pixels in the top six rows come from
        // what the grid draws.
        EXPECT_GT(white, 20);
    }
}

}  // namespace
