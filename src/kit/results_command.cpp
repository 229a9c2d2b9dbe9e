// `results`: the class list (stulist.txt) as a table with the class average and a histogram of
// the students' averages, or as CSV for a spreadsheet.
//
// The program appends one line a run: "FIRST LAST  ANSWERED, CORRECT, AVERAGE " and CR LF, the
// names as typed at sign-in in code page 850 (empty after a run without a mouse), the numbers
// with two decimals. A line is read from its right end: the three numbers, then the two spaces
// before them; all that comes before is the name, however many spaces it holds.
//
// The list is read in pieces and each line kept only up to a bound, so that a list of any size,
// or one line of gigabytes, is read in the same little memory; only --best and --last keep
// something for each student (a result each).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/common/cp850_text.h"
#include "kit/csv_field.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "pc/code_page.h"

namespace kit {

namespace {

// What the sign-in keeps of each name.
constexpr std::size_t name_characters = 14;
// The longest line the program writes is far shorter (two names, three numbers); a longer one
// is someone else's text, passed over with its length said.
constexpr std::size_t longest_line_bytes = 4096;
// Rows measured for the width of the names' column before the table is printed as it is read.
constexpr std::size_t rows_measured = 1000;

struct result {
    std::string first;  // UTF-8
    std::string last;   // UTF-8
    double answered = 0;
    double correct = 0;
    double average = 0;
    std::string full_name() const { return first.empty() && last.empty() ? std::string() : first + " " + last; }
};

std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A name as the program wrote it, in code page 850, shown in UTF-8 (control bytes as \xHH). A
// name that is UTF-8 with letters beyond ASCII was typed into the file today, and stays UTF-8,
// its control characters (C1 included) as \xHH too: neither a terminal nor a spreadsheet gets
// a byte it would act on.
std::string name_as_text(std::string_view bytes) {
    bool beyond_ascii = false;
    bool utf8 = true;
    for (std::size_t i = 0; i < bytes.size() && utf8;) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 32 || b == 127) utf8 = false;
        const std::size_t n = pc::utf8_character_length(bytes.substr(i));
        if (n == 0) utf8 = false;
        beyond_ascii = beyond_ascii || n > 1;
        i += n == 0 ? 1 : n;
    }
    if (utf8 && beyond_ascii) return shown(bytes);
    return host::cp850_for_message(bytes);
}

// A count or percentage as the program prints it: digits, a point, digits.
std::optional<double> number_at_end(std::string_view& text) {
    std::size_t start = text.size();
    while (start > 0 && ((text[start - 1] >= '0' && text[start - 1] <= '9') || text[start - 1] == '.')) --start;
    const std::string_view digits = text.substr(start);
    const auto point = digits.find('.');
    if (digits.empty() || digits.size() > 24 || digits.front() == '.' || digits.back() == '.' ||
        (point != std::string_view::npos && digits.find('.', point + 1) != std::string_view::npos))
        return std::nullopt;
    text.remove_suffix(digits.size());
    return std::strtod(std::string(digits).c_str(), nullptr);
}

bool take_suffix(std::string_view& text, std::string_view suffix) {
    if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) return false;
    text.remove_suffix(suffix.size());
    return true;
}

// First and last name: the sign-in takes each as 1 to 14 characters, spaces included, and the
// line joins them with one space. So the split is at the first space that leaves both parts
// within those limits; when no space does (a line edited by hand), at the first space. A space
// the limits cannot place counts as part of the last name ("Ann van Dyke" is Ann / van Dyke).
void split_name(std::string_view name, std::string& first, std::string& last) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != ' ') continue;
        if (!chosen) chosen = i;
        const std::size_t first_length = characters(name.substr(0, i));
        const std::size_t last_length = characters(name.substr(i + 1));
        if (first_length >= 1 && first_length <= name_characters && last_length >= 1 && last_length <= name_characters) {
            chosen = i;
            break;
        }
    }
    if (!chosen) {
        first = std::string(name);
        last.clear();
        return;
    }
    first = std::string(name.substr(0, *chosen));
    last = std::string(name.substr(*chosen + 1));
}

