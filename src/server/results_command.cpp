// `results`: the records the server has kept, as a table, as CSV for a spreadsheet, or as the
// class list: each lesson's result lines in the bytes the program writes to stulist.txt.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/cp850_text.h"
#include "kit/csv_field.h"
#include "kit/kit_files.h"
#include "server/commands.h"
#include "server/site_paths.h"

namespace server {

namespace {

// What the command line asked for. Both csv and stulist false means the table; byte_order_mark
// counts only with csv, and an empty lesson means every lesson.
struct results_options {
    std::string lesson;
    bool csv = false;
    bool byte_order_mark = false;
    bool stulist = false;
    store_options store;
};

// Empty only when both names are, which the table tests to print "(no name)".
std::string full_name(const stored_result& r) {
    return r.first_name.empty() && r.last_name.empty() ? std::string() : r.first_name + " " + r.last_name;
}

// The time the run ended, or its start when the record has no end, so the column is never blank
// for want of an end time.
std::string when(const stored_result& r) { return r.ended.value_or(r.started); }

// Fixed decimals, rounded by printf: figure(66.6667, 2) gives "66.67".
std::string figure(double value, int decimals) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "é" is the
// bytes C3 A9: C3 counts and A9 does not, so the result is 1. Counting bytes instead would pull
// the columns after an accented name to the left.
std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Fills with spaces up to width characters; left puts them in front, which lines figures up on the
// right. Text already that wide comes back whole, never cut, so a long value pushes its row out
// rather than losing letters.
std::string padded(const std::string& text, std::size_t width, bool left) {
    const std::size_t n = characters(text);
    if (n >= width) return text;
    return left ? std::string(width - n, ' ') + text : text + std::string(width - n, ' ');
}

// Goes through the results twice: first to find the widest name, then to print, since the header
// already needs that width.
void print_table(const std::vector<stored_result>& results) {
    std::size_t name_width = 4, lesson_width = 6;
    for (const auto& r : results) {
        // Measured on the text as kit::shown gives it, because that is what gets printed.
        name_width = std::max(name_width, characters(kit::shown(full_name(r))));
        lesson_width = std::max(lesson_width, r.lesson.size());
    }
    std::cout << padded("Name", name_width, false) << "  Answered  Correct  Percent  " << padded("When", 24, false)
              << "  Lesson\n";
    for (const auto& r : results) {
        const std::string name = full_name(r).empty() ? "(no name)" : kit::shown(full_name(r));
        std::cout << padded(name, name_width, false) << "  ";
        // A record without a summary gets dashes, so that its zero fields are not read as a score
        // of 0.
        if (r.has_summary)
            std::cout << padded(std::to_string(r.answered), 8, true) << "  " << padded(std::to_string(r.correct), 7, true)
                      << "  " << padded(figure(r.percent, 2), 7, true);
        else
            std::cout << padded("-", 8, true) << "  " << padded("-", 7, true) << "  " << padded("-", 7, true);
        std::cout << "  " << padded(when(r), 24, false) << "  " << r.lesson;
        if (!r.has_summary) std::cout << " (no result line: " << r.end << ")";
        std::cout << '\n';
    }
}

// Text fields go through kit::csv_field, while the figures are written bare. Rows end in CR LF, as
// RFC 4180 has it.
void print_csv(const std::vector<stored_result>& results, bool byte_order_mark) {
    // The mark is recognised only as the very first bytes of the output, so it goes before the
    // header.
    if (byte_order_mark) std::cout << "\xEF\xBB\xBF";
    std::cout << "name,answered,correct,percent,when,lesson\r\n";
    for (const auto& r : results) {
        std::cout << kit::csv_field(full_name(r)) << ',';
        // Without a summary the three figures stay empty but keep their columns: the comma after
        // the name, these two and the one before the time enclose three empty fields.
        if (r.has_summary) std::cout << r.answered << ',' << r.correct << ',' << figure(r.percent, 2);
        else std::cout << ",,";
        std::cout << ',' << kit::csv_field(when(r)) << ',' << kit::csv_field(r.lesson) << "\r\n";
    }
}

// The line as the program wrote it: code page 850, CR LF. False when it cannot be.
bool print_class_list_line(const stored_result& r) {
    // No value when the text does not convert. A line that is empty or lacks its final "\n" is
    // refused as well, and nothing has been written by then.
    const auto bytes = host::utf8_to_cp850(r.line);
    if (!bytes || bytes->empty() || bytes->back() != '\n') return false;
    // Everything but the final "\n", which the next statement replaces with CR LF. write takes a
    // length, so the bytes go out as they are, whatever their values.
    std::cout.write(bytes->data(), static_cast<std::streamsize>(bytes->size() - 1));
    std::cout << "\r\n";
    return true;
}

// Checks the lesson name, reads the records, prints them in the chosen form and returns the exit
// status. Only results go to standard output; messages and the closing count go to standard error,
// so redirected output holds nothing but data.
int show_results(const results_options& options) {
    // Checked before the store is opened, since opening can create a missing database.
    if (!options.lesson.empty() && !is_lesson_name(options.lesson)) {
        std::cerr << "pictutor-server: --lesson " << kit::shown(options.lesson) << ": not a lesson name\n";
        return 1;
    }
    // Null means the reason has already been printed.
    const auto store = open_for_command(options.store);
    if (!store) return 1;
    std::vector<stored_result> results;
    try {
        results = store->results(options.lesson);
        // An empty list alone is no error: a published lesson may have no records yet. The lesson
        // is looked up only then, to tell that case from a mistyped name.
        if (!options.lesson.empty() && results.empty() && !store->find_lesson(options.lesson)) {
            std::cerr << "pictutor-server: no lesson " << options.lesson << " in " << store->where() << '\n';
            return 1;
        }
    } catch (const store_error& e) {
        std::cerr << "pictutor-server: " << e.what() << '\n';
        return 1;
    }
    // The table and the CSV list every record; the class list below starts again from 0 and counts
    // the lines it really wrote.
    std::size_t shown = results.size();
    if (options.stulist) {
        // Each lesson's own list, the lessons by name, each in the order its records came.
        std::map<std::string, std::vector<const stored_result*>> by_lesson;
        // The map holds pointers into results, which must therefore not change until the lines are
        // printed. Records without a summary are left out here.
        for (const auto& r : results)
            if (r.has_summary) by_lesson[r.lesson].push_back(&r);
        shown = 0;
        for (const auto& [lesson, lines] : by_lesson)
            for (const stored_result* r : lines) {
                // A line that cannot be written is reported by its record's id and skipped; the
                // others still follow, and the exit status stays 0.
                if (print_class_list_line(*r))
                    ++shown;
                else
                    std::cerr << "pictutor-server: record " << r->id << ": its line has characters the class list cannot hold\n";
            }
    } else if (options.csv) {
        print_csv(results, options.byte_order_mark);
    } else {
        print_table(results);
    }
    // A failed write leaves its mark on the stream, so this one test after the flush also catches
    // failures earlier in the output, such as a full disk or a closed pipe.
    if (!std::cout.flush()) {
        std::cerr << "pictutor-server: standard output could not be written: the results are incomplete\n";
        return 1;
    }
    // The second number is every record read, so with --stulist the gap between the two shows how
    // many had no line or could not be written: 12 of 14, say.
    std::cerr << (options.stulist ? "Wrote " : "Listed ") << shown << (shown == 1 ? " result" : " results")
              << (options.stulist ? " line" : "") << " of " << results.size()
              << (results.size() == 1 ? " record" : " records") << " from " << store->where() << ".\n";
    return 0;
}

}  // namespace

CLI::App* add_results_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("results", "The results the server has kept: a table, CSV or the class list");
    // Static because the parser keeps references to these fields and the callback reads them after
    // this function has returned. The next line puts the defaults back if the command is added
    // again.
    static results_options options;
    options = results_options{};
    add_store_options(*cmd, options.store);
    cmd->add_option("--lesson", options.lesson, "only this lesson's results");
    // Kept so that --bom can require this flag and --stulist can rule it out; the parser then
    // refuses such combinations before show_results runs.
    auto* csv = cmd->add_flag("--csv", options.csv,
                              "CSV for a spreadsheet instead (RFC 4180, UTF-8): name, answered, correct, percent, when, lesson");
    cmd->add_flag("--bom", options.byte_order_mark,
                  "with --csv: start with a UTF-8 byte-order mark, by which spreadsheets know the text is UTF-8")
        ->needs(csv);
    cmd->add_flag("--stulist", options.stulist,
                  "each lesson's result lines as the program writes them to stulist.txt (code page 850, CR LF), "
                  "in the order received")
        ->excludes(csv);
    cmd->footer("Records are listed in the order the server received them; \"when\" is when the run ended.\n"
                "A record without a result line (a run switched off) has no figures, and no line in --stulist.");
    // Runs during parsing, once the options are filled in; main returns the status it leaves.
    cmd->callback([&status] { status = show_results(options); });
    return cmd;
}

}  // namespace server
