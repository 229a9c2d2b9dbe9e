/*
 * Turns a request body into a record_row or a short reason for refusing it. read_record first
 * looks at the raw bytes, for UTF-8 and then for nesting, parses them without exceptions, and
 * hands the document to row_of. The field readers used there throw at the first value that does
 * not fit, and read_record turns that into the error text. A caller tests row to learn the
 * outcome; nothing is kept between calls.
 */
#include "server/http/record_intake.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "host/common/cp850_text.h"
#include "kit/web_site.h"

namespace server {

namespace {

using nlohmann::json;

constexpr const char* record_schema = "pictutor-answer-record/1";
// A record is an object of arrays of objects: three levels; a little room beyond.
constexpr int deepest_nesting = 8;
// The sign-in keeps 14 characters of each name; other texts are file and section names.
constexpr std::size_t name_characters = 14;
constexpr std::size_t longest_text = 256;

// Carries a reason from a reader straight up to read_record. It does not derive from
// std::exception, so a handler for that type would not catch it.
struct refused {
    std::string why;
};

// Brackets outside strings, counted before the parser builds anything.
bool nested_within(std::string_view body, int deepest) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and a bracket behind it is still text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) return false;
        } else if (c == ']' || c == '}') {
            // A stray closing bracket can take the depth below zero; such text is no JSON, and the
            // parser turns it down later.
            --depth;
        }
    }
    return true;
}

// Counts code points by leaving out continuation bytes (binary 10xxxxxx): "é" is the bytes C3 A9
// and counts as one. It relies on the body having passed the UTF-8 check.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A missing field is refused here, while one that is present and null is returned, so callers can
// allow null without allowing absence. The reference points into the parsed document and lives as
// long as that does.
const json& field(const json& object, const char* name) {
    const auto at = object.find(name);
    if (at == object.end()) throw refused{std::string("no \"") + name + "\""};
    return *at;
}

std::string text(const json& object, const char* name, std::size_t most = longest_text) {
    const json& v = field(object, name);
    if (!v.is_string()) throw refused{std::string("\"") + name + "\" is not a string"};
    std::string s = v.get<std::string>();
    if (characters(s) > most) throw refused{std::string("\"") + name + "\" is too long"};
    return s;
}

// Both bounds are allowed values. A number written 3.0 is parsed as floating point and refused,
// although its value is whole.
std::int64_t whole(const json& object, const char* name, std::int64_t least, std::int64_t most) {
    const json& v = field(object, name);
    if (!v.is_number_integer()) throw refused{std::string("\"") + name + "\" is not a whole number"};
    const std::int64_t n = v.get<std::int64_t>();
    if (n < least || n > most) throw refused{std::string("\"") + name + "\" is out of range"};
    return n;
}

bool flag(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_boolean()) throw refused{std::string("\"") + name + "\" is not true or false"};
    return v.get<bool>();
}

const json& object_field(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_object()) throw refused{std::string("\"") + name + "\" is not an object"};
    return v;
}