constexpr const char* line_form = "not a result line (FIRST LAST  ANSWERED, CORRECT, AVERAGE)";

std::optional<result> read_result(std::string_view line, int number, const std::string& file, diagnostics& report) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    result r;
    const auto average = number_at_end(rest);
    const auto correct = average && take_suffix(rest, ", ") ? number_at_end(rest) : std::nullopt;
    const auto answered = correct && take_suffix(rest, ", ") ? number_at_end(rest) : std::nullopt;
    if (!answered || !take_suffix(rest, "  ")) {
        report.warning(file, number, line_form);
        return std::nullopt;
    }
    r.answered = *answered;
    r.correct = *correct;
    r.average = *average;
    if (r.answered != std::floor(r.answered) || r.correct != std::floor(r.correct) || r.correct > r.answered ||
        r.average > 100.0) {
        report.warning(file, number, "impossible numbers (counts must be whole, correct at most answered, average at most 100)");
        return std::nullopt;
    }
    const std::string name = name_as_text(rest);
    split_name(name, r.first, r.last);
    const auto gap = name.find("  ");
    if (gap != std::string::npos && gap + 2 < name.size() && name[gap + 2] >= '0' && name[gap + 2] <= '9')
        report.warning(file, number,
                       "the name '" + name + "' holds numbers: a torn line ran into this one; read by the last numbers");
    else if (characters(r.first) > name_characters || characters(r.last) > name_characters)
        report.warning(file, number, "the name '" + name + "' is longer than the program writes (14 characters each); read as it is");
    // The program rounds its float average to two decimals: a line it wrote is within half a
    // hundredth of correct / answered, and float rounding adds far less than the rest.
    const double expected = r.answered > 0 ? r.correct / r.answered * 100.0 : 0.0;
    if (std::fabs(expected - r.average) > 0.006) {
        char text[120];
        std::snprintf(text, sizeof text, "the average %.2f is not correct / answered (%.2f); the line's own average is shown",
                      r.average, expected);
        report.warning(file, number, text);
    }
    return r;
}

// What was read, for the closing line.
struct list_counts {
    std::uint64_t lines = 0;    // up to the end-of-file mark
    std::uint64_t results = 0;  // read as results
    std::uint64_t skipped = 0;  // reported and left out
    std::uint64_t blank = 0;
};

int line_number(std::uint64_t number) { return static_cast<int>(std::min<std::uint64_t>(number, INT_MAX)); }

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The lines of the class list, ended as the program's own line reader ends them: CR LF, a lone
// LF or a lone CR. The bytes themselves, not their low seven bits as the lesson reader takes
// them: a name in code page 850 holds bytes such as 0x8A (è) and 0x9A (Ü). Ctrl-Z, DOS's
// end-of-file mark, ends the list. Each result goes to `take`; false after a read error.
bool read_class_list(input_file& in, const std::string& file, diagnostics& report, list_counts& counts,
                     const std::function<void(result&&)>& take) {
    std::string line;              // the first longest_line_bytes of the line
    std::uint64_t line_bytes = 0;  // of the whole line
    bool in_line = false;
    bool after_cr = false;
    bool ended = false;
    bool text_after_end = false;
    const auto end_line = [&] {
        const int number = line_number(++counts.lines);
        if (line_bytes > longest_line_bytes) {
            report.warning(file, number,
                           "a line of " + counted(line_bytes, "byte", "bytes") +
                               ", far longer than any the program writes: not a result line, left out");
            ++counts.skipped;
        } else if (line.find_first_not_of(" \t") == std::string::npos) {
            ++counts.blank;
        } else if (auto r = read_result(line, number, file, report)) {
            ++counts.results;
            take(std::move(*r));
        } else {
            ++counts.skipped;
        }
        line.clear();
        line_bytes = 0;
        in_line = false;
    };
    constexpr std::string_view line_marks("\r\n\x1A", 3);
    std::string piece;
    while (!text_after_end) {
        piece.clear();
        const long n = in.read_some(piece, 64 * 1024);
        if (n < 0) {
            report.error(file, 0, in.error());
            return false;
        }
        if (n == 0) break;
        std::string_view text = piece;
        while (!text.empty()) {
            if (ended) {
                text_after_end = text.find_first_not_of(" \t\r\n\x1A") != std::string_view::npos;
                break;
            }
            if (after_cr) {
                after_cr = false;
                if (text.front() == '\n') {
                    text.remove_prefix(1);
                    continue;
                }
            }
            const auto mark = text.find_first_of(line_marks);
            const std::string_view part = text.substr(0, mark);
            if (!part.empty()) {
                in_line = true;
                line_bytes += part.size();
                if (line.size() < longest_line_bytes) line.append(part.substr(0, longest_line_bytes - line.size()));
            }
            if (mark == std::string_view::npos) break;
            const char c = text[mark];
            text.remove_prefix(mark + 1);
            if (c == '\x1A') {
                if (in_line) end_line();
                ended = true;
                continue;
            }
            end_line();
            after_cr = c == '\r';
        }
    }
    if (in_line) end_line();
    if (text_after_end) report.warning(file, 0, "what follows the end-of-file mark (Ctrl-Z) is not read");
    return true;
}

