/*
 * Turns store records handed in by the caller into the teacher's HTML pages, downloads and table
 * rows; it reads no store and keeps nothing between calls. A page is one string: head() opens the
 * document and its main element, the page function appends the content, and foot closes both. Text
 * passes through escape_into on its way into the markup, directly or by html_escaped and cell. The
 * class table is written twice over, as HTML here and as JSON for the page's script, so both forms
 * share the same name, time and percent helpers and must change together.
 */
#include "server/teacher/teacher_pages.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "host/common/cp850_text.h"
#include "kit/csv_field.h"

namespace server::teacher {

namespace {

// Rounds to a fixed number of decimals: 66.6666 with 2 gives "66.67". snprintf cuts a longer text
// at 39 characters, so the buffer cannot overflow.
std::string figure(double value, int decimals) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Empty only when both names are, so that callers can test for it and show "(no name)" instead of
// a lone space.
std::string full_name(const stored_result& r) {
    return r.first_name.empty() && r.last_name.empty() ? std::string() : r.first_name + " " + r.last_name;
}

// A run that has not ended has no end time, so its start stands in and the column is never without
// a source.
std::string when(const stored_result& r) { return r.ended.value_or(r.started); }

// "2026-03-04T10:20:30.000Z" as "2026-03-04 10:20 UTC"; anything else as it is.
std::string shown_time(const std::string& t) {
    // The length is tested first: it makes t[10] a valid index and lets both substr calls take
    // their full 10 and 5 characters.
    if (t.size() >= 16 && t[10] == 'T') return t.substr(0, 10) + " " + t.substr(11, 5) + " UTC";
    return t;
}

// Leaves header closed and main open, so whatever is appended next is page content and foot has to
// come last. The skip link's target is the main element's id, and tabindex -1 lets that element
// take the focus.
std::string head(const page_frame& frame) {
    std::string out =
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
        html_escaped(frame.title) +
        " - pictutor</title>\n<link rel=\"stylesheet\" href=\"/teacher/teacher.css\">\n"
        "<script src=\"/teacher/teacher.js\" defer></script>\n</head>\n<body>\n"
        "<a class=\"skip\" href=\"#main\">Skip to the content</a>\n<header>\n<p class=\"site\">"
        "<a href=\"/teacher/\">pictutor: the class's results</a></p>\n";
    // An empty teacher means nobody is signed in: there is then no session to end and no token to
    // put in the form.
    if (!frame.teacher.empty())
        out += "<form method=\"post\" action=\"/teacher/sign-out\"><input type=\"hidden\" name=\"csrf\" value=\"" +
               html_escaped(frame.csrf) + "\"><span>Signed in as " + html_escaped(frame.teacher) +
               "</span> <button type=\"submit\">Sign out</button></form>\n";
    return out + "</header>\n<main id=\"main\" tabindex=\"-1\">\n";
}

const char* const foot = "</main>\n</body>\n</html>\n";

// Works character by character on the source, so an ampersand it has just written is not escaped
// again. Both kinds of quote are replaced, which lets the result stand inside an attribute as well
// as between tags. Text that is escaped already must not come here: "&lt;" would become
// "&amp;lt;".
void escape_into(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

// Written into the page, not made apart: a class of thousands is as many rows.
void cell(std::string& out, std::string_view value, std::string_view shown, bool number = false) {
    // data-value is what the page's script sorts by and may differ from the text shown, as with a
    // time or a missing result. The script's own cell() builds the same shape for rows that arrive
    // later.
    out += number ? "<td class=\"n\" data-value=\"" : "<td data-value=\"";
    escape_into(out, value);
    out += "\">";
    escape_into(out, shown);
    out += "</td>";
}

}  // namespace

std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_into(out, text);
    return out;
}

std::string results_csv(const std::vector<stored_result>& results, bool bom) {
    // The three bytes are U+FEFF in UTF-8, put before the header row because a byte-order mark
    // counts only at the very start.
    std::string out = bom ? "\xEF\xBB\xBF" : "";
    out += "name,answered,correct,percent,when,lesson\r\n";
    for (const auto& r : results) {
        // A run without a summary still fills six columns: the comma after the name, the two in
        // ",," and the one before the time leave answered, correct and percent empty.
        out += kit::csv_field(full_name(r)) + ',';
        if (r.has_summary)
            out += std::to_string(r.answered) + ',' + std::to_string(r.correct) + ',' + figure(r.percent, 2);
        else
            out += ",,";
        out += ',' + kit::csv_field(when(r)) + ',' + kit::csv_field(r.lesson) + "\r\n";
    }
    return out;
}

std::string class_list(const std::vector<stored_result>& results) {
    std::string out;
    for (const auto& r : results) {
        // Only a run with a summary has a result line to list.
        if (!r.has_summary) continue;
        const auto bytes = host::utf8_to_cp850(r.line);
        // A line is taken only when it converts whole and ends in a newline. Testing for empty
        // first keeps back() valid.
        if (!bytes || bytes->empty() || bytes->back() != '\n') continue;
        // Copies all but the final newline and puts CR LF in its place, so "abc\n" goes out as
        // "abc\r\n".
        out.append(*bytes, 0, bytes->size() - 1);
        out += "\r\n";
    }
    return out;
}

// The band is the percent divided by ten and cut to a whole number: 59.9 gives 5.99 and so band 5.
// An exact 100 gives 10, which the clamp brings back to band 9, and that is why the last band is
// one wider than the others. The clamp also keeps the index inside the vector for a value out of
// range.
std::vector<std::int64_t> percent_bands(const std::vector<stored_result>& results) {
    std::vector<std::int64_t> bands(10, 0);
    for (const auto& r : results)
        if (r.has_summary) ++bands[std::clamp(static_cast<int>(r.percent / 10), 0, 9)];
    return bands;
}

// The field names are those the page's script reads in add(). The percent goes as text with two
// decimals, not as a number, so a row added later shows "50.00" just like the rows written by
// lesson_page.
std::string rows_json(const std::vector<stored_result>& results) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& r : results) {
        nlohmann::json row = {{"sequence", r.sequence}, {"name", full_name(r)}, {"when", when(r)},
                              {"shown_when", shown_time(when(r))}, {"has_summary", r.has_summary}};
        if (r.has_summary) {
            row["answered"] = r.answered;
            row["correct"] = r.correct;
            row["percent"] = figure(r.percent, 2);
        } else {
            // Sent only without a summary; the script then shows it as the reason there is no
            // result.
            row["end"] = r.end;
        }
        rows.push_back(std::move(row));
    }
    // With the replace handler a byte sequence that is not valid UTF-8 becomes U+FFFD. The default
    // handler would throw, and one bad name would cost the page all its new rows.
    return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Serves the first visit and a failed attempt alike: the name is filled in again after a failure,