const json& array_field(const json& object, const char* name) {
    const json& v = field(object, name);
    if (!v.is_array()) throw refused{std::string("\"") + name + "\" is not an array"};
    return v;
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ"
std::string timestamp(const json& object, const char* name) {
    const std::string s = text(object, name);
    constexpr std::string_view form = "0000-00-00T00:00:00.000Z";
    bool fits = s.size() == form.size();
    // A '0' in the form stands for one digit; other characters must match exactly. The sizes are
    // compared first, which keeps form[i] in range.
    for (std::size_t i = 0; fits && i < s.size(); ++i)
        fits = form[i] == '0' ? s[i] >= '0' && s[i] <= '9' : s[i] == form[i];
    if (!fits) throw refused{std::string("\"") + name + "\" is not a UTC time (YYYY-MM-DDTHH:MM:SS.mmmZ)"};
    return s;
}

// Upper-case digits are refused, so an id has just one spelling when records are compared by it.
bool is_record_id(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The name in `lesson` comes from the caller and may still be empty; the record itself supplies
// the title and the identity. The schema is checked before the other fields, so a different kind
// of document is refused for that reason first.
record_row row_of(const json& r, const std::string& lesson) {
    if (!r.is_object()) throw refused{"not a JSON object"};
    if (text(r, "schema") != record_schema) throw refused{std::string("\"schema\" is not \"") + record_schema + "\""};
    record_row row;
    row.id = text(r, "id");
    if (!is_record_id(row.id)) throw refused{"\"id\" is not 32 lower-case hex digits"};
    row.lesson = lesson;
    const json& lesson_part = object_field(r, "lesson");
    row.lesson_title = text(lesson_part, "title");
    row.lesson_identity = text(lesson_part, "identity", 80);
    const json& student = object_field(r, "student");
    row.first_name = text(student, "first_name", name_characters);
    row.last_name = text(student, "last_name", name_characters);
    row.started = timestamp(r, "started");
    // Null leaves row.ended as the row was created, but the field must be there. The status below
    // follows the same rule.
    if (!field(r, "ended").is_null()) row.ended = timestamp(r, "ended");
    row.end = text(r, "end");
    if (row.end != "running" && row.end != "finished" && row.end != "not_saved" && row.end != "switched_off" &&
        row.end != "failed")
        throw refused{"\"end\" is not one of the ways a run ends"};
    if (!field(r, "status").is_null()) row.status = whole(r, "status", 0, 255);

    for (const json& a : array_field(r, "answers")) {
        if (!a.is_object()) throw refused{"an answer is not an object"};
        answer_row answer;
        answer.image_set = text(a, "image_set");
        answer.question_file = text(a, "question_file");
        answer.question = whole(a, "question", 0, 1000000);
        answer.chosen = whole(a, "chosen", 1, 5);
        answer.right = whole(a, "right", 0, 5);
        answer.correct = flag(a, "correct");
        answer.at = timestamp(a, "at");
        row.answers.push_back(std::move(answer));
    }
    // Subscores are checked but not copied into the row; they stay available in the record's own
    // text, which read_record keeps.
    for (const json& s : array_field(r, "subscores")) {
        if (!s.is_object() || !field(s, "percent").is_number()) throw refused{"a subscore is not a section and a percent"};
        text(s, "section");
    }

    const json& summary = field(r, "summary");
    if (!summary.is_null()) {
        if (!summary.is_object()) throw refused{"\"summary\" is neither an object nor null"};
        row.has_summary = true;
        row.answered = whole(summary, "answered", 0, 1000000);
        // The upper bound is the count just read, so answered has to come first: with 10 answered,
        // 11 correct is refused.
        row.correct = whole(summary, "correct", 0, row.answered);
        const json& percent = field(summary, "percent");
        if (!percent.is_number() || percent.get<double>() < 0 || percent.get<double>() > 100)
            throw refused{"\"percent\" is not a number from 0 to 100"};
        row.percent = percent.get<double>();
        // The first line break must also be the last character: "a\n" passes, while "a\nb\n" fails
        // because its first break is at 1 and not at 3. The test for an empty line comes first
        // because back() needs a character.
        row.line = text(summary, "line");
        // The class list gets this line in the program's characters: it must have them.
        if (row.line.empty() || row.line.back() != '\n' || row.line.find_first_of("\r\n") != row.line.size() - 1 ||
            !host::utf8_to_cp850(row.line))
            throw refused{"\"line\" is not one result line in the program's characters"};
        row.class_list_written = flag(summary, "class_list_written");
    }
    return row;
}

}  // namespace

record_intake read_record(const std::string& body, const std::string& lesson) {
    record_intake out;
    if (!kit::is_utf8(body)) {
        out.error = "the record is not UTF-8";
        return out;
    }
    if (!nested_within(body, deepest_nesting)) {
        out.error = "the record is nested too deeply";
        return out;
    }
    // The false turns parse errors into a discarded value instead of an exception, which the
    // handler below would not catch.
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        out.error = "the record is not JSON";
        return out;
    }
    try {
        // If row_of throws, the assignment never happens and row stays empty, so an error never
        // comes with a half-filled row.
        out.row = row_of(parsed, lesson);
        // The text is kept exactly as sent, including fields that row_of does not read.
        out.row->json = body;
    } catch (const refused& r) {
        out.error = "not an answer record: " + r.why;
    }
    return out;
}

}  // namespace server
