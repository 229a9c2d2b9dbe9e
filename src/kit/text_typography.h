// What a word processor puts into a text that code page 850 lacks (curly quotes, dashes,
// ellipses, special spaces, bullets), with the plain characters that stand for them; and the wrapping of long lines to the width of the area a text is shown in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// One kind of word-processor character and what it becomes.
struct typographic_kind {
    const char* one;          // "curly double quote"
    const char* many;         // "curly double quotes"
    const char* replacement;  // code page 850 (ASCII) text, "" to drop the character
    const char* told_as;      // how the message tells the replacement, when not as itself
};

// The kinds, in the order their counts are told.
const std::vector<typographic_kind>& typographic_kinds();

// The kind of this code point (an index into typographic_kinds()), or -1 for any other.
int typographic_kind_of(std::uint32_t code_point);

// How many of each kind a text held, and which characters.
class typographic_count {
public:
    void add(int kind, std::uint32_t code_point);
    bool empty() const;
    // One line per kind met: "FILE: 3 curly double quotes (“ ”) became \"".
    void tell(std::ostream& out, const std::string& file) const;

private:
    struct met {
        std::uint64_t count = 0;
        std::vector<std::uint32_t> code_points;  // in the order first met
    };
    std::vector<met> kinds_ = std::vector<met>(typographic_kinds().size());
};

// Breaks lines longer than `width` characters at the last space that lets the part before it
// fit (the spaces at the break dropped); a word longer than the width is cut at it. Lines that
// fit go through unchanged. Bytes go in one at a time and come out through `emit`, each break
// through `line_break`; at most one line's worth is held back.
class line_wrapper {
public:
    line_wrapper(std::size_t width, std::function<void(char)> emit, std::function<void()> line_break)
        : width_(width), emit_(std::move(emit)), line_break_(std::move(line_break)) {}

    void add(char c);
    // The text has ended a line of its own: what is held goes out (no break is added).
    void end_line();
    // Whatever the line holds from here on is not counted against the width before it (the
    // program's reader starts a new line after this byte).
    void restart_line();
    // Breaks made since the start.
    std::uint64_t breaks() const { return breaks_; }

private:
    void give_out_line();

    std::size_t width_;
    std::function<void(char)> emit_;
    std::function<void()> line_break_;
    std::string held_;       // the line so far, not yet given out
    bool at_break_ = false;  // a space came after a full line: the line breaks there
    std::uint64_t breaks_ = 0;
};

}  // namespace kit