// Whose result a line is: the first and the last name, each without regard to case (A to Z and
// the accented letters of code page 850) nor to spaces before, after or doubled between words,
// as a student may type a name differently from one run to the next.
std::string student_key(const result& r) {
    std::string key;
    for (const std::string* part : {&r.first, &r.last}) {
        bool space = false;
        for (std::size_t i = 0; i < part->size(); ++i) {
            char c = (*part)[i];
            if (c == ' ') {
                space = true;
                continue;
            }
            if (space && !key.empty() && key.back() != '\n') key += ' ';
            space = false;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            key += c;
            // U+00C0 to U+00DE, but for U+00D7 (x), are the capitals of U+00E0 to U+00FE.
            const auto next = i + 1 < part->size() ? static_cast<unsigned char>((*part)[i + 1]) : 0u;
            if (c == '\xC3' && next >= 0x80 && next <= 0x9E && next != 0x97) {
                key += static_cast<char>(next + 0x20);
                ++i;
            }
        }
        key += '\n';  // no name holds one: the two parts stay apart
    }
    return key;
}

enum class grouping { every, best, last };

// Each student's best or last result, in the order the students first appear.
class student_results {
public:
    explicit student_results(grouping kind) : kind_(kind) {}

    void take(result&& r) {
        const auto [at, added] = index_.try_emplace(student_key(r), results_.size());
        if (added) {
            results_.push_back(std::move(r));
            return;
        }
        result& kept = results_[at->second];
        // The best: the highest average, then the most answers; the later line of two equal ones.
        if (kind_ == grouping::last || r.average > kept.average ||
            (r.average >= kept.average && r.answered >= kept.answered))
            kept = std::move(r);
    }
    const std::vector<result>& results() const { return results_; }

private:
    grouping kind_;
    std::vector<result> results_;
    std::unordered_map<std::string, std::size_t> index_;
};

std::string count_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string percent_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string padded_right(const std::string& text, std::size_t width) {
    const std::size_t n = characters(text);
    return n >= width ? text : text + std::string(width - n, ' ');
}

