// Font loading: PSF1 bitmap fonts (gzip and plain) and the Hershey stroked font, with their faults.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pc/bitmap_font.h"
#include "pc/stroke_font.h"

namespace {

namespace fs = std::filesystem;

// Loads fonts from disk through pc::bitmap_font and pc::stroke_font and checks the rows, strokes
// and error messages that come back. The two system-font cases read fixed absolute paths, so they
// fail where those fonts are not installed. The other file cases write their own input:
// FontFileTest makes a scratch folder, psf1 builds the bytes, write_file or write_gz stores them,
// and the path goes to the loader. expect_font_error carries the shared rule for damaged input,
// that a font_error's message begins with the file name and contains the problem text.
const char* const system_font8x8 = "/usr/share/consolefonts/cp850-8x8.psf.gz";
const char* const system_triplex = "/usr/share/hershey-fonts/rowmant.jhf";

// A scratch folder per test, removed afterwards.
class FontFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder name joins the test's name with the process id, so two test processes running
        // at once do not delete each other's files.
        dir_ = fs::temp_directory_path() / ("pictutor-fonts-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is flushed and closed by its destructor on return, so a caller can open the path
    // at once. Binary mode keeps a 0x0A byte from being expanded on platforms that translate line
    // ends.
    std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    std::string write_gz(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        gzFile f = gzopen(p.string().c_str(), "wb");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
        // gzclose writes out the last compressed block and the trailer; until it has run, the file
        // on disk is an incomplete gzip stream.
        gzclose(f);
        return p.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// PSF1: magic 36 04, mode, glyph height; then the glyph rows. Glyph g's row r holds (g + 3 * r) & 0xFF.
std::vector<std::uint8_t> psf1(int height, std::size_t glyphs = 256, std::uint8_t mode = 0) {
    std::vector<std::uint8_t> bytes = {0x36, 0x04, mode, static_cast<std::uint8_t>(height)};
    for (std::size_t g = 0; g < glyphs; ++g) {
        // Values wrap at a byte: glyph 255, row 7 gives 255 + 21 = 276, stored as 20.
        for (int r = 0; r < height; ++r) bytes.push_back(static_cast<std::uint8_t>((g + 3 * static_cast<std::size_t>(r)) & 0xFF));
    }
    return bytes;
}

void expect_font_error(const std::function<void()>& load, const std::string& file, const std::string& problem) {
    try {
        load();
        ADD_FAILURE() << "no font_error for " << file;
    } catch (const pc::font_error& e) {
        const std::string what = e.what();
        // rfind with start 0 can match only at the very beginning, so the result is 0 for a
        // message that opens with the file name and npos otherwise.
        EXPECT_EQ(what.rfind(file, 0), 0u) << "message does not start with the file name: " << what;
        EXPECT_NE(what.find(problem), std::string::npos) << "message: " << what;
    }
}

TEST(BitmapFontSystem, Cp850EightByEightLoads) {
    const pc::bitmap_font font = pc::bitmap_font::load_psf(system_font8x8, 8);
    EXPECT_EQ(font.height(), 8);
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(font.row(' ', r), 0) << "space row " << r;
        EXPECT_EQ(font.row(219, r), 0xFF) << "full block row " << r;  // cp850 219 is the full block
    }
    int a_bits = 0;
    for (int r = 0; r < 8; ++r) a_bits += std::popcount(font.row('A', r));
    EXPECT_GT(a_bits, 8);
}

TEST_F(FontFileTest, PlainAndGzipPsfGiveTheSameRows) {
    const auto bytes = psf1(8);
    for (const std::string& file : {write_file("plain.psf", bytes), write_gz("packed.psf.gz", bytes)}) {
        SCOPED_TRACE(file);
        const pc::bitmap_font font = pc::bitmap_font::load_psf(file, 8);
        EXPECT_EQ(font.height(), 8);
        EXPECT_EQ(font.row(0, 0), 0);
        EXPECT_EQ(font.row(1, 2), 7);
        EXPECT_EQ(font.row(255, 7), (255 + 21) & 0xFF);
        EXPECT_EQ(font.row(200, 5), 215);
    }
}

TEST_F(FontFileTest, FiveHundredTwelveGlyphFontUsesTheFirstHalf) {
    // 4 + 512 * 14 = 7172 bytes; the loader must accept the surplus beyond 256 glyphs rather than
    // treat it as a wrong length.
    const std::string file = write_file("big.psf", psf1(14, 512, 0x03));
    const pc::bitmap_font font = pc::bitmap_font::load_psf(file, 14);
    EXPECT_EQ(font.height(), 14);
    EXPECT_EQ(font.row(255, 13), (255 + 39) & 0xFF);
}

TEST_F(FontFileTest, DamagedPsfFilesNameFileAndFault) {
    std::vector<std::uint8_t> bad_magic = psf1(8);
    bad_magic[1] = 0x05;
    std::vector<std::uint8_t> short_table = psf1(8);
    // 2051 bytes, where a complete table needs 4 + 256 * 8 = 2052.
    short_table.resize(4 + 255 * 8 + 7);  // one byte short of the last glyph
    struct row {
        const char* name;
        bool create;
        bool gzip;
        std::vector<std::uint8_t> bytes;
        const char* problem;
    };
    // Several inputs pass the checks they are not meant for: header_cut has the right magic but
    // just three bytes, and the 14-pixel font carries 3584 bytes of rows, more than enough for
    // height 8, so only its height can reject it.
    const std::vector<row> rows = {
        {"missing", false, false, {}, "cannot open font file"},
        {"empty", true, false, {}, "file is too short for a PSF1 header"},
        {"header_cut", true, false, {0x36, 0x04, 0x00}, "file is too short for a PSF1 header"},
        {"bad_magic", true, false, bad_magic, "not a PSF1 font (bad magic number)"},
        {"other_height", true, false, psf1(14), "glyphs are 14 pixels high, expected 8"},
        {"short_table", true, false, short_table, "file is shorter than 256 glyphs of 8 bytes"},
        {"short_table_gz", true, true, short_table, "file is shorter than 256 glyphs of 8 bytes"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = path(r.name);
        if (r.create) file = r.gzip ? write_gz(r.name, r.bytes) : write_file(r.name, r.bytes);
        expect_font_error([&] { (void)pc::bitmap_font::load_psf(file, 8); }, file, r.problem);
    }
}

TEST_F(FontFileTest, TruncatedGzipStreamIsAnErrorNotACrash) {
    const std::string whole = write_gz("whole.gz", psf1(8));
    std::ifstream in(whole, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Half the stream keeps the gzip header but loses the trailer, so the damage shows up while
    // unpacking.
    bytes.resize(bytes.size() / 2);
    const std::string cut = write_file("cut.gz", bytes);
    EXPECT_THROW((void)pc::bitmap_font::load_psf(cut, 8), pc::font_error);
}

TEST(BitmapFontRows, WrongTableSizeIsRefused) {
    EXPECT_THROW((void)pc::bitmap_font::from_rows(8, std::vector<std::uint8_t>(256 * 8 - 1)), pc::font_error);
    // A height of 0 matches an empty table by size, 256 * 0 bytes, so the height needs a check of
    // its own.
    EXPECT_THROW((void)pc::bitmap_font::from_rows(0, {}), pc::font_error);
    EXPECT_EQ(pc::bitmap_font::from_rows(8, std::vector<std::uint8_t>(256 * 8, 0x81)).row(77, 7), 0x81);
}

TEST(StrokeFontSystem, TriplexGlyphsSitOnTheBaseline) {
    const pc::stroke_font font = pc::stroke_font::load_jhf(system_triplex);
    const pc::stroke_glyph& h = font.glyph('H');
    EXPECT_EQ(h.advance, 24);
    ASSERT_FALSE(h.strokes.empty());
    int min_y = 100, max_y = -100;
    for (const auto& s : h.strokes)
        for (const auto& v : s) {
            min_y = std::min(min_y, v[1]);
            max_y = std::max(max_y, v[1]);
            EXPECT_GE(v[0], 0);
            EXPECT_LE(v[0], h.advance);
        }
    EXPECT_EQ(min_y, 0);
    EXPECT_EQ(max_y, pc::stroke_font::cap_units);

    EXPECT_GT(font.glyph(' ').advance, 0);
    EXPECT_TRUE(font.glyph(' ').strokes.empty());
    EXPECT_EQ(font.glyph(200).advance, 0);  // outside the font: nothing
    EXPECT_TRUE(font.glyph(200).strokes.empty());
    // The data gives "J" no width; the loader widens it to cover its strokes.
    EXPECT_GE(font.glyph('J').advance, 14);
}

TEST_F(FontFileTest, DamagedHersheyFilesNameFileAndFault) {
    struct row {
        const char* name;
        bool create;
        std::string text;
        const char* problem;
    };
    // The miscounted line declares 9 coordinate pairs but holds three, NV, RF and R[; the geometry
    // test below declares 3 for the same text and loads.
    const std::vector<row> rows = {
        {"missing.jhf", false, "", "cannot open font file"},
        {"empty.jhf", true, "", "file holds no glyphs"},
        {"garbage.jhf", true, "this is not a font\n", "not a valid Hershey font file"},
        {"miscounted.jhf", true, " 3001  9NVRFR[\n", "not a valid Hershey font file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = path(r.name);
        if (r.create) file = write_file(r.name, std::vector<std::uint8_t>(r.text.begin(), r.text.end()));
        expect_font_error([&] { (void)pc::stroke_font::load_jhf(file); }, file, r.problem);
    }
}

// The small font of graphics_test's stroke geometry cases, read from its file: Hershey's
// letter coordinates become units from the left bearing and up from the baseline.
TEST_F(FontFileTest, HersheyCoordinatesBecomeBaselineUnits) {
    // Letters count from R as 0, and the first pair holds the left and right bearings. N and V are
    // -4 and 4, giving an advance of 8; R lies at 0, or 4 from the left bearing. F is -12 and [ is
    // 9; with the baseline at 9 they become 21 and 0. In the third line G and the backslash give
    // 20 and -1. Lines are assigned to characters in order from the space.
    const std::string text = " 3199  1JZ\n 3001  3NVRFR[\n 3002  3NVRGR\\\n";
    const std::string file = write_file("geometry.jhf", std::vector<std::uint8_t>(text.begin(), text.end()));
    const pc::stroke_font font = pc::stroke_font::load_jhf(file);
    EXPECT_EQ(font.glyph(' '), (pc::stroke_glyph{16, {}}));
    EXPECT_EQ(font.glyph('!'), (pc::stroke_glyph{8, {{{4, 21}, {4, 0}}}}));
    EXPECT_EQ(font.glyph('"'), (pc::stroke_glyph{8, {{{4, 20}, {4, -1}}}}));
}

TEST(StrokeFontSizes, CellHeightFollowsTheSizeTable) {
    struct row {
        int size, num, den, height;
    };
    // Heights are 31 * num / den rounded down: size 1 gives 18.6, so 18, and size 8 gives 77.5, so
    // 77. Sizes below 1 take the scale of size 1 and those above 10 the scale of size 10.
    const row rows[] = {
        {1, 3, 5, 18},   {2, 2, 3, 20},  {3, 3, 4, 23},  {4, 1, 1, 31},  {5, 4, 3, 41},   {6, 5, 3, 51},
        {7, 2, 1, 62},   {8, 5, 2, 77},  {9, 3, 1, 93},  {10, 4, 1, 124}, {0, 3, 5, 18},  {-3, 3, 5, 18},
        {11, 4, 1, 124},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("size " + std::to_string(r.size));
        const pc::stroke_scale s = pc::stroke_size_scale(r.size);
        EXPECT_EQ(s.num, r.num);
        EXPECT_EQ(s.den, r.den);
        EXPECT_EQ(pc::stroke_text_height(r.size), r.height);
    }
}

}  // namespace
