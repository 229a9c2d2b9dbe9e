// Console teletype output (cells, pixels, scrolling) and the line input echoed on it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/line_input.h"

namespace {

// Every glyph row differs from its neighbours and from other codes, and none is symmetric,
// so a glyph drawn mirrored, shifted or for the wrong code shows.
std::uint8_t glyph_row(int code, int y) { return static_cast<std::uint8_t>((code * 13 + y * 41 + 0x81) & 0xFF); }

// Writes text through a pc::console onto a pc::display and checks the pixels, the cell text and
// the bytes passed on to transcript and sink. The made-up font stores 14 rows per code, row y of a
// code at code * 14 + y, so the tests can compute the pixels they expect. console_test owns
// display, font and console; at, set and fill lock the screen for one access at a time.
// line_input_test adds a keyboard fed by a second thread while pc::read_line runs in the test's
// thread, and compares the buffer returned with the echo on the console.
pc::bitmap_font synthetic_font() {
    std::vector<std::uint8_t> rows(256 * 14);
    for (int code = 0; code < 256; ++code)
        for (int y = 0; y < 14; ++y) rows[static_cast<std::size_t>(code * 14 + y)] = glyph_row(code, y);
    return pc::bitmap_font::from_rows(14, std::move(rows));
}

// Text cells are drawn in colours 7 and 0, so a pixel of colour 9 that survives was not touched by
// the text.
constexpr std::uint8_t paint = 9;  // stands for graphics drawn before the console text

class console_test : public ::testing::Test {
protected:
    // A page holds one byte per pixel, row after row. The lock is released on return, so a loop
    // over at() takes it anew for each pixel.
    std::uint8_t at(int x, int y, int page = 0) {
        auto held = screen.lock();
        return screen.page(page)[y * pc::screen_width + x];
    }
    void set(int x, int y, std::uint8_t colour, int page = 0) {
        auto held = screen.lock();
        screen.page(page)[y * pc::screen_width + x] = colour;
    }
    void fill(std::uint8_t colour, int page = 0) {
        auto held = screen.lock();
        std::memset(screen.page(page), colour, pc::screen_width * pc::screen_height);
    }

    // The cell (1-based) shows `code`: glyph pixels in colour 7, the rest of the cell in colour 0.
    ::testing::AssertionResult shows(int column, int row, int code, int page = 0) {
        // Cells count from 1 and are 8 by 14 pixels: column 5, row 3 starts at x 32, y 28.
        const int x0 = 8 * (column - 1), y0 = 14 * (row - 1);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 8; ++x) {
                // Bit 7 is the leftmost pixel. For 'A' (65), row 0 is 65 * 13 + 0x81 = 974, whose
                // low byte is 0xCE, or 11001110 in binary: pixels 0, 1, 4, 5 and 6 are in colour
                // 7.
                const bool set_bit = (glyph_row(code, y) >> (7 - x)) & 1;
                const int want = set_bit ? 7 : 0;
                const int got = at(x0 + x, y0 + y, page);
                if (got != want)
                    return ::testing::AssertionFailure() << "cell (" << column << "," << row << ") pixel (" << x0 + x
                                                         << "," << y0 + y << ") is " << got << ", want " << want;
            }
        return ::testing::AssertionSuccess();
    }

    std::string row(int r) { return con.row_text(r); }

    pc::display screen;
    pc::bitmap_font font = synthetic_font();
    pc::console con{screen, font};
};

TEST_F(console_test, glyph_is_drawn_in_the_cell_that_gotoxy_names_and_nowhere_else) {
    fill(paint);
    // Taken before the write, so that the later comparison shows that drawing raised the counter.
    const auto generation = screen.generation();
    con.gotoxy(5, 3);
    con.write("A");

    EXPECT_TRUE(shows(5, 3, 'A'));
    // Offset 3 is column 4: the blanks on both sides show that just one cell was filled.
    EXPECT_EQ(row(3).substr(3, 3), " A ");
    EXPECT_EQ(con.wherex(), 6);
    EXPECT_EQ(con.wherey(), 3);
    EXPECT_GT(screen.generation(), generation);
    // The pixels around the cell (32-39, 28-41) keep the graphics.
    for (int y = 27; y <= 42; ++y) {
        EXPECT_EQ(at(31, y), paint) << "left of the cell, y " << y;
        EXPECT_EQ(at(40, y), paint) << "right of the cell, y " << y;
    }
    for (int x = 32; x <= 39; ++x) {
        EXPECT_EQ(at(x, 27), paint) << "above the cell, x " << x;
        EXPECT_EQ(at(x, 42), paint) << "below the cell, x " << x;
    }
}