std::string padded_left(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The table, printed as the results come: the first rows_measured rows wait so that the names'
// column fits them (up to the longest name the program writes; a longer one pushes its row out).
class table_printer {
public:
    explicit table_printer(std::string title) : title_(std::move(title)) {}

    void add(const result& r) {
        answered_ += r.answered;
        correct_ += r.correct;
        if (r.answered > 0)
            ++bins_[std::min<std::size_t>(9, static_cast<std::size_t>(r.average / 10.0))];
        else
            ++without_answers_;
        if (started_) {
            print_row(r);
            return;
        }
        pending_.push_back(r);
        if (pending_.size() >= rows_measured) start();
    }

    void finish() {
        if (!started_) start();
        std::cout << "\nClass average (all correct answers / all answers): ";
        if (answered_ > 0)
            std::cout << percent_text(correct_ / answered_ * 100.0) << " (" << count_text(correct_) << " of "
                      << count_text(answered_) << " answers)\n";
        else
            std::cout << "none (no answers)\n";

        std::uint64_t with_answers = 0;
        std::uint64_t most = 0;
        for (std::uint64_t n : bins_) {
            with_answers += n;
            most = std::max(most, n);
        }
        std::cout << "\nAverages of the " << counted(with_answers, "result", "results") << " with answers";
        if (without_answers_ > 0) std::cout << " (" << without_answers_ << " without answers left out)";
        std::cout << ":\n";
        constexpr std::uint64_t bar_width = 50;
        for (std::size_t i = 0; i < 10; ++i) {
            char label[32];
            if (i < 9)
                std::snprintf(label, sizeof label, "%3zu-%5.2f", i * 10, static_cast<double>(i * 10) + 9.99);
            else
                std::snprintf(label, sizeof label, " 90-100  ");
            const std::uint64_t bar = most <= bar_width ? bins_[i] : (bins_[i] * bar_width + most - 1) / most;
            std::cout << label << " |" << std::string(static_cast<std::size_t>(bar), '#');
            if (bins_[i] > 0) std::cout << ' ' << bins_[i];
            std::cout << '\n';
        }
    }

private:
    static std::string shown_name(const result& r) { return r.full_name().empty() ? "(no name)" : r.full_name(); }

    void start() {
        width_ = characters("Name");
        for (const auto& r : pending_) width_ = std::max(width_, std::min(2 * name_characters + 1, characters(shown_name(r))));
        std::cout << title_ << "\n\n" << padded_right("Name", width_) << "  Answered  Correct  Average\n";
        for (const auto& r : pending_) print_row(r);
        pending_.clear();
        pending_.shrink_to_fit();
        started_ = true;
    }

    void print_row(const result& r) const {
        std::cout << padded_right(shown_name(r), width_) << "  " << padded_left(count_text(r.answered), 8) << "  "
                  << padded_left(count_text(r.correct), 7) << "  " << padded_left(percent_text(r.average), 7) << '\n';
    }

    std::string title_;
    std::vector<result> pending_;
    bool started_ = false;
    std::size_t width_ = 0;
    double answered_ = 0;
    double correct_ = 0;
    std::uint64_t bins_[10] = {};
    std::uint64_t without_answers_ = 0;
};

void print_csv_header(bool byte_order_mark) {
    if (byte_order_mark) std::cout << "\xEF\xBB\xBF";
    std::cout << "first name,last name,answered,correct,average\r\n";
}

void print_csv_row(const result& r) {
    std::cout << csv_field(r.first) << ',' << csv_field(r.last) << ',' << count_text(r.answered) << ','
              << count_text(r.correct) << ',' << percent_text(r.average) << "\r\n";
}

struct results_options {
    std::string file = "stulist.txt";
    bool csv = false;
    bool byte_order_mark = false;
    bool best = false;
    bool last = false;
};

std::string table_title(grouping kind, const std::string& file) {
    switch (kind) {
        case grouping::best: return "The best result of each student in " + shown(file);
        case grouping::last: return "The last result of each student in " + shown(file);
        default: return "Results in " + shown(file);
    }
}

// "Read 11 lines of stulist.txt: 6 results, 2 skipped, 3 blank.", and what --best or --last kept.
std::string closing_line(const list_counts& counts, const std::string& file, grouping kind, std::size_t students) {
    std::string text = "Read " + counted(counts.lines, "line", "lines") + " of " + shown(file);
    if (counts.lines > 0) {
        text += ": " + counted(counts.results, "result", "results");
        if (counts.skipped > 0) text += ", " + std::to_string(counts.skipped) + " skipped";
        if (counts.blank > 0) text += ", " + std::to_string(counts.blank) + " blank";
    }
    if (kind != grouping::every)
        text += std::string("; shown: the ") + (kind == grouping::best ? "best" : "last") + " of each of " +
                counted(students, "student", "students");
    return text + ".";
}

int show_results(const results_options& options) {
    diagnostics report(std::cerr);
    const std::string& file = options.file;
    input_file in;
    read_rules rules;
    rules.max_bytes = std::numeric_limits<std::uint64_t>::max();  // streamed: a list of any length is read
    if (std::string why = in.open(file, rules); !why.empty()) {
        if (why == "no such file") why += " (the program makes it when the first student finishes)";
        report.error(file, 0, why);
        return 1;
    }
    const grouping kind = options.best ? grouping::best : options.last ? grouping::last : grouping::every;
    list_counts counts;
    student_results students(kind);
    std::optional<table_printer> table;
    std::function<void(result&&)> take;
    if (kind != grouping::every) {
        take = [&students](result&& r) { students.take(std::move(r)); };
    } else if (options.csv) {
        print_csv_header(options.byte_order_mark);
        take = [](result&& r) { print_csv_row(r); };
    } else {
        table.emplace(table_title(kind, file));
        take = [&table](result&& r) { table->add(r); };
    }
    if (!read_class_list(in, file, report, counts, take)) return 1;
    if (kind != grouping::every) {
        if (options.csv) {
            print_csv_header(options.byte_order_mark);
            for (const auto& r : students.results()) print_csv_row(r);
        } else {
            table.emplace(table_title(kind, file));
            for (const auto& r : students.results()) table->add(r);
        }
    }
    if (table) table->finish();
    // A full disk under a redirected table or CSV is a failure, not a result.
    if (!std::cout.flush()) {
        report.error("standard output", 0, "could not be written: the table or CSV is incomplete");
        return 1;
    }
    std::cerr << closing_line(counts, file, kind, students.results().size()) << '\n';
    return 0;
}

}  // namespace

