// The lesson files' formats: box records, palettes and their colour roles, pictures, text lines
// and question files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../support/lesson_builder.h"
#include "../support/machines.h"
#include "content/lesson_format.h"
#include "content/line_reader.h"
#include "pc/console.h"
#include "pc/display.h"
#include "pc/graphics.h"
#include "pc/runtime.h"
#include "screen/platform.h"

namespace {

// The record is a name field at offset 0, five 16-bit words from offset 15 and the old name at
// offset 25. The first word starts at an odd offset, so there is no padding between the name and
// the numbers.
TEST(BoxRecord, FieldsSitAtTheirOffsetsLittleEndian) {
    // Values such as 0x0102 have different high and low bytes, so swapped bytes would show. The -2
    // checks the sign: it is stored as FE FF and must come back negative.
    pictutor::boxdata b = pictutor::make_boxdata("NAME", 0x0102, -2, 0x0304, 0x7FFF, 1);
    // Four bytes take in the terminating NUL.
    std::memcpy(b.oldname, "OLD", 4);
    const std::string bytes = pictutor::encode_boxdata(b);
    ASSERT_EQ(bytes.size(), pictutor::boxdata_bytes);
    // The explicit length 5 keeps the NUL in the comparison; without it the expected string would
    // end after NAME.
    EXPECT_EQ(bytes.substr(0, 5), std::string("NAME\0", 5));
    // Two bytes for each of x1b, y1b, x2b, y2b and subbox, low byte first.
    const unsigned char expected[] = {0x02, 0x01, 0xFE, 0xFF, 0x04, 0x03, 0xFF, 0x7F, 0x01, 0x00};
    for (std::size_t i = 0; i < sizeof expected; ++i) {
        SCOPED_TRACE("offset " + std::to_string(15 + i));
        EXPECT_EQ(static_cast<unsigned char>(bytes[15 + i]), expected[i]);
    }
    EXPECT_EQ(bytes.substr(25, 3), "OLD");

    // Decoding the encoder's own output catches a field that is written and read at different
    // places, while the byte checks above pin the layout itself.
    unsigned char raw[pictutor::boxdata_bytes];
    std::memcpy(raw, bytes.data(), sizeof raw);
    const pictutor::boxdata back = pictutor::decode_boxdata(raw);
    EXPECT_STREQ(back.boxname, "NAME");
    EXPECT_EQ(back.x1b, 0x0102);
    EXPECT_EQ(back.y1b, -2);
    EXPECT_EQ(back.x2b, 0x0304);
    EXPECT_EQ(back.y2b, 0x7FFF);
    EXPECT_EQ(back.subbox, 1);
    EXPECT_STREQ(back.oldname, "OLD");
}

// Seventeen characters go in and fourteen come out, followed by a NUL, so the name can be read as
// a C string.
TEST(BoxRecord, LongNamesAreCutToFourteenCharacters) {
    const pictutor::boxdata b = pictutor::make_boxdata("ABCDEFGHIJKLMNOPQ", 0, 0, 0, 0, 0);
    EXPECT_STREQ(b.boxname, "ABCDEFGHIJKLMN");
}

// Entry i lies at bytes 2i and 2i + 1, so entry 15 is at 30 and 31, and its -1 is stored as FF FF.
TEST(Palette, SixteenSignedWordsLittleEndian) {
    std::array<std::int16_t, 16> pal{};
    pal[0] = 63;
    pal[15] = -1;
    const std::string bytes = pictutor::encode_palette(pal);
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 63);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[30]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[31]), 0xFF);
}

TEST(BoxRecord, AFileGivesItsWholeRecordsInOrder) {
    const std::string a = pictutor::encode_boxdata(pictutor::make_boxdata("A", 1, 2, 3, 4, 1));
    const std::string b = pictutor::encode_boxdata(pictutor::make_boxdata("B", 5, 6, 7, 8, 0));
    EXPECT_TRUE(pictutor::decode_boxes("").empty());
    // The last 39 bytes are one record cut short. They must be dropped rather than decoded as a
    // third box.
    const auto boxes = pictutor::decode_boxes(a + b + b.substr(0, 39));  // and a partial record
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_STREQ(boxes[0].boxname, "A");
    EXPECT_EQ(boxes[1].x1b, 5);
    pictutor::boxdata full = boxes[0];
    // All 15 bytes are filled, so a reader that looked for a NUL would run on into the
    // coordinates. box_stem has to stop by itself, after 14 characters.
    std::memcpy(full.boxname, "ABCDEFGHIJKLMNO", 15);  // no NUL
    EXPECT_EQ(pictutor::box_stem(full.boxname), "ABCDEFGHIJKLMN");
}

