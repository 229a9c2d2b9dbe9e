// What the teacher's pages are made of, apart from who may see them: the HTML of each page
// (every text from the store escaped), the class's downloads, and the figures they show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/result_store.h"

namespace server::teacher {

std::string html_escaped(std::string_view text);

// RFC 4180, CR LF; a cell that a spreadsheet would take for a formula (= + - @, a tab or CR
// first) starts with an apostrophe, so it opens as the text it is.
std::string csv_cell(const std::string& text);
// As `pictutor-server results --csv --lesson NAME` writes it; `bom`: a UTF-8 byte-order mark first.
std::string results_csv(const std::vector<stored_result>& results, bool bom);
// As `pictutor-server results --stulist --lesson NAME` writes it: the lesson's result lines in
// code page 850 with CR LF, in the order received; a line code page 850 cannot hold is left out.
std::string class_list(const std::vector<stored_result>& results);

// The class's percents in ten bands: 0-9, 10-19, ... 90-100; runs without a result line left out.
std::vector<std::int64_t> percent_bands(const std::vector<stored_result>& results);

// Rows of the class table, for the page's script: sequence, name, answered, correct, percent, when.
std::string rows_json(const std::vector<stored_result>& results);

struct page_frame {
    std::string title;
    std::string teacher;  // empty: not signed in, no sign-out
    std::string csrf;
};

// `next`, when not empty, is where the form goes once signed in (a path of these pages, checked
// again when the form comes back).
std::string sign_in_page(const std::string& name, const std::string& message, const std::string& next = "");
// `drafts`: the lessons with a draft waiting to be published, by name.
std::string lessons_page(const page_frame& frame, const std::vector<lesson_info>& lessons,
                         const std::map<std::string, std::int64_t>& runs, const std::vector<std::string>& drafts = {});
// `edits`: the lesson's draft, said above the results when one waits, with its publish button.
std::string lesson_page(const page_frame& frame, const lesson_info& lesson, const std::vector<stored_result>& results,
                        const std::vector<question_stats>& questions, const std::optional<lesson_edits>& edits = {});
std::string delete_page(const page_frame& frame, const lesson_info& lesson, std::size_t records);
std::string message_page(const page_frame& frame, const std::string& heading, const std::string& text);

// The pages' own script and style sheet, served from /teacher/.
extern const std::string_view teacher_script;
std::string teacher_style();

}  // namespace server::teacher
