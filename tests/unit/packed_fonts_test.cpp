// machine-fonts.bin: the machine's fonts packed for the browser's build read back exactly, and a
// damaged file is refused with its fault named.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/packed_fonts.h"

namespace {

namespace fs = std::filesystem;

// Packs the machine's fonts, reads them back from memory and from a file on disk, then gives the
// reader damaged copies and checks what it reports. The fonts are loaded once, at the first call
// of system_fonts, and shared by the tests after that. The offsets add up along the packed layout,
// so that put_u32 can overwrite one chosen field of a good copy. Both round trips end in
// expect_same_fonts, while the damage table matches the text of the error thrown.
const pc::machine_fonts& system_fonts() {
    static const pc::machine_fonts fonts = pc::machine_fonts::load(pc::font_files{});
    return fonts;
}

// Heights are compared before rows because the row loop runs to the first font's height for both
// fonts. A failed assertion leaves this helper at the first difference, but the calling test goes
// on.
void expect_same_fonts(const pc::machine_fonts& a, const pc::machine_fonts& b) {
    for (const auto& [x, y] : {std::pair{&a.font8x8, &b.font8x8}, std::pair{&a.font8x14, &b.font8x14}}) {
        ASSERT_EQ(x->height(), y->height());
        for (int code = 0; code < 256; ++code)
            for (int row = 0; row < x->height(); ++row)
                ASSERT_EQ(x->row(static_cast<std::uint8_t>(code), row), y->row(static_cast<std::uint8_t>(code), row))
                    << "glyph " << code << " row " << row << " of the " << x->height() << "-row font";
    }
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        ASSERT_EQ(a.triplex.glyph(c), b.triplex.glyph(c)) << "stroked glyph " << code;
    }
}

// Offsets of the packed layout: magic 8, version 4, then each bitmap font's height and rows.
constexpr std::size_t version_at = 8;
constexpr std::size_t font8x8_at = 12;
// One byte holds a row of eight pixels, so the 8x8 font takes 4 bytes of height and 2048 of rows:
// 12 + 4 + 2048 = 2064.
constexpr std::size_t font8x14_at = font8x8_at + 4 + 256 * 8;
// 2064 + 4 + 3584 = 5652, where the stroked glyphs begin.
constexpr std::size_t strokes_at = font8x14_at + 4 + 256 * 14;

// Writes the lowest byte first, so version 2 becomes 02 00 00 00. The vector is not grown: at + 4
// must not pass its end.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(PackedFonts, SystemFontsReadBackGlyphForGlyph) {
    const auto bytes = pc::pack_fonts(system_fonts());
    const pc::machine_fonts back = pc::unpack_fonts(bytes, "machine-fonts.bin");
    expect_same_fonts(system_fonts(), back);
    // The fonts are not empty: a packer that dropped the strokes would pass the comparison above
    // only if the loader had none.
    EXPECT_FALSE(back.triplex.glyph('H').strokes.empty());
    // Packing what was read must give the same bytes, which checks the round trip in the other
    // direction too.
    EXPECT_EQ(pc::pack_fonts(back), bytes);
}

TEST(PackedFonts, FileOnDiskLoads) {
    // The process id keeps test runs going on at the same time from writing the same file.
    const fs::path file = fs::temp_directory_path() / ("pictutor-packed-" + std::to_string(::getpid()) + ".bin");
    const auto bytes = pc::pack_fonts(system_fonts());
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        // Closing flushes the buffered bytes; the loader opens the file by name and would
        // otherwise find it short.
        std::fclose(f);
    }
    expect_same_fonts(system_fonts(), pc::load_packed_fonts(file.string()));
    fs::remove(file);

    // The file was removed just above, so the same path now serves as the missing one.
    try {
        (void)pc::load_packed_fonts(file.string());
        ADD_FAILURE() << "a missing file loaded";
    } catch (const pc::font_error& e) {
        EXPECT_NE(std::string(e.what()).find(file.string() + ": cannot open font file"), std::string::npos) << e.what();
    }
}

TEST(PackedFonts, DamagedFilesNameTheFault) {
    const std::vector<std::uint8_t> good = pc::pack_fonts(system_fonts());
    // Glyph 0 is the first stroked glyph, and its count is the field at strokes_at + 4 that two
    // rows overwrite.
    const std::uint32_t first_strokes = static_cast<std::uint32_t>(system_fonts().triplex.glyph(0).strokes.size());
    struct row {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* problem;
    };
    const std::vector<row> rows = {
        {"empty", [](auto& b) { b.clear(); }, "not a packed font file (bad magic number)"},
        {"cut in the magic", [](auto& b) { b.resize(5); }, "not a packed font file (bad magic number)"},
        {"other magic", [](auto& b) { b[0] = 'Q'; }, "not a packed font file (bad magic number)"},
        {"cut in the version", [](auto& b) { b.resize(version_at + 2); }, "file ends inside the version"},
        {"later version", [](auto& b) { put_u32(b, version_at, 2); }, "packed font file of version 2, expected 1"},
        {"cut in the 8x8 glyphs", [](auto& b) { b.resize(font8x8_at + 100); }, "file ends inside a bitmap font's glyphs"},
        {"8x8 font of 14 rows", [](auto& b) { put_u32(b, font8x8_at, 14); }, "bitmap font is 14 pixels high, expected 8"},
        {"8x14 font of 8 rows", [](auto& b) { put_u32(b, font8x14_at, 8); }, "bitmap font is 8 pixels high, expected 14"},
        {"cut before the strokes", [](auto& b) { b.resize(strokes_at + 2); }, "file ends inside a stroked glyph"},
        {"absurd stroke count", [](auto& b) { put_u32(b, strokes_at + 4, 0xFFFFFFFFu); }, "stroke count 4294967295 is too large"},
        {"stroke count past the end",
         [&](auto& b) { put_u32(b, strokes_at + 4, first_strokes + 900); },
         "too large"},
        {"last byte missing", [](auto& b) { b.pop_back(); }, "file ends inside a stroke"},
        {"byte after the end", [](auto& b) { b.push_back(0); }, "1 bytes after the last glyph"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh copy for each row, so that one row's damage does not carry over to the next.
        std::vector<std::uint8_t> bytes = good;
        r.damage(bytes);
        try {
            (void)pc::unpack_fonts(bytes, "fonts.bin");
            ADD_FAILURE() << "damaged file was read";
        } catch (const pc::font_error& e) {
            const std::string what = e.what();
            // rfind from position 0 can match only at the start: the message must open with the
            // name passed to unpack_fonts.
            EXPECT_EQ(what.rfind("fonts.bin: ", 0), 0u) << what;
            EXPECT_NE(what.find(r.problem), std::string::npos) << what;
        }
    }
}

}  // namespace