// The box spans 10 to 30 across and 20 to 40 down, so the hits are x from 11 to 29 and y from 21
// to 39.
TEST(BoxRecord, APointHitsOnlyStrictlyInside) {
    const pictutor::boxdata box = pictutor::make_boxdata("A", 10, 20, 30, 40, 1);
    EXPECT_TRUE(pictutor::box_contains(box, 11, 21));
    EXPECT_TRUE(pictutor::box_contains(box, 29, 39));
    // Each point lies on one edge, in the order left, right, top, bottom, with its other
    // coordinate well inside. A comparison that let the edge count would fail for exactly one of
    // them.
    for (const auto& [x, y] : {std::pair{10, 25}, {30, 25}, {20, 20}, {20, 40}}) EXPECT_FALSE(pictutor::box_contains(box, x, y));
}

// A file replaces as many leading entries as it has whole words for, and the rest keep the
// previous palette. Nine bytes hold four words and one odd byte, so entries 0 to 3 change and
// entry 4 stays as it was.
TEST(Palette, ShortOddAndLongFilesAsTheProgramReadsThem) {
    const pictutor::palette_values previous = pictutor::ega_default_palette;
    pictutor::palette_values file{};
    // The values run from 40 to 55, all different, so an entry read from the wrong place shows.
    for (std::size_t i = 0; i < 16; ++i) file[i] = static_cast<std::int16_t>(40 + i);
    const std::string bytes = pictutor::encode_palette(file);
    struct row {
        const char* name;
        std::string bytes;
        std::size_t from_file;  // entries 0 .. from_file - 1 come from the file
    };
    const row rows[] = {
        {"whole", bytes, 16}, {"longer", bytes + "xyz", 16}, {"nine bytes", bytes.substr(0, 9), 4},
        {"one byte", bytes.substr(0, 1), 0}, {"empty", "", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = pictutor::decode_palette(r.bytes, previous);
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], i < r.from_file ? file[i] : previous[i]) << "entry " << i;
    }
}

