// `results`: the class list (stulist.txt) as a table with the class average and a histogram of
// the students' averages, or as CSV for a spreadsheet.
//
// The program appends one line a run: "FIRST LAST  ANSWERED, CORRECT, AVERAGE " and CR LF, the
// names as typed at sign-in in code page 850 (empty after a run without a mouse), the numbers
// with two decimals. A line is read from its right end: the three numbers, then the two spaces
// before them; all that comes before is the name, however many spaces it holds.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/cp850_text.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/lesson_text.h"
#include "pc/code_page.h"

namespace kit {

namespace {

// What the sign-in keeps of each name.
constexpr std::size_t name_characters = 14;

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
// name that is UTF-8 with letters beyond ASCII was typed into the file today, and stays UTF-8.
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
    if (utf8 && beyond_ascii) return std::string(bytes);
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

// First and last name: split at the first space that leaves both within the 14 characters the
// sign-in keeps; when no space does, at the first space. So a space the limits cannot place
// counts as part of the last name ("Ann van Dyke" is Ann / van Dyke).
void split_name(std::string_view name, std::string& first, std::string& last) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != ' ') continue;
        if (!chosen) chosen = i;
        if (characters(name.substr(0, i)) <= name_characters && characters(name.substr(i + 1)) <= name_characters) {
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
    const double expected = r.answered > 0 ? r.correct / r.answered * 100.0 : 0.0;
    if (std::fabs(expected - r.average) > 0.006) {
        char text[120];
        std::snprintf(text, sizeof text, "the average %.2f is not correct / answered (%.2f); the line's own average is shown",
                      r.average, expected);
        report.warning(file, number, text);
    }
    return r;
}

struct class_list {
    std::vector<result> results;
    int unread = 0;  // lines left out
};

// The lines of the class list, CR LF or LF; Ctrl-Z, DOS's end-of-file mark, ends the list.
class_list read_class_list(std::string_view bytes, const std::string& file, diagnostics& report) {
    class_list list;
    const auto end_mark = bytes.find('\x1A');
    if (end_mark != std::string_view::npos) {
        if (bytes.substr(end_mark + 1).find_first_not_of(" \t\r\n\x1A") != std::string_view::npos)
            report.warning(file, 0, "what follows the end-of-file mark (Ctrl-Z) is not read");
        bytes = bytes.substr(0, end_mark);
    }
    int number = 0;
    while (!bytes.empty()) {
        ++number;
        const auto lf = bytes.find('\n');
        std::string_view line = bytes.substr(0, lf);
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (line.find('\r') != std::string_view::npos) {
            report.warning(file, number, "a carriage return inside the line: " + std::string(line_form));
            ++list.unread;
            continue;
        }
        if (auto r = read_result(line, number, file, report))
            list.results.push_back(std::move(*r));
        else
            ++list.unread;
    }
    return list;
}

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

void print_table(const class_list& list, const std::string& file) {
    const auto& results = list.results;
    const std::string no_name = "(no name)";
    std::size_t width = characters("Name");
    for (const auto& r : results) width = std::max(width, characters(r.full_name().empty() ? no_name : r.full_name()));

    std::cout << file << ": " << results.size() << (results.size() == 1 ? " result" : " results");
    if (list.unread > 0) std::cout << ", " << list.unread << (list.unread == 1 ? " line" : " lines") << " not read";
    std::cout << "\n\n";
    std::cout << padded_right("Name", width) << "  Answered  Correct  Average\n";
    double answered = 0;
    double correct = 0;
    std::vector<double> averages;
    for (const auto& r : results) {
        std::cout << padded_right(r.full_name().empty() ? no_name : r.full_name(), width) << "  "
                  << padded_left(count_text(r.answered), 8) << "  " << padded_left(count_text(r.correct), 7) << "  "
                  << padded_left(percent_text(r.average), 7) << '\n';
        answered += r.answered;
        correct += r.correct;
        if (r.answered > 0) averages.push_back(r.average);
    }

    std::cout << "\nClass average (all correct answers / all answers): ";
    if (answered > 0)
        std::cout << percent_text(correct / answered * 100.0) << " (" << count_text(correct) << " of " << count_text(answered)
                  << " answers)\n";
    else
        std::cout << "none (no answers)\n";

    const std::size_t left_out = results.size() - averages.size();
    std::cout << "\nAverages of the " << averages.size() << (averages.size() == 1 ? " result" : " results")
              << " with answers";
    if (left_out > 0) std::cout << " (" << left_out << " without answers left out)";
    std::cout << ":\n";
    std::size_t bins[10] = {};
    for (double a : averages) ++bins[std::min<std::size_t>(9, static_cast<std::size_t>(a / 10.0))];
    std::size_t most = 0;
    for (std::size_t n : bins) most = std::max(most, n);
    constexpr std::size_t bar_width = 50;
    for (std::size_t i = 0; i < 10; ++i) {
        char label[32];
        if (i < 9)
            std::snprintf(label, sizeof label, "%3zu-%5.2f", i * 10, static_cast<double>(i * 10) + 9.99);
        else
            std::snprintf(label, sizeof label, " 90-100  ");
        const std::size_t bar = most <= bar_width ? bins[i] : (bins[i] * bar_width + most - 1) / most;
        std::cout << label << " |" << std::string(bar, '#');
        if (bins[i] > 0) std::cout << ' ' << bins[i];
        std::cout << '\n';
    }
}

// One field of RFC 4180: quoted when it holds a comma, a quote or a line end, quotes doubled.
// A name is what a student typed: one a spreadsheet would take for a formula gets a leading
// apostrophe, so that it opens as the text it is.
std::string csv_field(const std::string& typed) {
    const bool formula_like = !typed.empty() && std::string_view("=+-@\t\r").find(typed.front()) != std::string_view::npos;
    const std::string text = formula_like ? "'" + typed : typed;
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

void print_csv(const std::vector<result>& results) {
    std::cout << "first name,last name,answered,correct,average\r\n";
    for (const auto& r : results)
        std::cout << csv_field(r.first) << ',' << csv_field(r.last) << ',' << count_text(r.answered) << ','
                  << count_text(r.correct) << ',' << percent_text(r.average) << "\r\n";
}

int show_results(const std::string& file, bool csv) {
    diagnostics report(std::cerr);
    std::string bytes;
    if (!read_whole_file(file, bytes)) {
        report.error(file, 0, "cannot be read");
        return 1;
    }
    const auto list = read_class_list(bytes, file, report);
    if (csv)
        print_csv(list.results);
    else
        print_table(list, file);
    return 0;
}

}  // namespace

CLI::App* add_results_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "results", "The class list (stulist.txt) as a table with the class average and a histogram of averages; or --csv");
    static std::string file = "stulist.txt";
    static bool csv = false;
    cmd->add_option("FILE", file, "the class list the program appends to")->capture_default_str();
    cmd->add_flag("--csv", csv,
                  "CSV for a spreadsheet instead (RFC 4180): first name, last name, answered, correct, average. "
                  "A name's first space that leaves both parts within 14 characters ends the first name");
    cmd->footer(
        "The class average is all correct answers / all answers, so every answer weighs the same; the histogram "
        "counts each result's own average, results without answers left out. "
        "Lines that cannot be read are reported as FILE:LINE: warning: ... on standard error and left out. "
        "Exit 0, or 1 when FILE cannot be read.");
    cmd->callback([&status] { status = show_results(file, csv); });
    return cmd;
}

}  // namespace kit
