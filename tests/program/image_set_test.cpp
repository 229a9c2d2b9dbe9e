// Loading an image set: palette and colour roles, boxes, picture and the P/I/Q strip, seen
// through the running program.
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "control/state.h"
#include "program_fixture.h"

namespace {

using testing_support::box;
using testing_support::box_record;

constexpr std::uint16_t key_n = 0x316E;

// Bitmaps of the 321 x 201 picture area: extent words 320 and 200; per row, four plane rows of
// 41 bytes in the order intensity, red, green, blue, leftmost pixel in the MSB; a trailing word.
using pictutor::picture_bytes;

struct plane_row {
    std::uint8_t intensity, red, green, blue;  // one byte repeated along the row
};

void put16(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

std::string picture(const std::function<plane_row(int row)>& planes_of_row, int width_minus_1 = 320,
                    int height_minus_1 = 200) {
    std::string bytes;
    put16(bytes, width_minus_1);
    put16(bytes, height_minus_1);
    for (int row = 0; row < 201; ++row) {
        const plane_row p = planes_of_row(row);
        for (std::uint8_t plane : {p.intensity, p.red, p.green, p.blue}) bytes.append(41, static_cast<char>(plane));
    }
    put16(bytes, 0);
    EXPECT_EQ(bytes.size(), picture_bytes);
    return bytes;
}

std::string solid_picture(int colour) {
    const auto on = [colour](int bit) { return static_cast<std::uint8_t>((colour & bit) != 0 ? 0xFF : 0x00); };
    return picture([&](int) { return plane_row{on(8), on(4), on(2), on(1)}; });
}

std::string palette_bytes(const std::array<std::int16_t, 16>& values) { return pictutor::encode_palette(values); }

using display_palette = std::array<int, 16>;  // ints, so a failure prints numbers

struct pixel_check {
    int x, y;
    int colour;
};

class ImageSet : public testing_support::program_test {
protected:
    void SetUp() override {
        lesson.write("TOP.pic", solid_picture(9));
        lesson.boxes("TOP", {{"A", 100, 100, 200, 150, 1}});
        lesson.write("A.pic", solid_picture(6));
        lesson.boxes("A", {});
    }

    // A fresh run of the program, waiting in its loop on TOP.
    void restart_in_loop() {
        session.reset();  // one session at a time
        start_in_loop();
    }

    void expect_pixels(const std::vector<pixel_check>& checks) {
        for (const auto& c : checks) {
            SCOPED_TRACE("at (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
            EXPECT_EQ(pixel(c.x, c.y), c.colour);
        }
    }

    display_palette shown_palette() {
        display_palette out{};
        const auto shown = session->machine().screen.palette();
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = shown[i];
        return out;
    }
};

// The colour roles a palette gives, and the palette the display then holds.
TEST_F(ImageSet, PaletteChoosesTheColourRoles) {
    struct palette_case {
        const char* name;
        std::string pal;
        int white, black;
        display_palette shown;
    };
    const palette_case cases[] = {
        {"largest at 3 and 15: white stays 15",
         palette_bytes({0, 1, 2, 63, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}), 15, 0,
         {0, 1, 2, 63, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}},
        {"largest at 3 and 7 only: the lower index",
         palette_bytes({0, 1, 2, 63, 4, 5, 20, 63, 56, 57, 58, 59, 60, 61, 62, 40}), 3, 0,
         {0, 1, 2, 63, 4, 5, 20, 63, 56, 57, 58, 59, 60, 61, 62, 40}},
        {"smallest at 4 and 9: the lower index, and only it becomes 0",
         palette_bytes({10, 11, 12, 13, 2, 14, 20, 21, 56, 2, 58, 59, 60, 61, 62, 63}), 15, 4,
         {10, 11, 12, 13, 0, 14, 20, 21, 56, 2, 58, 59, 60, 61, 62, 63}},
        {"largest 42 at 6: entry 15 becomes 63, entry 6 keeps 42",
         palette_bytes({0, 1, 2, 3, 4, 5, 42, 7, 8, 9, 10, 11, 12, 13, 14, 15}), 15, 0,
         {0, 1, 2, 3, 4, 5, 42, 7, 8, 9, 10, 11, 12, 13, 14, 63}},
        {"smallest 1 at 5: entry 5 becomes 0, entry 0 keeps its colour",
         palette_bytes({20, 21, 22, 23, 24, 1, 26, 27, 28, 29, 30, 31, 32, 33, 34, 63}), 15, 5,
         {20, 21, 22, 23, 24, 0, 26, 27, 28, 29, 30, 31, 32, 33, 34, 63}},
        {"0 at entry 0 and 63 at 15: no adjustment",
         palette_bytes({0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}), 15, 0,
         {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}},
        {"all 63: entry 0 becomes 0",
         palette_bytes({63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}), 15, 0,
         {0, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}},
        {"all 0: entry 15 becomes 63",
         palette_bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 15, 0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 63}},
        {"entry 15 alone darkest, none reaches 63: dark goes to the darkest other entry",
         palette_bytes({20, 30, 40, 50, 11, 45, 46, 47, 48, 49, 35, 36, 37, 38, 39, 5}), 15, 4,
         {20, 30, 40, 50, 0, 45, 46, 47, 48, 49, 35, 36, 37, 38, 39, 63}},
        {"entry 15 alone darkest, 63 at 8: entry 15 becomes 0",
         palette_bytes({20, 30, 40, 50, 11, 45, 46, 47, 63, 49, 35, 36, 37, 38, 39, 5}), 8, 15,
         {20, 30, 40, 50, 11, 45, 46, 47, 63, 49, 35, 36, 37, 38, 39, 0}},
        {"values are signed: FFFFh at 7 is the darkest",
         palette_bytes({10, 11, 12, 13, 14, 15, 16, -1, 56, 57, 58, 59, 60, 61, 62, 63}), 15, 7,
         {10, 11, 12, 13, 14, 15, 16, 63, 56, 57, 58, 59, 60, 61, 62, 63}},
        {"whole little-endian words: 0100h at 9 is the largest",
         palette_bytes({0, 1, 2, 3, 4, 5, 20, 7, 56, 256, 58, 59, 60, 61, 62, 63}), 9, 0,
         {0, 1, 2, 3, 4, 5, 20, 7, 56, 0, 58, 59, 60, 61, 62, 63}},
        {"bytes after the 32nd are not read",
         palette_bytes({0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}) + std::string("\x3F\x00\x01\x00", 4),
         15, 0, {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}},
        {"short file at the first load: missing entries are 0", std::string("\x28\x00\x32\x00", 4), 15, 2,
         {40, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 63}},
        {"a trailing half entry is not used", std::string("\x28\x00\x32\x00\x3F", 5), 15, 2,
         {40, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 63}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lesson.write("TOP.pal", c.pal);
        restart_in_loop();
        if (HasFatalFailure()) return;
        EXPECT_EQ(pictutor::white, c.white);
        EXPECT_EQ(pictutor::black, c.black);
        EXPECT_EQ(pictutor::middle, 13);
        EXPECT_EQ(shown_palette(), c.shown);
        // The strip is drawn in the roles just chosen.
        EXPECT_EQ(pixel(0, 10), c.white) << "strip";
        EXPECT_EQ(pixel(1, 10), c.black) << "outline of P";
    }
}

TEST_F(ImageSet, ShortPaletteKeepsThePreviousImageSetsEntries) {
    lesson.write("TOP.pal", palette_bytes({2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32}));
    // Three whole entries and half of a fourth, which would make entry 3 the brightest.
    lesson.write("A.pal", std::string("\x28\x00\x32\x00\x3C\x00\x3F", 7));
    start_in_loop();
    EXPECT_EQ(shown_palette(), (display_palette{0, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 63}));
    click(150, 125);
    ASSERT_STREQ(pictutor::outname, "A");
    const std::int16_t kept[16] = {40, 50, 60, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 63};
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(pictutor::pallist[i], kept[i]);
    }
    EXPECT_EQ(pictutor::white, 15);
    EXPECT_EQ(pictutor::black, 3);
    EXPECT_EQ(shown_palette(), (display_palette{40, 50, 60, 0, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 63}));
}

// Each plane holds its own pattern, so a swapped plane, a shifted row or a reversed bit order shows.
TEST_F(ImageSet, PictureShowsItsPlanesAndTheStripOverIt) {
    lesson.write("TOP.pic", picture([](int row) {
        return plane_row{0xF0, 0xCC, 0xAA, static_cast<std::uint8_t>(row % 2 == 0 ? 0xFF : 0x00)};
    }));
    start_in_loop();
    EXPECT_EQ(pictutor::size, picture_bytes);
    EXPECT_EQ(pictutor::buffer, nullptr) << "the picture buffer lives only while the picture is loaded";
    expect_pixels({
        {0, 30, 15},   {1, 30, 13},   {2, 30, 11},   {3, 30, 9},    {4, 30, 7},   {5, 31, 4},
        {6, 31, 2},    {7, 31, 0},    {8, 30, 15},   {100, 100, 7}, {100, 101, 6},
        {320, 200, 15}, {320, 199, 14}, {319, 199, 0}, {317, 200, 5},
        // The strip, its outlines and the picture right of it.
        {10, 15, 15},  {1, 10, 0},    {61, 10, 0},   {62, 10, 3},   {10, 21, 10},
    });
}

// TOP's picture is on the screen when A's short picture is loaded over it.
TEST_F(ImageSet, ShortOrDamagedPictures) {
    const std::string twelve = solid_picture(12);
    struct picture_case {
        const char* name;
        std::string pic;
        std::vector<pixel_check> checks;
    };
    const picture_case cases[] = {
        // Early in the file, so that a buffer left as it came from the heap shows.
        {"cut inside the red plane of row 15: colour 0 after the cut",
         twelve.substr(0, 4 + 15 * 164 + 41 + 10),
         {{100, 14, 12}, {320, 14, 12}, {79, 15, 12}, {80, 15, 8}, {320, 15, 8}, {100, 16, 0}, {0, 30, 0}, {320, 200, 0}}},
        {"extent words only: an empty picture", twelve.substr(0, 4), {{250, 60, 0}, {0, 30, 0}, {320, 200, 0}}},
        {"empty file: an empty picture", "", {{250, 60, 0}, {0, 30, 0}, {320, 200, 0}}},
        {"extent claims more rows than the file holds: nothing drawn",
         picture([](int) { return plane_row{0xFF, 0xFF, 0x00, 0x00}; }, 320, 299),
         {{250, 60, 9}, {319, 199, 9}}},  // column 320 and row 200 are redrawn by screen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lesson.write("A.pic", c.pic);
        restart_in_loop();
        if (HasFatalFailure()) return;
        ASSERT_EQ(pixel(250, 60), 9);
        click(150, 125);
        ASSERT_STREQ(pictutor::outname, "A");
        ASSERT_FALSE(session->ended());
        expect_pixels(c.checks);
        expect_pixels({{10, 15, 15}, {1, 10, 0}});  // the strip is drawn all the same
    }
}

TEST_F(ImageSet, MissingFileEndsWithStatus1AndTheDriverReset) {
    for (const char* name : {"A.pal", "A.dat", "A.pic"}) {
        SCOPED_TRACE(name);
        lesson.boxes("A", {});
        std::filesystem::remove(lesson.path() / name);
        restart_in_loop();
        if (HasFatalFailure()) return;
        click(150, 125);
        EXPECT_EQ(finish(), 1);
        const std::string text = console();
        EXPECT_NE(text.find("cant open file "), std::string::npos) << text;
        EXPECT_EQ(text.find(name), std::string::npos) << "the name is not shown";
        EXPECT_EQ(mouse().call_mask, 0);
        EXPECT_EQ(pictutor::buffer, nullptr) << "no picture buffer is left behind";
    }
}

// A lesson on a read-only share or disc: its palettes are only read.
TEST_F(ImageSet, AReadOnlyPaletteStillLoads) {
    namespace fs = std::filesystem;
    fs::permissions(lesson.path() / "A.pal", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto opens_a = [&] {
        start_in_loop();
        click(150, 125);
        return std::string(pictutor::outname) == "A" && !session->ended();
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(opens_a()) << console();
        return;
    }
    // Root may write any file: the check runs as a user who may not write this one.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(opens_a() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become an unprivileged user";
}

TEST_F(ImageSet, StemsReachTheFilesWhateverTheirCase) {
    for (const char* ext : {".pal", ".dat", ".pic", ".hlp"}) std::filesystem::remove(lesson.path() / ("TOP" + std::string(ext)));
    lesson.write("Top.pic", solid_picture(9));
    lesson.boxes("Top", {});
    start_in_loop();  // opened as "TOP"
    EXPECT_EQ(pixel(250, 60), 9);
    lesson.write("Top.pic", solid_picture(5));
    click(10, 10);  // "P" at the top level: opened as "top"
    EXPECT_STREQ(pictutor::outname, "top");
    EXPECT_FALSE(session->ended());
    EXPECT_EQ(pixel(250, 60), 5);
}

// Old lessons named their files as DOS stored them: 8 characters, a dot and 3, any case, in
// code page 850. A box name reaches its files by the same rule, whether it opens an image set
// or its questions; a long name made on a modern system still works.
TEST_F(ImageSet, BoxNamesReachTheirFilesAsDosCutThem) {
    struct row_case {
        const char* name;
        std::string box_name;  // as the .dat record holds it, up to 15 bytes
        std::string stem_on_disk;
        bool sub_image;
    };
    const row_case cases[] = {
        {"ten characters open the eight-character files", "LONGNAME12", "longname", true},
        {"a question box likewise", "QUESTION12", "QUESTION", false},
        {"an accented letter in either case", "\x82t\x82", "\x90T\x90", true},
        {"the same letter as UTF-8 on the disk", "\x82t\x82", "\xC3\x89T\xC3\x89", false},
        {"a long name on the disk, whole", "ABCDEFGHIJKL", "ABCDEFGHIJKL", true},
        // 15 bytes without their NUL: 14 characters count, for both kinds of box.
        {"15 bytes as a sub-image box", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMN", true},
        {"15 bytes as a question box", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string record = box_record({"record0", 0, 0, 639, 349, 0}) +
                             box_record({c.box_name.substr(0, 14), 100, 100, 200, 150, c.sub_image ? std::int16_t{1} : std::int16_t{0}});
        if (c.box_name.size() == 15) record[40 + 14] = c.box_name[14];
        lesson.write("TOP.dat", record);
        if (c.sub_image) {
            lesson.write(c.stem_on_disk + ".pic", solid_picture(4));
            lesson.boxes(c.stem_on_disk, {});
        } else {
            lesson.write(c.stem_on_disk + ".que", "\\Q1\r\nA question?\r\n\\E\r\n");
        }
        session.reset();  // one session at a time
        start_in_loop(/*questions=*/!c.sub_image);
        click(150, 125);
        EXPECT_FALSE(session->ended()) << console();
        if (c.sub_image)
            EXPECT_EQ(pixel(250, 60), 4) << "the image set's picture";
        else
            EXPECT_EQ(mouse().max_y, 185) << "the dialogue's answer row";
        for (const char* ext : {".pal", ".dat", ".pic", ".hlp", ".que"}) std::filesystem::remove(lesson.path() / (c.stem_on_disk + ext));
    }
}

// How many boxes a .dat file gives, and whether a box there can be hit.
TEST_F(ImageSet, BoxRecordsAreCountedUpToTen) {
    const std::string record0 = box_record({"record0", 0, 0, 639, 349, 0});
    const std::string opens_a = box_record({"A", 100, 100, 200, 150, 1});
    std::string twelve = record0;
    for (int i = 1; i <= 10; ++i) twelve += box_record({"R" + std::to_string(i), 300, 180, 310, 190, 0});
    twelve += opens_a;  // record 11, not held
    struct dat_case {
        const char* name;
        std::string dat;
        int count;
        const char* after_click;
    };
    const dat_case cases[] = {
        {"0 bytes", "", 0, "TOP"},
        {"one record, never a box", opens_a, 1, "TOP"},
        {"100 bytes: two records and a partial one", record0 + opens_a + std::string(20, 'x'), 2, "A"},
        {"12 records: 10 held", twelve, 10, "TOP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lesson.write("TOP.dat", c.dat);
        restart_in_loop();
        if (HasFatalFailure()) return;
        EXPECT_EQ(pictutor::count, c.count);
        click(150, 125);
        EXPECT_STREQ(pictutor::outname, c.after_click);
    }
    EXPECT_STREQ(pictutor::boxlist[9].boxname, "R9") << "the last row's tenth record";
}

// What the driver's cursor counter goes through while image sets load.
class CursorDuringLoad : public ImageSet {
protected:
    struct change {
        int visibility;
        bool old_picture, new_picture, strip;
    };

    // Records every change of the driver's cursor state, with what the screen shows then; the
    // picture is looked at away from the edges of box A, which a hit outlines.
    void record(int old_colour, int new_colour) {
        pc::machine& m = session->machine();
        m.mouse.set_change_listener([this, &m, old_colour, new_colour] {
            const int visibility = m.mouse.snapshot().visibility;
            const int p = m.screen.pixel(250, 60);
            const bool strip = m.screen.pixel(10, 15) == 15;
            std::lock_guard lock(mutex);
            changes.push_back({visibility, p == old_colour, p == new_colour, strip});
        });
    }
    void TearDown() override {
        if (session) session->machine().mouse.set_change_listener({});
    }

    std::vector<change> taken() {
        std::lock_guard lock(mutex);
        std::vector<change> out;
        out.swap(changes);
        return out;
    }

    // The counter's values, each run of equal values once.
    static std::vector<int> counter_steps(const std::vector<change>& all) {
        std::vector<int> steps;
        for (const auto& c : all)
            if (steps.empty() || steps.back() != c.visibility) steps.push_back(c.visibility);
        return steps;
    }

    // The picture appears between two changes; the cursor is hidden from the one before it.
    static void expect_drawn_while_hidden(const std::vector<change>& all) {
        ASSERT_FALSE(all.empty());
        EXPECT_FALSE(all.front().new_picture) << "hidden before the picture is drawn";
        EXPECT_TRUE(all.front().old_picture);
        std::size_t first = 0;
        while (first < all.size() && !all[first].new_picture) ++first;
        ASSERT_LT(first, all.size()) << "the picture is never drawn";
        ASSERT_GT(first, 0u);
        EXPECT_LT(all[first - 1].visibility, 0);
        EXPECT_TRUE(all[first].strip) << "the strip is drawn before the cursor shows";
    }

    std::mutex mutex;
    std::vector<change> changes;
};

TEST_F(CursorDuringLoad, HiddenWhileDrawingAndShownByTheLoop) {
    start();
    type_names();
    if (HasFatalFailure()) return;
    record(0, 9);  // the screen is cleared before TOP loads
    key(key_n);
    ASSERT_FALSE(session->ended()) << console();
    auto at_start = taken();
    expect_drawn_while_hidden(at_start);
    // The reset left -1; the load hides and shows once; the loop's show makes the cursor visible.
    EXPECT_EQ(counter_steps(at_start), (std::vector<int>{-2, -1, 0}));
    EXPECT_EQ(mouse().visibility, 0);

    record(9, 6);
    click(150, 125);  // A loads while the cursor is visible
    ASSERT_STREQ(pictutor::outname, "A");
    auto on_entering = taken();
    expect_drawn_while_hidden(on_entering);
    EXPECT_EQ(counter_steps(on_entering), (std::vector<int>{-1, 0}));
    EXPECT_EQ(mouse().visibility, 0);
}

}  // namespace
