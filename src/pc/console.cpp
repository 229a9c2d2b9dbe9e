// The DOS console as the C run time's text stdout drives it through the BIOS teletype.
#include "pc/console.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace pc {

namespace {
constexpr char blank = ' ';
constexpr std::size_t row_bytes = static_cast<std::size_t>(screen_width) * console_cell_height;
}  // namespace

console::console(display& screen, const bitmap_font& font8x14) : screen_(screen), font_(font8x14) {
    assert(font_.height() == console_cell_height);
    for (auto& row : cells_) row.fill(blank);
}

void console::gotoxy(int column, int row) {
    if (column < 1 || column > console_columns || row < 1 || row > console_rows) return;
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(mutex_);
        // A reader of the sink sees a stream, not the screen: text placed elsewhere starts a line.
        if (!sink_line_ended_ && (row - 1 != row_ || column - 1 != column_)) sink = sink_;
        column_ = column - 1;
        row_ = row - 1;
        if (sink) sink_line_ended_ = true;
    }
    if (sink) sink("\n");
}

int console::wherex() const {
    std::lock_guard lock(mutex_);
    return column_ + 1;
}

int console::wherey() const {
    std::lock_guard lock(mutex_);
    return row_ + 1;
}

void console::put(char c) { write(std::string_view(&c, 1)); }

void console::write(std::string_view bytes) {
    if (bytes.empty()) return;
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(mutex_);
        transcript_.append(bytes);
        auto held = screen_.lock();
        std::uint8_t* page = screen_.page(screen_.visual_page());
        for (char c : bytes) put_locked(page, c);
        screen_.changed();
        sink = sink_;
        sink_line_ended_ = bytes.back() == '\n';
    }
    // The sink may read the console back (or write elsewhere): no lock of ours is held here.
    if (sink) sink(bytes);
}

void console::clear() {
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(mutex_);
        for (auto& row : cells_) row.fill(blank);
        column_ = 0;
        row_ = 0;
        if (!sink_line_ended_) sink = sink_;
        sink_line_ended_ = true;
        auto held = screen_.lock();
        std::uint8_t* page = screen_.page(screen_.visual_page());
        std::memset(page, console_cell_color, row_bytes * console_rows);
        screen_.changed();
    }
    if (sink) sink("\n");  // what follows is written on a cleared screen
}

void console::end_sink_line() {
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(mutex_);
        if (!sink_line_ended_) sink = sink_;
        sink_line_ended_ = true;
    }
    if (sink) sink("\n");
}

void console::set_sink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

std::string console::row_text(int row) const {
    if (row < 1 || row > console_rows) return {};
    std::lock_guard lock(mutex_);
    const auto& cells = cells_[static_cast<std::size_t>(row - 1)];
    return std::string(cells.begin(), cells.end());
}

std::string console::screen_text() const {
    std::string text;
    text.reserve(static_cast<std::size_t>((console_columns + 1) * console_rows));
    for (int row = 1; row <= console_rows; ++row) {
        if (row > 1) text += '\n';
        text += row_text(row);
    }
    return text;
}

std::string console::transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}

// The cell is painted whole: colour 0 behind, the glyph's set pixels in light grey.
void console::draw_cell_locked(std::uint8_t* page, int column, int row) {
    const auto code = static_cast<std::uint8_t>(cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]);
    const int x0 = column * console_cell_width;
    const int y0 = row * console_cell_height;
    for (int y = 0; y < console_cell_height; ++y) {
        const std::uint8_t bits = font_.row(code, y);
        std::uint8_t* line = page + static_cast<std::size_t>((y0 + y) * screen_width + x0);
        for (int x = 0; x < console_cell_width; ++x) {
            line[x] = (bits & (0x80u >> x)) ? console_glyph_color : console_cell_color;
        }
    }
}

// Everything moves up one text row (14 pixel rows); the new bottom row is blank.
void console::scroll_locked(std::uint8_t* page) {
    for (int row = 1; row < console_rows; ++row) {
        cells_[static_cast<std::size_t>(row - 1)] = cells_[static_cast<std::size_t>(row)];
    }
    cells_[console_rows - 1].fill(blank);
    std::memmove(page, page + row_bytes, row_bytes * (console_rows - 1));
    std::memset(page + row_bytes * (console_rows - 1), console_cell_color, row_bytes);
}

void console::put_locked(std::uint8_t* page, char c) {
    auto line_feed = [&] {
        if (row_ == console_rows - 1)
            scroll_locked(page);
        else
            ++row_;
    };
    switch (c) {
        case '\n':  // text streams send CR LF for a line feed
            column_ = 0;
            line_feed();
            return;
        case '\r':
            column_ = 0;
            return;
        case '\b':  // the cursor moves back; the character stays until overwritten
            if (column_ > 0) --column_;
            return;
        case '\a':  // no speaker on this machine
            return;
        case '\t':  // DOS expands a tab with blanks to the next multiple of 8
            do {
                put_locked(page, blank);
            } while (column_ % 8 != 0);
            return;
        default:
            break;
    }
    cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = c;
    draw_cell_locked(page, column_, row_);
    // The BIOS teletype moves to the next line as soon as the last column is written.
    if (++column_ == console_columns) {
        column_ = 0;
        line_feed();
    }
}

}  // namespace pc
