/*
 * Gathers one run's answer record and writes it as a line of JSON. A record_keeper fixes the id,
 * start time and lesson when it is made, then fills in answers, result line, names and subscores
 * as the listener calls arrive. finish() comes last, because it derives the ending from the
 * summary stored before it. The program's texts are turned into UTF-8 on the way in, and
 * record_json() relies on that when it escapes strings. Nothing here locks, so one thread at a
 * time must use a keeper.
 */
#include "host/common/run_record.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "content/lesson_model/lesson_identity.h"
#include "pc/code_page.h"

namespace host {

namespace {

// Code page 850 text as UTF-8, every byte kept (control bytes as their own characters), so
// that the record gives the program's bytes back exactly.
std::string utf8_of(std::string_view cp850) {
    std::string out;
    // Only a lower bound: a byte above 0x7F takes two or more bytes in UTF-8.
    out.reserve(cp850.size());
    for (const char c : cp850) out += pc::cp850_as_utf8(static_cast<unsigned char>(c));
    return out;
}

// Expects valid UTF-8 and copies bytes from 0x80 up as they are. Line ends inside a text are
// escaped, which keeps the record on one line.
void put_string(std::string& out, std::string_view utf8) {
    out += '"';
    for (const char c : utf8) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would pass the
        // test for control characters below.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

// A percentage as the result line and the report print it.
std::string two_places(double value) {
    // Goes into the JSON unquoted, as a number: 66.666 gives 66.67 and 50 gives 50.00.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Four 32-bit words of eight hex digits make the 32 that the outbox expects in a file name.
std::string new_record_id() {
    std::random_device random;
    std::string id;
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t word = random();
        // The highest four bits come first and leading zeros stay: the shift runs from 28 down to
        // 0, so the word 0x00ab12cd gives "00ab12cd".
        for (int k = 0; k < 8; ++k) id += hex[(word >> (28 - 4 * k)) & 15];
    }
    return id;
}

const char* ending_name(run_record::ending e) {
    switch (e) {
    case run_record::ending::running: return "running";
    case run_record::ending::finished: return "finished";
    case run_record::ending::not_saved: return "not_saved";
    case run_record::ending::switched_off: return "switched_off";
    case run_record::ending::failed: return "failed";
    }
    // Reached only by a value outside the enumeration.
    return "running";
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    // Rounds down before 1970 as well, where plain division would round towards zero. For -1 ms,
    // (-1 - 999) / 1000 is -1 s, which leaves 999 ms: 23:59:59.999 on the last day of 1969.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    std::tm utc{};
    // Fills the caller's own tm, so threads do not share a buffer as they would with gmtime.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

// The members are written in a fixed order, and each text goes through put_string(); only numbers,
// fixed words and literals are appended directly.
std::string record_json(const run_record& r) {
    std::string out = "{\"schema\": \"pictutor-answer-record/1\", \"id\": ";
    put_string(out, r.id);
    out += ", \"lesson\": {\"title\": ";
    put_string(out, r.lesson_title);
    out += ", \"identity\": ";
    put_string(out, r.lesson_identity);
    out += "}, \"student\": {\"first_name\": ";
    put_string(out, r.first_name);
    out += ", \"last_name\": ";
    put_string(out, r.last_name);
    out += "}, \"started\": ";
    put_string(out, utc_timestamp(r.started));
    out += ", \"ended\": ";
    // `ended` means nothing until finish() has set it, so a record still running has null here.
    if (r.end == run_record::ending::running)
        out += "null";
    else
        put_string(out, utc_timestamp(r.ended));
    out += ", \"answers\": [";
    for (std::size_t i = 0; i < r.answers.size(); ++i) {
        const run_record::answer& a = r.answers[i];
        // The comma goes before each element but the first, so an empty list comes out as [].
        out += i ? ", {\"image_set\": " : "{\"image_set\": ";
        put_string(out, a.image_set);
        out += ", \"question_file\": ";
        put_string(out, a.question_file);
        out += ", \"question\": " + std::to_string(a.question) + ", \"chosen\": " + std::to_string(a.chosen) +
               ", \"right\": " + std::to_string(a.right) + ", \"correct\": " + (a.correct ? "true" : "false") +
               ", \"at\": ";
        put_string(out, utc_timestamp(a.at));
        out += '}';
    }
    out += "], \"subscores\": [";
    for (std::size_t i = 0; i < r.subscores.size(); ++i) {
        out += i ? ", {\"section\": " : "{\"section\": ";
        put_string(out, r.subscores[i].section);
        out += ", \"percent\": " + two_places(static_cast<double>(r.subscores[i].percent)) + '}';
    }
    out += "], \"summary\": ";
    if (r.summary) {
        const run_record::summary_line& s = *r.summary;
        out += "{\"answered\": " + std::to_string(s.answered) + ", \"correct\": " + std::to_string(s.correct) +
               ", \"percent\": " + two_places(s.percent) + ", \"line\": ";
        put_string(out, s.line);
        out += std::string(", \"class_list_written\": ") + (s.class_list_written ? "true" : "false") + '}';
    } else {
        out += "null";
    }
    out += ", \"end\": \"";
    out += ending_name(r.end);
    out += "\", \"status\": ";
    // Null is a run switched off, which is different from status 0.
    out += r.status ? std::to_string(*r.status) : "null";
    out += "}\n";
    return out;
}

// An empty clock is replaced by the system's, so clock_ can be called without a test everywhere
// below.
record_keeper::record_keeper(const std::filesystem::path& lesson_folder, record_clock clock)
    : clock_(clock ? std::move(clock) : record_clock([] { return std::chrono::system_clock::now(); })) {
    record_.id = new_record_id();
    record_.started = clock_();
    const pc::content_files files(lesson_folder);
    record_.lesson_title = pictutor::lesson_title_text(lesson_folder);
    // Taken from the files as they are at the start, so a change to the lesson during the run does
    // not alter what the record names.
    record_.lesson_identity = pictutor::lesson_identity(files, files.list());
}

void record_keeper::answer_scored(const pictutor::scored_answer& a) {
    // The time is that of this call, so answers must be reported as they are scored.
    record_.answers.push_back({utf8_of(a.image_set), utf8_of(a.question_file), a.question, a.chosen, a.right,
                               a.correct, clock_()});
}

void record_keeper::result_formed(const pictutor::formed_result& result) {
    // The counters hold whole numbers.
    run_record::summary_line s;
    s.answered = static_cast<int>(result.answered);
    s.correct = static_cast<int>(result.correct);
    s.percent = static_cast<double>(result.percent);
    s.line = utf8_of(result.line);
    s.class_list_written = result.written;
    // A later result replaces an earlier one.
    record_.summary = std::move(s);
}

void record_keeper::run_ended(const pictutor::run_outcome& outcome) {
    record_.first_name = utf8_of(outcome.first_name);
    record_.last_name = utf8_of(outcome.last_name);
    // Appends, so a second call for the same run would list the subscores twice. A run that ends
    // without this call keeps empty names.
    for (const auto& s : outcome.subscores) record_.subscores.push_back({utf8_of(s.section), s.percent});
}

// The order of the tests matters. No status is switched_off even when a result line was formed,
// and a result not written to the class list is not_saved whatever the status. What remains is
// failed: no result line at all, or a written one with a status such as 1.
void record_keeper::finish(std::optional<int> status) {
    record_.ended = clock_();
    record_.status = status;
    if (!status)
        record_.end = run_record::ending::switched_off;
    else if (record_.summary && record_.summary->class_list_written && *status == 0)
        record_.end = run_record::ending::finished;
    else if (record_.summary && !record_.summary->class_list_written)
        record_.end = run_record::ending::not_saved;
    else
        record_.end = run_record::ending::failed;
}

}  // namespace host