// White is entry 15 if it holds 63, otherwise the first entry that does; with no 63 at all, entry
// 15 is taken and shown as 63. Black is the first smallest entry other than white, shown as 0 if
// it is not 0 already.
TEST(Palette, ColourRoles) {
    using pictutor::palette_values;
    // Entries not named get 30, which is neither 63 nor 0, so a row depends on the entries it
    // lists and on this filler.
    const auto with = [](std::initializer_list<std::pair<int, int>> entries) {
        palette_values p{};
        for (std::size_t i = 0; i < 16; ++i) p[i] = 30;
        for (const auto& [i, v] : entries) p[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(v);
        return p;
    };
    struct row {
        const char* name;
        palette_values palette;
        // These are palette indices, not colour values.
        int white, black;
        bool raised, lowered;
    };
    // In the row with 2 at entry 15 and 9 at entry 6, nothing is 63, so 15 becomes white although
    // it is darkest. Black then goes to 6, the smallest of the others, and is lowered from 9 to 0.
    // With 63 at entry 3, entry 15 is free to be black.
    const row rows[] = {
        {"largest at 3 and 15", with({{3, 63}, {15, 63}, {0, 0}}), 15, 0, false, false},
        {"largest at 3 and 7 only", with({{3, 63}, {7, 63}, {0, 0}}), 3, 0, false, false},
        {"smallest at 4 and 9", with({{4, 0}, {9, 0}, {15, 63}}), 15, 4, false, false},
        {"largest 42: entry 15 becomes 63", with({{6, 42}, {0, 0}}), 15, 0, true, false},
        {"smallest 1 at 5: shown as 0", with({{5, 1}, {15, 63}}), 15, 5, false, true},
        {"all 63", with({{0, 63}, {1, 63}, {2, 63}, {3, 63}, {4, 63}, {5, 63}, {6, 63}, {7, 63}, {8, 63}, {9, 63},
                         {10, 63}, {11, 63}, {12, 63}, {13, 63}, {14, 63}, {15, 63}}),
         15, 0, false, true},
        {"all 0", palette_values{}, 15, 0, true, false},
        {"15 alone darkest, nothing at 63", with({{15, 2}, {6, 9}}), 15, 6, true, true},
        // The last entries of both searches.
        {"15 darkest and 14 next, nothing at 63", with({{15, 2}, {14, 5}, {6, 9}}), 15, 14, true, true},
        {"14 darkest", with({{14, 1}, {15, 63}}), 15, 14, false, true},
        {"15 darkest, 63 at 3", with({{3, 63}, {15, 0}}), 3, 15, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto roles = pictutor::choose_colour_roles(r.palette);
        EXPECT_EQ(roles.white, r.white);
        EXPECT_EQ(roles.black, r.black);
        EXPECT_EQ(roles.middle, 13);
        EXPECT_EQ(roles.light_raised, r.raised);
        EXPECT_EQ(roles.dark_lowered, r.lowered);
        // The shown palette may differ from the file's at entry 15 and at the black entry, and
        // there only when the matching flag is set.
        EXPECT_EQ(roles.shown[15], r.raised ? 63 : r.palette[15]);
        EXPECT_EQ(roles.shown[static_cast<std::size_t>(roles.black)], r.lowered ? 0 : r.palette[static_cast<std::size_t>(roles.black)]);
        // Even a palette of one single value must end with two distinguishable colours: all 63
        // gives 63 against 0.
        EXPECT_NE(roles.shown[static_cast<std::size_t>(roles.white)], roles.shown[static_cast<std::size_t>(roles.black)]);
    }
}

// The picture codec against the graphics library's own getimage and putimage.
TEST(Picture, EncodeAndDecodeAgreeWithTheGraphicsLibrary) {
    // The fonts are all zero rows because the test draws no text; the console and graphics objects
    // just need fonts to be built with.
    pc::display screen;
    pc::bitmap_font console_font = pc::bitmap_font::from_rows(14, std::vector<std::uint8_t>(256 * 14, 0));
    pc::bitmap_font font8 = pc::bitmap_font::from_rows(8, std::vector<std::uint8_t>(256 * 8, 0));
    pc::stroke_font triplex;
    pc::console con{screen, console_font};
    pc::runtime rt;
    pc::graphics gfx{screen, con, rt, font8, triplex};
    int driver = pc::ega_driver, mode = pc::ega_hi_mode;
    gfx.initgraph(&driver, &mode, "");

    // A fixed seed gives the same pictures on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Width 9 spills one pixel into a second byte of a row, and 16 fills two bytes exactly, so
    // both kinds of row end are met besides the full picture and a single pixel.
    for (const auto& [width, height] : {std::pair{pictutor::picture_width, pictutor::picture_height}, {1, 1}, {9, 3}, {16, 2}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        pictutor::bitmap image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height))};
        for (auto& p : image.indices) p = static_cast<std::uint8_t>(random() & 15);
        const std::string bytes = pictutor::encode_bitmap(image);
        // The library takes inclusive corners, hence width - 1 and height - 1.
        ASSERT_EQ(bytes.size(), gfx.imagesize(0, 0, width - 1, height - 1));

        gfx.putimage(0, 0, bytes.data(), pc::copy_put);
        // Wrong pixels are counted so that a broken codec gives one failure instead of one per
        // pixel.
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) wrong += screen.pixel(x, y) != image.indices[static_cast<std::size_t>(y * width + x)];
        EXPECT_EQ(wrong, 0) << "pixels putimage drew otherwise";

        std::string back(bytes.size(), '\0');
        gfx.getimage(0, 0, width - 1, height - 1, back.data());
        EXPECT_EQ(back, bytes) << "getimage stores the same bytes";
        const auto decoded = pictutor::decode_bitmap(bytes);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->indices, image.indices);
    }
}

