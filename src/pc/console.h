// The DOS console: 80 x 25 character cells drawn with the 8 x 14 font, over graphics or in text mode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "pc/bitmap_font.h"
#include "pc/display.h"

namespace pc {

constexpr int console_columns = 80;
constexpr int console_rows = 25;
constexpr int console_cell_width = 8;
constexpr int console_cell_height = 14;
constexpr std::uint8_t console_glyph_color = 7;  // light grey, as the BIOS draws console text
constexpr std::uint8_t console_cell_color = 0;

// Writes behave as the PC's teletype output of the C run time's text streams: "\n" goes to the
// start of the next line, a write past column 80 wraps, a line feed on row 25 scrolls.
class console {
public:
    console(display& screen, const bitmap_font& font8x14);

    void gotoxy(int column, int row);  // 1-based; outside 1-80 / 1-25 ignored
    int wherex() const;                // 1-based
    int wherey() const;
    void write(std::string_view bytes);
    void put(char c);
    void clear();  // blank cells, cursor home; repaints the cells

    // Everything written (also the echo of line input) goes to the sink as well, when set; a
    // move of the text cursor to another place gives the sink a line end.
    void set_sink(std::function<void(std::string_view)> sink);
    // The program has ended: the sink gets a line end if its last line has none, so a terminal
    // copy ends cleanly after words such as "cant open file ".
    void end_sink_line();

    // Tests and scripts: the characters of one row (1-based), trailing blanks kept, and all rows.
    std::string row_text(int row) const;
    std::string screen_text() const;  // rows joined with '\n'
    std::string transcript() const;   // every byte written since power-on

private:
    void draw_cell_locked(std::uint8_t* page, int column, int row);
    void scroll_locked(std::uint8_t* page);
    void put_locked(std::uint8_t* page, char c);

    display& screen_;
    const bitmap_font& font_;
    mutable std::mutex mutex_;
    std::array<std::array<char, console_columns>, console_rows> cells_{};
    int column_ = 0;  // 0-based
    int row_ = 0;
    std::string transcript_;
    std::function<void(std::string_view)> sink_;
    bool sink_line_ended_ = true;
};

}  // namespace pc