CLI::App* add_results_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "results", "The class list (stulist.txt) as a table with the class average and a histogram of averages; or --csv");
    // Each command line starts from the defaults, however often the command is added.
    static results_options options;
    options = results_options{};
    cmd->add_option("FILE", options.file, "the class list the program appends to")->capture_default_str();
    auto* csv = cmd->add_flag("--csv", options.csv,
                              "CSV for a spreadsheet instead (RFC 4180, UTF-8): first name, last name, answered, correct, "
                              "average. A name's first space that leaves both parts within 14 characters ends the first "
                              "name");
    cmd->add_flag("--bom", options.byte_order_mark,
                  "with --csv: start with a UTF-8 byte-order mark, by which spreadsheets know the text is UTF-8")
        ->needs(csv);
    auto* best = cmd->add_flag("--best", options.best,
                               "each student's best result only: the highest average, then the most answers, then the "
                               "later line");
    auto* last = cmd->add_flag("--last", options.last, "each student's last result only");
    best->excludes(last);
    cmd->footer(
        "The class average is all correct answers / all answers, so every answer weighs the same; the histogram "
        "counts each result's own average, results without answers left out. "
        "With --best or --last a student is the same first and last name, without regard to case (A to Z and the "
        "accented letters) nor to spaces before, after or doubled between words; students are listed as they first "
        "appear. "
        "Control characters in names are shown as \\xHH. "
        "Lines that cannot be read are reported as FILE:LINE: warning: ... on standard error and left out; a last "
        "line on standard error says how many lines were read. "
        "Exit 0, or 1 when FILE cannot be read or the output cannot be written.");
    cmd->callback([&status] { status = show_results(options); });
    return cmd;
}

}  // namespace kit