TEST_F(console_test, gotoxy_outside_the_screen_is_ignored) {
    struct row_case {
        const char* name;
        int column, row;
    };
    const row_case cases[] = {
        {"column 0", 0, 5}, {"column 81", 81, 5}, {"row 0", 10, 0}, {"row 26", 10, 26}, {"negative", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A known position is set first, so that an ignored call can be told from one that clamps
        // or homes the cursor: column 81 must leave 12, not 80.
        con.gotoxy(12, 4);
        con.gotoxy(c.column, c.row);
        EXPECT_EQ(con.wherex(), 12);
        EXPECT_EQ(con.wherey(), 4);
    }
    // The far corner is still inside the screen, so the limits themselves must be accepted.
    con.gotoxy(80, 25);
    EXPECT_EQ(con.wherex(), 80);
    EXPECT_EQ(con.wherey(), 25);
}

TEST_F(console_test, writing_past_column_80_wraps_to_the_next_row) {
    con.gotoxy(78, 2);
    // The letters a, b and c fill columns 78 to 80, and d lands in column 1 of row 3, which leaves
    // the cursor in column 2.
    con.write("abcd");
    EXPECT_EQ(row(2).substr(76), " abc");
    EXPECT_EQ(row(3).substr(0, 2), "d ");
    EXPECT_TRUE(shows(80, 2, 'c'));
    EXPECT_TRUE(shows(1, 3, 'd'));
    EXPECT_EQ(con.wherex(), 2);
    EXPECT_EQ(con.wherey(), 3);
}

TEST_F(console_test, control_characters_move_the_cursor_as_the_teletype_does) {
    struct row_case {
        const char* name;
        const char* text;
        std::string row1, row2;  // leading cells of rows 1 and 2
        int x, y;                // cursor afterwards
    };
    // The expected rows end in a blank, so a stray character after the text would show. For the
    // tabs: after "a" the cursor is at offset 1, the next multiple of 8 is offset 8, so b stands
    // in column 9 and the cursor in 10. After eight characters it is already at offset 8 and goes
    // on to 16, so x stands in column 17.
    const row_case cases[] = {
        {"line feed starts the next row at column 1", "ab\ncd", "ab ", "cd ", 3, 2},
        {"carriage return goes to column 1", "abc\rX", "Xbc ", "  ", 2, 1},
        {"backspace moves left without erasing", "abc\b", "abc ", "  ", 3, 1},
        {"backspace then a character overwrites", "ab\bX", "aX ", "  ", 3, 1},
        {"backspace stops at column 1", "\b\bZ", "Z ", "  ", 2, 1},
        {"bell does nothing", "a\ab", "ab ", "  ", 3, 1},
        {"tab goes to the next multiple of 8", "a\tb", "a       b ", "  ", 10, 1},
        {"tab on a tab stop goes 8 further", "12345678\tx", "12345678        x ", "  ", 18, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one console; clearing it puts the cursor back at column 1, row 1, where
        // the expected positions start from.
        con.clear();
        con.write(c.text);
        EXPECT_EQ(row(1).substr(0, c.row1.size()), c.row1);
        EXPECT_EQ(row(2).substr(0, c.row2.size()), c.row2);
        EXPECT_EQ(con.wherex(), c.x);
        EXPECT_EQ(con.wherey(), c.y);
    }
}

TEST_F(console_test, line_feed_on_row_25_scrolls_cells_and_pixels_up_one_row) {
    con.write("T");
    con.gotoxy(3, 2);
    con.write("S");
    set(300, 20, paint);   // graphics in text row 2
    set(100, 349, paint);  // graphics on the last pixel row
    con.gotoxy(1, 25);
    // The line feed has no row below to go to, so the whole screen moves up by one text row, or 14
    // pixel rows. The "T" of row 1 is lost, and "S" and "B" end up one row higher.
    con.write("B\n");

    EXPECT_EQ(row(1).substr(0, 4), "  S ");
    EXPECT_EQ(row(24).substr(0, 2), "B ");
    EXPECT_EQ(row(25), std::string(80, ' '));
    EXPECT_TRUE(shows(3, 1, 'S'));
    EXPECT_TRUE(shows(1, 24, 'B'));
    // Graphics move along with the text: the pixel at y 20 goes to 6 and the one at y 349 to 335.
    // The old place at y 20 takes what was 14 rows below it, which was colour 0.
    EXPECT_EQ(at(300, 6), paint);
    EXPECT_EQ(at(300, 20), 0);
    EXPECT_EQ(at(100, 335), paint);
    for (int y = 336; y < 350; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(at(x, y), 0) << "new bottom row at (" << x << "," << y << ")";
    EXPECT_EQ(con.wherex(), 1);
    EXPECT_EQ(con.wherey(), 25);
}

TEST_F(console_test, wrap_on_row_25_scrolls) {
    con.gotoxy(75, 25);
    // Columns 75 to 80 take "ABCDEF", which the scroll then carries to row 24. The other four
    // letters start the new row 25, so the cursor ends in column 5.
    con.write("ABCDEFGHIJ");
    EXPECT_EQ(row(24).substr(73), " ABCDEF");
    EXPECT_EQ(row(25).substr(0, 5), "GHIJ ");
    EXPECT_TRUE(shows(80, 24, 'F'));
    EXPECT_TRUE(shows(1, 25, 'G'));
    EXPECT_EQ(con.wherex(), 5);
    EXPECT_EQ(con.wherey(), 25);
}

TEST_F(console_test, text_goes_to_the_visual_page) {
    fill(paint, 0);
    {
        // set_visual_page_locked is called with the screen lock held; the block ends the lock
        // before the console writes.
        auto held = screen.lock();
        screen.set_visual_page_locked(1);
    }
    con.write("Q");
    EXPECT_TRUE(shows(1, 1, 'Q', 1));
    // Two opposite corners of the same cell on page 0 keep the paint, so the glyph went to page 1
    // alone.
    EXPECT_EQ(at(0, 0, 0), paint);
    EXPECT_EQ(at(7, 13, 0), paint);
}

TEST_F(console_test, code_page_850_bytes_are_stored_and_drawn) {
    // Where char is signed, both bytes are negative, so they must be taken as unsigned to find
    // their glyphs; 0xFF is the last of the 256.
    con.write("\x82\xFF");
    EXPECT_EQ(row(1).substr(0, 2), "\x82\xFF");
    EXPECT_TRUE(shows(1, 1, 0x82));
    EXPECT_TRUE(shows(2, 1, 0xFF));
}

TEST_F(console_test, every_byte_reaches_transcript_and_sink_after_it_is_shown) {
    std::vector<std::string> chunks;
    std::vector<std::string> row_seen;
    // The sink notes what row 1 shows at the moment it is called. It already finds "hi " during
    // the first call, so the cells are filled before the sink is told, and it finds blanks when
    // the clear reports its line end.
    con.set_sink([&](std::string_view bytes) {
        chunks.emplace_back(bytes);
        row_seen.push_back(con.row_text(1).substr(0, 3));  // would deadlock if a console lock were held
    });
    con.write("hi");
    con.write("\n");
    con.put('x');
    con.clear();

    // The line end caused by the clear goes to the sink only, so the transcript stops at "x".
    EXPECT_EQ(con.transcript(), "hi\nx");
    EXPECT_EQ(chunks, (std::vector<std::string>{"hi", "\n", "x", "\n"}));  // the clear ends the line
    EXPECT_EQ(row_seen, (std::vector<std::string>{"hi ", "hi ", "hi ", "   "}));
}

// The sink is a stream for a terminal: text placed somewhere else starts on a line of its own.
TEST_F(console_test, a_cursor_move_gives_the_sink_one_line_end) {
    // The stream is built up across all the moves below. "name : " is 7 characters long, so from
    // column 18 the cursor stands at 25 and the move to (25, 10) changes nothing. After "last : "
    // the first move ends the line, and the repeated one finds it ended. The clear does the same
    // after "?", and end_sink_line after "!", where the second call adds nothing.
    std::string sunk;
    con.set_sink([&](std::string_view bytes) { sunk += bytes; });
    con.gotoxy(18, 10);  // nothing written yet: no empty line
    con.write("name : ");
    con.gotoxy(25, 10);  // where the cursor already is: nothing
    con.write("Ann\n");
    con.gotoxy(18, 12);  // the line has ended already
    con.write("last : ");
    con.gotoxy(18, 14);
    con.gotoxy(18, 14);
    con.write("?");
    con.clear();
    con.write("!");
    con.end_sink_line();
    con.end_sink_line();
    EXPECT_EQ(sunk, "name : Ann\nlast : \n?\n!\n");
    EXPECT_EQ(con.transcript(), "name : Ann\nlast : ?!") << "the transcript keeps what was written";
}

TEST_F(console_test, clear_blanks_cells_and_pixels_and_homes_the_cursor) {
    // The whole page is painted, so the clear has to wipe the graphics as well as the cells that
    // were written.
    fill(paint);
    con.gotoxy(40, 12);
    con.write("text\nmore");
    con.clear();

    // screen_text joins the 25 rows with line feeds, with none after the last row.
    std::string blank_screen = std::string(80, ' ');
    for (int r = 2; r <= 25; ++r) blank_screen += "\n" + std::string(80, ' ');
    EXPECT_EQ(con.screen_text(), blank_screen);
    EXPECT_EQ(con.wherex(), 1);
    EXPECT_EQ(con.wherey(), 1);
    for (int y = 0; y < 350; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(at(x, y), 0) << "(" << x << "," << y << ")";
    con.write("Z");
    EXPECT_TRUE(shows(1, 1, 'Z'));
}

// ---- line input ----

class line_input_test : public console_test {
protected:
    // The cast keeps codes from 0x80 up positive; a signed char would turn 0x82 into a negative
    // number first.
    static std::vector<std::uint16_t> keys_of(std::string_view typed) {
        std::vector<std::uint16_t> keys;
        for (char c : typed) keys.push_back(pc::bios_key_for_char(static_cast<std::uint8_t>(c)));
        return keys;
    }

    // Types the keys from another thread, as the host does, while read_line runs here.
    std::size_t read_typed(const std::vector<std::uint16_t>& keys, char* buffer, std::size_t size) {
        // Lets the typing thread give up. If read_line returned before taking all the keys, a push
        // that keeps failing would be retried for ever and the join below would hang.
        std::atomic<bool> done{false};
        std::thread typist([&] {
            // A push that returns false has not taken the key, so the same key is tried again and
            // the order of the typing is kept.
            for (auto k : keys)
                while (!kbd.push(k)) {
                    if (done) return;
                    std::this_thread::yield();
                }
        });
        const std::size_t n = pc::read_line(kbd, con, buffer, size);
        done = true;
        typist.join();
        return n;
    }

    // Each of these is built from members declared before it, so their order has to stay as it is.
    pc::power_switch power;
    pc::cpu_gate cpu{power};
    pc::input_sequence input{power, cpu};
    pc::keyboard kbd{input};
};

TEST_F(line_input_test, typed_name_is_echoed_at_the_cursor_and_enter_ends_the_line) {
    char name[15];
    con.gotoxy(18, 10);
    EXPECT_EQ(read_typed(keys_of("Ann\r"), name, sizeof name), 3u);
    EXPECT_STREQ(name, "Ann");
    EXPECT_EQ(row(10).substr(16, 5), " Ann ");
    EXPECT_TRUE(shows(18, 10, 'A'));
    // Enter moves to column 1 of the next row, not back to column 18 where the input began.
    EXPECT_EQ(con.wherex(), 1);
    EXPECT_EQ(con.wherey(), 11);
    EXPECT_EQ(con.transcript(), "Ann\n");
}

TEST_F(line_input_test, editing_keys) {
    namespace key = pc::key;
    struct row_case {
        const char* name;
        std::vector<std::uint16_t> keys;
        std::string line;
        std::string echo;
    };
    auto typed = [](std::string_view s) { return keys_of(s); };
    // An accepted backspace echoes "\b \b": the teletype's backspace moves without erasing, so a
    // space covers the character and a second backspace steps back onto it. On an empty line
    // nothing is echoed, which keeps the cursor from running into a prompt.
    const row_case cases[] = {
        {"plain", typed("Ann\r"), "Ann", "Ann\n"},
        {"backspace removes the last character", typed("Anx\bn\r"), "Ann", "Anx\b \bn\n"},
        {"backspace on an empty line does nothing", typed("\b\bA\r"), "A", "A\n"},
        {"backspace down to nothing", typed("ab\b\b\r"), "", "ab\b \b\b \b\n"},
        {"enter alone gives an empty line", typed("\r"), "", "\n"},
        {"a single space is a character", typed(" \r"), " ", " \n"},
        {"code page 850 letters are kept", typed("\x82t\r"), "\x82t", "\x82t\n"},
        {"extended keys are ignored", {key::up, key::f1, 'a', key::left, key::page_down, key::enter}, "a", "a\n"},
        {"other control characters are ignored", {0x1E01, key::escape, key::tab, 'b', key::enter}, "b", "b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char line[15];
        // Filled with '#' so that the buffer does not happen to hold a zero: the end of the string
        // must come from read_line.
        std::memset(line, '#', sizeof line);
        // The console of the fixture is reused: compare the echo written by this row only.
        const std::size_t before = con.transcript().size();
        con.clear();
        EXPECT_EQ(read_typed(c.keys, line, sizeof line), c.line.size());
        EXPECT_EQ(std::string(line), c.line);
        EXPECT_EQ(con.transcript().substr(before), c.echo);
        // The blank after the line shows that characters taken back have gone from the screen as
        // well as from the buffer.
        EXPECT_EQ(row(1).substr(0, c.line.size() + 1), c.line + " ") << "what the student sees";
    }
}

TEST_F(line_input_test, twenty_characters_never_overrun_a_buffer_of_15) {
    char area[32];
    std::memset(area, '#', sizeof area);
    // The array has 32 bytes but read_line is told 15, so an overrun would land in bytes that can
    // be checked. Fourteen letters and the terminator fill indexes 0 to 14; from 15 on the '#'
    // must remain.
    EXPECT_EQ(read_typed(keys_of("ABCDEFGHIJKLMNOPQRST\r"), area, 15), 14u);
    EXPECT_STREQ(area, "ABCDEFGHIJKLMN");
    for (std::size_t i = 15; i < sizeof area; ++i) EXPECT_EQ(area[i], '#') << "byte " << i;
    // The six letters that did not fit are not echoed either, so the screen and the buffer agree.
    EXPECT_EQ(con.transcript(), "ABCDEFGHIJKLMN\n");
    EXPECT_EQ(row(1).substr(0, 15), "ABCDEFGHIJKLMN ");
}

TEST_F(line_input_test, a_full_buffer_takes_characters_again_after_backspace) {
    char line[5];
    // Five bytes hold four characters: "abcd" is taken and "efg" dropped without an echo. The
    // backspace therefore removes d, not g, and z takes its place.
    EXPECT_EQ(read_typed(keys_of("abcdefg\bz\r"), line, sizeof line), 4u);
    EXPECT_STREQ(line, "abcz");
    EXPECT_EQ(con.transcript(), "abcd\b \bz\n");
}

TEST_F(line_input_test, a_buffer_of_one_holds_only_the_terminator) {
    char line[1] = {'#'};
    // The one byte goes to the terminator, so no letter is stored or echoed, and Enter still ends
    // the line.
    EXPECT_EQ(read_typed(keys_of("abc\r"), line, sizeof line), 0u);
    EXPECT_EQ(line[0], '\0');
    EXPECT_EQ(con.transcript(), "\n");
}

}  // namespace
