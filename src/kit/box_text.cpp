/*
 * Reads box text line by line and appends a binary record for each good line to record 0, which is
 * made from the stem. A faulty line is reported and skipped but reading goes on, so one run names
 * the faults of the whole text. The bytes are handed back only if this call added no errors;
 * warnings do not hold them back. The guess at a misspelt kind goes into the error message alone
 * and does not change the line's fate.
 */
#include "kit/box_text.h"

#include <algorithm>
#include <sstream>

#include "content/lesson_format.h"
#include "kit/kit_files.h"
#include "kit/lesson_text.h"
#include "pc/content_files.h"
#include "pc/dos_names.h"

namespace kit {

namespace {

// Record 0 takes one place of the list, so one box fewer than its records can be offered.
constexpr int offered_boxes = static_cast<int>(pictutor::boxlist_records) - 1;

// Record 0 is never offered as a box: it names the image set and covers its picture.
pictutor::boxdata record0_for(const std::string& stem) {
    return pictutor::make_boxdata(stem, 0, 0, pictutor::picture_width - 1, pictutor::picture_height - 1, 0);
}

}  // namespace

// The box kind a misspelt one was meant to be: one with at most two letters wrong, or that it
// begins (or that begins it), without regard to case.
std::optional<std::string> kind_meant(const std::string& kind) {
    std::string low;
    for (char c : kind) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const std::string known : {"sub", "question"}) {
        // "quest" and "questions" both give "question" here. An empty kind would match "sub", but
        // the caller's >> yields at least one character.
        if (low.rfind(known, 0) == 0 || known.rfind(low, 0) == 0) return known;
        // Edit distance kept in one row: row[j] is the cost of turning the letters of `low` read
        // so far into the first j letters of `known`.
        std::vector<std::size_t> row(known.size() + 1);
        for (std::size_t j = 0; j <= known.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= low.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= known.size(); ++j) {
                const std::size_t above = row[j];
                // `diagonal` is the previous round's row[j - 1], saved because this round has
                // already overwritten it.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (low[i - 1] == known[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        // "sbu" is two replacements from "sub" and is taken; "box" needs three and is not.
        if (row[known.size()] <= 2) return known;
    }
    return std::nullopt;
}

std::optional<std::string> box_records_of_text(std::string_view source, const std::string& file, const std::string& stem,
                                               diagnostics& report, int& boxes, std::vector<int>* box_lines) {
    // The report may already hold errors from other sources, so only those added from here on
    // decide the result.
    const int errors_before = report.errors();
    std::istringstream in{std::string(source)};
    std::string out = pictutor::encode_boxdata(record0_for(stem));
    boxes = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string name;
        if (!(words >> name) || name[0] == '#') continue;
        int edge[4];
        std::string kind, extra;
        // A sixth word makes the line an error, and so does a number too large for an int, as >>
        // then fails.
        if (!(words >> edge[0] >> edge[1] >> edge[2] >> edge[3] >> kind) || (words >> extra)) {
            report.error(file, number, "expected NAME LEFT TOP RIGHT BOTTOM sub|question");
            continue;
        }
        if (kind != "sub" && kind != "question") {
            const auto meant = kind_meant(kind);
            report.error(file, number,
                         "'" + shown(kind) + "' is not a box kind" +
                             (meant ? ": did you mean '" + *meant + "'?" : std::string(": sub (opens an image set) or question")));
            continue;
        }
        const auto cp850 = text_as_cp850(name);
        if (!cp850) {
            report.error(file, number, "'" + shown(name) + "' has characters code page 850 lacks");
            continue;
        }
        // Counted after conversion, so a letter of two UTF-8 bytes counts as one.
        if (cp850->size() > 14) {
            report.error(file, number, "'" + name + "' is longer than the 14 characters a box name holds");
            continue;
        }
        if (!pc::content_files::is_plain_name(*cp850 + ".dat")) {
            report.error(file, number, "'" + name + "' is not a plain file name: the program would not open it");
            continue;
        }
        if (const auto short_name = pc::dos_short_name(*cp850); short_name && *short_name != *cp850)
            report.warning(file, number, "'" + name + "' opens files named '" + cp850_as_text(*short_name) + ".*', as DOS cut it");
        bool in_range = true;
        for (int e : edge) in_range = in_range && e >= -32768 && e <= 32767;
        if (!in_range) {
            report.error(file, number, "an edge outside -32768 to 32767");
            continue;
        }
        // With LEFT 10 and RIGHT 11 no whole x lies between them; RIGHT 12 leaves x = 11 and
        // passes.
        if (edge[0] >= edge[2] - 1 || edge[1] >= edge[3] - 1)
            report.warning(file, number, "no point lies strictly inside this box: it can never be hit");
        // Testing for equality gives this warning once, at the first box too many; the records
        // after it are still written.
        if (++boxes == offered_boxes + 1)
            report.warning(file, number, "more than " + std::to_string(offered_boxes) + " boxes: the program offers only the first " +
                                             std::to_string(offered_boxes));
        out += pictutor::encode_boxdata(
            pictutor::make_boxdata(*cp850, edge[0], edge[1], edge[2], edge[3], kind == "sub" ? 1 : 0));
        if (box_lines) box_lines->push_back(number);
    }
    if (report.errors() > errors_before) return std::nullopt;
    return out;
}

}  // namespace kit
