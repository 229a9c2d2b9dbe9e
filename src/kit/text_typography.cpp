/*
 * Turns word-processor characters into plain ones by table, tallies what was replaced, and breaks
 * long lines at spaces. A code point is looked up to a kind, and that number then indexes both the
 * table of replacements and the tally, so their orders must agree. The wrapper is separate: it
 * takes one byte at a time, holds back the current line until it knows where to break, and passes
 * text and breaks on through two callbacks. Its caller has to end each line, or the held text
 * never goes out.
 */
#include "kit/text_typography.h"

#include <algorithm>
#include <cstdio>

namespace kit {

namespace {

struct member {
    std::uint32_t code_point;
    int kind;
};

// Each value is a position in typographic_kinds(): `spaces` is 6, the row "special space". A new
// kind goes into both at the same place.
enum kind_index : int { double_quotes, single_quotes, en_dashes, em_dashes, hyphens, ellipses, spaces, invisible, bullets,
                        right_arrows, left_arrows, trade_marks, euro_signs };

// The no-break space and the soft hyphen are not here: code page 850 has them (0xFF, 0xF0), and
// an old lesson's text must come back from UTF-8 byte for byte.
constexpr member members[] = {
    {0x2002, spaces},     {0x2003, spaces},        {0x2004, spaces},
    {0x2005, spaces},        {0x2006, spaces},       {0x2007, spaces},     {0x2008, spaces},        {0x2009, spaces},
    {0x200A, spaces},        {0x200B, invisible},    {0x2010, hyphens},    {0x2011, hyphens},       {0x2012, hyphens},
    {0x2013, en_dashes},     {0x2014, em_dashes},    {0x2015, em_dashes},  {0x2018, single_quotes}, {0x2019, single_quotes},
    {0x201A, single_quotes}, {0x201B, single_quotes}, {0x201C, double_quotes}, {0x201D, double_quotes},
    {0x201E, double_quotes}, {0x201F, double_quotes}, {0x2022, bullets},   {0x2023, bullets},       {0x2026, ellipses},
    {0x202F, spaces},        {0x2032, single_quotes}, {0x2033, double_quotes}, {0x2043, bullets},   {0x205F, spaces},
    {0x2060, invisible},     {0x20AC, euro_signs},   {0x2122, trade_marks}, {0x2190, left_arrows},  {0x2192, right_arrows},
    {0x2212, hyphens},      {0x2219, bullets},    {0x25E6, bullets},       {0xFEFF, invisible},
};

std::string utf8_of(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+2013 gives E2 80 93: the top four bits, then two groups of six.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Characters a terminal shows as nothing are named by their code point instead.
std::string shown_character(std::uint32_t cp, int kind) {
    if (kind == spaces || kind == invisible) {
        char text[16];
        std::snprintf(text, sizeof text, "U+%04lX", static_cast<unsigned long>(cp));
        return text;
    }
    return utf8_of(cp);
}

}  // namespace

const std::vector<typographic_kind>& typographic_kinds() {
    // The last field is the wording for the report where the replacement itself would print as
    // nothing readable; with nullptr the report shows the replacement.
    static const std::vector<typographic_kind> kinds = {
        {"curly double quote", "curly double quotes", "\"", nullptr},
        {"curly single quote or apostrophe", "curly single quotes and apostrophes", "'", nullptr},
        {"en dash", "en dashes", "-", nullptr},
        {"em dash", "em dashes", "--", nullptr},
        {"hyphen or minus sign", "hyphens and minus signs", "-", nullptr},
        {"ellipsis", "ellipses", "...", nullptr},
        {"special space", "special spaces", " ", "plain spaces"},
        {"zero-width character", "zero-width characters", "", "left out"},
        {"bullet", "bullets", "*", nullptr},
        {"right arrow", "right arrows", "->", nullptr},
        {"left arrow", "left arrows", "<-", nullptr},
        {"trade mark sign", "trade mark signs", "TM", nullptr},
        {"euro sign", "euro signs", "EUR", nullptr},
    };
    return kinds;
}

// -1 means no replacement here, and the conversion then looks for a code page 850 byte.
int typographic_kind_of(std::uint32_t code_point) {
    const auto* found = std::find_if(std::begin(members), std::end(members),
                                     [&](const member& m) { return m.code_point == code_point; });
    return found == std::end(members) ? -1 : found->kind;
}

void typographic_count::add(int kind, std::uint32_t code_point) {
    // A kind of -1 becomes a huge index, which at() refuses with an exception, so callers test the
    // lookup's result first.
    met& m = kinds_.at(static_cast<std::size_t>(kind));
    ++m.count;
    // Each code point is kept once, in the order first met, while the count takes in the repeats.
    if (std::find(m.code_points.begin(), m.code_points.end(), code_point) == m.code_points.end())
        m.code_points.push_back(code_point);
}

bool typographic_count::empty() const {
    return std::all_of(kinds_.begin(), kinds_.end(), [](const met& m) { return m.count == 0; });
}

void typographic_count::tell(std::ostream& out, const std::string& file) const {
    const auto& kinds = typographic_kinds();
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
        const met& m = kinds_[k];
        if (m.count == 0) continue;
        std::string characters;
        for (const std::uint32_t cp : m.code_points)
            characters += (characters.empty() ? "" : " ") + shown_character(cp, static_cast<int>(k));
        const typographic_kind& kind = kinds[k];
        // One U+200B in a file f reads "f: 1 zero-width character (U+200B) left out"; its empty
        // replacement drops the "became".
        out << file << ": " << m.count << ' ' << (m.count == 1 ? kind.one : kind.many) << " (" << characters << ") "
            << (kind.told_as == nullptr ? std::string("became ") + kind.replacement
                                        : std::string(*kind.replacement ? "became " : "") + kind.told_as)
            << '\n';
    }
}

// Needs a width of at least 1; the conversion bypasses the wrapper when its width is 0. The held
// text never grows past the width.
void line_wrapper::add(char c) {
    if (c == ' ') {
        // Further spaces are swallowed too. The break waits for a next character, so with width 5
        // "hello  " stays one line with no empty one after it.
        if (held_.size() >= width_) {
            at_break_ = true;  // the line fits whole up to here: it breaks at this space
            return;
        }
        held_ += c;
        return;
    }
    if (at_break_) {
        give_out_line();
        held_ += c;
        return;
    }
    if (held_.size() < width_) {
        held_ += c;
        return;
    }
    // Full: break at the last space that has a word before it, or else cut the word.
    std::size_t at = held_.size();
    while (at > 0 && held_[at - 1] != ' ') --at;
    // Leading spaces don't count as a place to break, since that would leave an empty line. With
    // width 8, "  abc de" and then "f" gives "  abc" and holds "def"; "   abcde" and then "f" is
    // cut after the "e".
    const bool word_before = at > 0 && held_.find_first_not_of(' ') < at - 1;
    if (!word_before) {
        give_out_line();
        held_ += c;
        return;
    }
    std::string rest = held_.substr(at);
    held_.erase(at);
    give_out_line();
    held_ = rest + c;
}

// Calls no line break, as the caller writes the real line end itself. Held trailing spaces go out
// here, unlike at a break.
void line_wrapper::end_line() {
    at_break_ = false;
    for (char c : held_) emit_(c);
    held_.clear();
}

// The byte just passed on already ends the line for the reader, so the width starts afresh without
// a break being counted.
void line_wrapper::restart_line() { end_line(); }

void line_wrapper::give_out_line() {
    // A line of nothing but spaces gives npos: no text goes out, just the break. The test in the
    // loop is needed because every index is below npos.
    const std::size_t kept = held_.find_last_not_of(' ');
    for (std::size_t i = 0; kept != std::string::npos && i <= kept; ++i) emit_(held_[i]);
    held_.clear();
    line_break_();
    ++breaks_;
    at_break_ = false;
}

}  // namespace kit