// picture_as_loaded forgives a file of the wrong length, while decode_bitmap refuses a truncated
// one, as the last check shows.
TEST(Picture, AsThePictureLoadDrawsAFile) {
    pictutor::bitmap image{pictutor::picture_width, pictutor::picture_height,
                           std::vector<std::uint8_t>(pictutor::picture_width * pictutor::picture_height, 9)};
    const std::string whole = pictutor::encode_bitmap(image);
    ASSERT_EQ(whole.size(), pictutor::picture_bytes);

    const auto longer = pictutor::picture_as_loaded(whole + "more");
    ASSERT_TRUE(longer.has_value());
    EXPECT_EQ(longer->indices, image.indices);

    const auto half = pictutor::picture_as_loaded(whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(half.has_value());
    EXPECT_EQ(half->indices.front(), 9);
    EXPECT_EQ(half->indices.back(), 0) << "missing data shows colour 0";

    // Neither file is long enough for a header, yet the result is a blank picture of full size,
    // not a missing one.
    for (const std::string& tiny : {std::string(), std::string("\x40")}) {
        const auto blank = pictutor::picture_as_loaded(tiny);
        ASSERT_TRUE(blank.has_value());
        EXPECT_EQ(blank->width, pictutor::picture_width);
        EXPECT_EQ(blank->indices, std::vector<std::uint8_t>(blank->indices.size(), 0));
    }
    std::string too_big = whole;
    // Byte 2 is the low byte of the height word, which holds the height less one: 0xFF is 255, so
    // 256 rows.
    too_big[2] = static_cast<char>(0xFF);  // 256 rows claimed
    EXPECT_FALSE(pictutor::picture_as_loaded(too_big).has_value()) << "more than the buffer: nothing drawn";
    EXPECT_FALSE(pictutor::decode_bitmap(whole.substr(0, 100)).has_value());
}

// The pure reader and the program's getln over a stream give the same lines.
TEST(TextLines, ThePureReaderAgreesWithTheProgramsOwn) {
    testing_support::lesson_folder lesson("text-lines");
    // The machine is bound to the lesson's folder, so the bare name t.txt opens the file written
    // there.
    testing_support::bound_machine bound(lesson.path());
    std::mt19937 random(11);
    // The pieces mix line ends, 0x1A, the same control codes with the top bit set, and runs longer
    // than the line limits, one of them past 65535. The NUL is built by count because a literal
    // "\0" would convert to an empty string.
    const std::string pieces[] = {"a", "text", "\r", "\n", "\r\n", "\x1A", "\x8D", "\x8A", "\x9A", std::string(1, '\0'),
                                  std::string(80, 'L'), std::string(70000, 'x'), "\\Q3", "\\E"};
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        for (int n = static_cast<int>(random() % 30); n > 0; --n) bytes += pieces[random() % std::size(pieces)];
        // Limits rotate through 73, 50 and 1; the last leaves no room for any character.
        const std::uint8_t lim = round % 3 == 0 ? 73 : round % 3 == 1 ? 50 : 1;
        lesson.write("t.txt", bytes);
        pictutor::stream* fp = pictutor::fopen("t.txt", "rb");
        ASSERT_NE(fp, nullptr);
        const auto lines = pictutor::read_text_lines(bytes, lim);
        // The loop has no bound of its own: it ends when getln returns -1, and the size check
        // before lines[i] is used stops the test if getln gives more lines than the pure reader.
        for (std::size_t i = 0;; ++i) {
            unsigned char bfr[256];
            unsigned char eol[3];
            const int length = pictutor::getln(bfr, lim, eol, fp);
            if (length == -1) {
                EXPECT_EQ(i, lines.size()) << "round " << round;
                break;
            }
            ASSERT_LT(i, lines.size()) << "round " << round;
            EXPECT_EQ(length, lines[i].length);
            // The stored length is used instead of a C string comparison because a line may
            // contain NUL bytes.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bfr), lines[i].stored.size()), lines[i].stored);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(eol)), lines[i].eol);
            // A line is cut when it has more than lim - 1 characters: with a limit of 50, length
            // 49 fits and length 50 does not.
            EXPECT_EQ(lines[i].cut(lim), length > lim - 1);
        }
        pictutor::fclose(fp);
    }
}

// A line starting with a backslash code opens a new block and the lines after it are its text. The
// sample has four such lines plus the text before them, which makes five blocks.
TEST(QuestionFile, BlocksAndAnswerDigits) {
    const std::string que = "intro text\r\n\\Q3\r\nWhich one?\r\nSecond line\r\n\\E\r\nBecause.\r\n\\Q9\r\nNo digit\r\n\\X\r\n";
    const auto blocks = pictutor::question_blocks(que);
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].head.number, 0) << "text before any control line";
    EXPECT_EQ(blocks[0].text.size(), 1u);
    EXPECT_TRUE(blocks[1].is_question());
    EXPECT_EQ(blocks[1].answer(), 3);
    // Lines count from 1, so 0 is left to mean a block without a control line.
    EXPECT_EQ(blocks[1].head.number, 2);
    ASSERT_EQ(blocks[1].text.size(), 2u);
    EXPECT_EQ(blocks[1].text[1].shown(), "Second line");
    EXPECT_TRUE(blocks[2].is_explanation());
    EXPECT_EQ(blocks[3].answer(), 0) << "9 is no answer box";
    // An unknown code such as \X still opens a block, but one that is neither question nor
    // explanation.
    EXPECT_FALSE(blocks[4].is_question() || blocks[4].is_explanation());
}

}  // namespace