// the password never is. The frame has no teacher, so head() leaves the sign-out form out.
std::string sign_in_page(const std::string& name, const std::string& message, const std::string& next) {
    std::string out = head({"Sign in", "", ""}) + "<h1>Sign in</h1>\n";
    if (!message.empty()) out += "<p class=\"problem\" role=\"alert\">" + html_escaped(message) + "</p>\n";
    out += "<form method=\"post\" action=\"/teacher/sign-in\" class=\"sign-in\">\n"
           "<p><label for=\"name\">Name</label> <input id=\"name\" name=\"name\" autocomplete=\"username\" required "
           "value=\"" +
           html_escaped(name) +
           "\"></p>\n<p><label for=\"password\">Password</label> <input id=\"password\" name=\"password\" "
           "type=\"password\" autocomplete=\"current-password\" required></p>\n" +
           (next.empty() ? std::string() : "<input type=\"hidden\" name=\"next\" value=\"" + html_escaped(next) + "\">\n") +
           "<p><button type=\"submit\">Sign in</button></p>\n</form>\n";
    return out + foot;
}

std::string lessons_page(const page_frame& frame, const std::vector<lesson_info>& lessons,
                         const std::map<std::string, std::int64_t>& runs, const std::vector<std::string>& drafts) {
    std::string out = head(frame) + "<h1>Lessons</h1>\n";
    if (lessons.empty()) return out + "<p>No lesson is published yet.</p>\n" + foot;
    out += "<table>\n<caption>The published lessons and their runs</caption>\n<thead><tr><th scope=\"col\">Lesson</th>"
           "<th scope=\"col\">Title</th><th scope=\"col\" class=\"n\">Runs</th><th scope=\"col\">Edit</th></tr>"
           "</thead>\n<tbody>\n";
    // A lesson with no entry in `runs` counts as 0 runs. `drafts` must be sorted by name in the
    // string's own order, since binary_search could miss a name in an unsorted list.
    for (const auto& l : lessons) {
        const auto n = runs.find(l.name);
        const bool drafted = std::binary_search(drafts.begin(), drafts.end(), l.name);
        out += "<tr><td><a href=\"/teacher/lessons/" + html_escaped(l.name) + "/\">" + html_escaped(l.name) +
               "</a></td><td>" + html_escaped(l.title) + "</td><td class=\"n\">" +
               std::to_string(n == runs.end() ? 0 : n->second) + "</td><td><a href=\"/teacher/edit/" +
               html_escaped(l.name) + "/\" aria-label=\"Edit " + html_escaped(l.name) + "\">Edit</a>" +
               (drafted ? " (a draft waits to be published)" : "") + "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n" + foot;
}

// Puts the whole lesson on one page: the draft notice, the downloads, the class table, the percent
// bands and the question figures. The ids and data attributes of the class table are what the
// page's script looks for, so they cannot be renamed here alone.
std::string lesson_page(const page_frame& frame, const lesson_info& lesson, const std::vector<stored_result>& results,
                        const std::vector<question_stats>& questions, const std::optional<lesson_edits>& edits) {
    // Escaped once here and then joined into each link and form as it is; escaping it again where
    // it is used would spoil it.
    const std::string base = "/teacher/lessons/" + html_escaped(lesson.name) + "/";
    std::string out = head(frame) + "<h1>" + html_escaped(lesson.title.empty() ? lesson.name : lesson.title) + "</h1>\n";
    out += "<p>Lesson <code>" + html_escaped(lesson.name) + "</code>, " + std::to_string(results.size()) +
           (results.size() == 1 ? " run" : " runs") + ". <a href=\"/teacher/edit/" + html_escaped(lesson.name) +
           "/\">Edit the lesson</a></p>\n";
    if (edits && edits->has_draft) {
        // The version shown goes with the button: a draft saved since is not published unseen.
        const std::string hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escaped(frame.csrf) +
                                   "\"><input type=\"hidden\" name=\"version\" value=\"" +
                                   std::to_string(edits->version) + "\">";
        out += "<section class=\"draft\" aria-labelledby=\"draft-heading\"><h2 id=\"draft-heading\">A draft waits</h2>\n"
               "<p>Saved by " + html_escaped(edits->saved_by) + " at " + html_escaped(edits->saved_at) +
               ". Students get the published lesson until the draft is published.</p>\n<form method=\"post\" action=\"" +
               base + "publish\">" + hidden + "<button type=\"submit\">Publish draft</button></form>\n<form method=\"post\" "
               "action=\"" + base + "discard\">" + hidden +
               "<button type=\"submit\" class=\"danger\">Throw the draft away</button></form>\n</section>\n";
    }
    out += "<nav aria-label=\"Downloads\"><ul class=\"downloads\">\n<li><a href=\"" + base +
           "results.csv\" download>The class table as CSV</a></li>\n<li><a href=\"" + base +
           "results.csv?bom=1\" download>As CSV with a byte-order mark (for Excel)</a></li>\n<li><a href=\"" + base +
           "stulist.txt\" download>The class list, stulist.txt</a></li>\n</ul></nav>\n";

    // The class table; the script sorts it and adds the records that come.
    out += "<h2 id=\"class-heading\">The class</h2>\n<p id=\"live\" role=\"status\" aria-live=\"polite\"></p>\n";
    // The script asks for rows after this sequence, so `results` must come with its highest
    // sequence last. Otherwise rows already on the page would be fetched and added a second time.
    // With no results it starts from 0.
    const std::int64_t last = results.empty() ? 0 : results.back().sequence;
    out += "<table id=\"class-table\" aria-labelledby=\"class-heading\" data-events=\"" + base + "events\" data-rows=\"" +
           base + "rows\" data-after=\"" + std::to_string(last) + "\">\n<thead><tr>";
    // The order is shared with the cells written below and with the script, which uses a button's
    // data-column as an index into the row's cells. The second text picks numeric or text sorting,
    // and its first letter 'n' also gives the heading its right-aligned class.
    const char* const columns[][2] = {{"Name", "text"}, {"Answered", "number"}, {"Correct", "number"},
                                      {"Percent", "number"}, {"When", "text"}};
    for (int i = 0; i < 5; ++i)
        out += std::string("<th scope=\"col\" aria-sort=\"none\"") + (columns[i][1][0] == 'n' ? " class=\"n\"" : "") +
               "><button type=\"button\" data-column=\"" + std::to_string(i) + "\" data-type=\"" + columns[i][1] +
               "\">" + columns[i][0] + "</button></th>";
    out += "</tr></thead>\n<tbody>\n";
    // An estimate of the bytes still to come, which saves repeated growth for a large class; a
    // wrong guess costs only time or memory.
    out.reserve(out.size() + results.size() * 260 + questions.size() * 160 + 4096);
    for (const auto& r : results) {
        const std::string name = full_name(r);
        out += "<tr>";
        cell(out, name, name.empty() ? "(no name)" : name);
        if (r.has_summary) {
            const std::string answered = std::to_string(r.answered), correct = std::to_string(r.correct),
                              percent = figure(r.percent, 2);
            cell(out, answered, answered, true);
            cell(out, correct, correct, true);
            cell(out, percent, percent, true);
        } else {
            // -1 sorts below a true 0, so runs without a result stay together at one end of each
            // number column.
            cell(out, "-1", "-", true);
            cell(out, "-1", "-", true);
            cell(out, "-1", "no result: " + r.end, true);
        }
        cell(out, when(r), shown_time(when(r)));
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n";
    // The script removes this paragraph by its id when the first new row arrives.
    if (results.empty()) out += "<p id=\"no-results\">No results yet: they appear here as the students finish.</p>\n";

    // The bands as a table, each with a bar beside its count for the eye.
    const auto bands = percent_bands(results);
    // At least 1, so that the bar widths below do not divide by zero when no run has a percent.
    const std::int64_t most = std::max<std::int64_t>(1, *std::max_element(bands.begin(), bands.end()));
    out += "<h2 id=\"bands-heading\">Percents</h2>\n<table class=\"bands\" aria-labelledby=\"bands-heading\">\n"
           "<thead><tr><th scope=\"col\">Percent</th><th scope=\"col\" class=\"n\">Students</th>"
           "<th scope=\"col\"><span class=\"visually-hidden\">Bar</span></th></tr></thead>\n<tbody>\n";
    for (int i = 0; i < 10; ++i) {
        const std::string range = std::to_string(i * 10) + "-" + (i == 9 ? "100" : std::to_string(i * 10 + 9));
        // The fullest band gets w20 and the rest are scaled to it in whole steps: 3 students
        // beside a fullest band of 8 give 3 * 20 / 8 = 7, class w7.
        out += "<tr><th scope=\"row\">" + range + "</th><td class=\"n\">" + std::to_string(bands[i]) +
               "</td><td><span class=\"bar w" + std::to_string(bands[i] * 20 / most) +
               "\" aria-hidden=\"true\"></span></td></tr>\n";
    }
    out += "</tbody>\n</table>\n";

    out += "<h2 id=\"questions-heading\">Questions</h2>\n";
    if (questions.empty()) {
        out += "<p>No answers yet.</p>\n";
    } else {
        out += "<table aria-labelledby=\"questions-heading\">\n<thead><tr><th scope=\"col\">Question file</th>"
               "<th scope=\"col\" class=\"n\">Question</th><th scope=\"col\" class=\"n\">Answered</th>"
               "<th scope=\"col\" class=\"n\">Right</th><th scope=\"col\">Wrong answer chosen most</th></tr></thead>\n"
               "<tbody>\n";
        for (const auto& q : questions) {
            out += "<tr><td>" + html_escaped(q.question_file) + "</td><td class=\"n\">" + std::to_string(q.question) +
                   "</td><td class=\"n\">" + std::to_string(q.answered) + "</td><td class=\"n\">" +
                   std::to_string(q.right) + "</td><td>";
            // top_wrong is empty when there is no wrong answer to name, so it is tested before it
            // is read.
            out += q.top_wrong ? "answer " + std::to_string(*q.top_wrong) + " (" + std::to_string(q.top_wrong_count) +
                                     (q.top_wrong_count == 1 ? " time)" : " times)")
                               : std::string("none wrong");
            out += "</td></tr>\n";
        }
        out += "</tbody>\n</table>\n";
    }
    // A plain link, so following it only opens the page made by delete_page; the deletion itself
    // takes that page's post.
    out += "<h2>Delete</h2>\n<p><a href=\"" + base + "delete\">Delete this lesson's results</a> (asked again first)</p>\n";
    return out + foot;
}

// `records` is only shown, not sent back, so records stored while the question stands open are
// deleted too. The hidden confirm field has to say "yes", which is what the handler of the post
// looks for.
std::string delete_page(const page_frame& frame, const lesson_info& lesson, std::size_t records) {
    const std::string base = "/teacher/lessons/" + html_escaped(lesson.name) + "/";
    return head(frame) + "<h1>Delete the results of " + html_escaped(lesson.name) + "?</h1>\n<p>" +
           std::to_string(records) + (records == 1 ? " record" : " records") +
           " and every answer in them will be deleted from the server. This cannot be undone: download the CSV "
           "first if you want to keep them.</p>\n<form method=\"post\" action=\"" + base +
           "delete\"><input type=\"hidden\" name=\"csrf\" value=\"" + html_escaped(frame.csrf) +
           "\"><input type=\"hidden\" name=\"confirm\" value=\"yes\"><button type=\"submit\" class=\"danger\">Delete "
           "the results</button> <a href=\"" +
           base + "\">Keep them</a></form>\n" + foot;
}

std::string message_page(const page_frame& frame, const std::string& heading, const std::string& text) {
    return head(frame) + "<h1>" + html_escaped(heading) + "</h1>\n<p>" + html_escaped(text) +
           "</p>\n<p><a href=\"/teacher/\">The lessons</a></p>\n" + foot;
}

std::string teacher_style() {
    std::string css = R"(:root { color-scheme: light; font-family: system-ui, sans-serif; color: #1b1b1b; background: #fff; }
body { margin: 0 auto; max-width: 60rem; padding: 0 1rem 2rem; line-height: 1.5; }
a { color: #0b4f9c; }
:focus-visible { outline: 3px solid #b35900; outline-offset: 2px; }
.skip { position: absolute; left: -999px; }
.skip:focus { position: static; }
header { display: flex; flex-wrap: wrap; justify-content: space-between; align-items: center; border-bottom: 1px solid #767676; }
header form { display: flex; gap: .5rem; align-items: center; }
main:focus { outline: none; }
table { border-collapse: collapse; margin: .5rem 0 1rem; }
th, td { border-bottom: 1px solid #c4c4c4; padding: .25rem .6rem; text-align: left; }
.n { text-align: right; }
th button { font: inherit; font-weight: bold; background: none; border: 0; padding: 0; cursor: pointer; color: inherit; }
th[aria-sort="ascending"] button::after { content: " \25B2"; }
th[aria-sort="descending"] button::after { content: " \25BC"; }
button { font: inherit; }
.danger { background: #a4000f; color: #fff; border: 0; padding: .3rem .8rem; }
.problem { color: #a4000f; font-weight: bold; }
.sign-in label { display: inline-block; min-width: 6rem; }
.bar { display: inline-block; height: .9em; background: #0b4f9c; vertical-align: middle; }
.visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); white-space: nowrap; }
)";
    // Makes the classes w0 to w20 that the percent bars use, since the pages' policy allows style
    // sheets but no inline widths. Each step is 0.75em: 7 gives "5.250" after the cut to five
    // characters, and 20 gives "15.00".
    for (int i = 0; i <= 20; ++i) css += ".w" + std::to_string(i) + " { width: " + std::to_string(i * 0.75).substr(0, 5) + "em; }\n";
    return css;
}

}  // namespace server::teacher
