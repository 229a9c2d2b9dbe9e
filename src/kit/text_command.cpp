// `text`: a question, help or intro text written in UTF-8 as the code page 850 bytes with CR LF
// line ends that the program shows, and what the program would do with its lines; --to-utf8 for
// the way back, so that an old lesson's texts can be edited today.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "content/lesson_format.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/lesson_text.h"
#include "pc/code_page.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// Which reader the program reads the file with, and so where it cuts a line.
enum class text_kind { question, help, intro, plain };

struct kind_rule {
    const char* name;
    text_kind kind;
};
constexpr kind_rule kinds[] = {{"que", text_kind::question}, {"hlp", text_kind::help}, {"intro", text_kind::intro},
                               {"plain", text_kind::plain}};

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

text_kind kind_of_file(const fs::path& out) {
    const std::string name = lower(out.filename().string());
    const std::string extension = lower(out.extension().string());
    if (extension == ".que") return text_kind::question;
    if (extension == ".hlp") return text_kind::help;
    if (name == "intro.txt") return text_kind::intro;
    return text_kind::plain;
}

// The reader's buffer: a line keeps one character fewer.
std::uint8_t buffer_of(text_kind kind) {
    return kind == text_kind::question ? pictutor::question_line_capacity : pictutor::stored_line_capacity;
}

const char* reader_of(text_kind kind) {
    switch (kind) {
        case text_kind::question: return "the question dialogue";
        case text_kind::help: return "the help viewer";
        default: return "the title";
    }
}

std::string hex_byte(unsigned char b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string code_point(std::string_view utf8) {
    const auto b0 = static_cast<unsigned char>(utf8[0]);
    unsigned long cp = utf8.size() == 1 ? b0 : b0 & (0x7Fu >> utf8.size());
    for (std::size_t k = 1; k < utf8.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[k]) & 0x3Fu);
    char text[16];
    std::snprintf(text, sizeof text, "U+%04lX", cp);
    return text;
}

// The lines of a text, without their ends: CR LF, LF and a lone CR end a line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        const std::size_t ending = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        text.remove_prefix(end + ending);
    }
    return lines;
}

// One source line as code page 850; each character the code page lacks, or each broken UTF-8
// sequence, is reported, and then nothing is returned.
std::optional<std::string> line_as_cp850(std::string_view line, const std::string& file, int number, diagnostics& report) {
    std::string out;
    bool ok = true;
    std::size_t column = 1;
    for (std::size_t i = 0; i < line.size(); ++column) {
        const std::size_t n = pc::utf8_character_length(line.substr(i));
        if (n == 0) {
            report.error(file, number,
                         "byte " + hex_byte(static_cast<unsigned char>(line[i])) + " at character " + std::to_string(column) +
                             " is not UTF-8 (for a text in code page 850, use --to-utf8 to make it UTF-8 first)");
            ok = false;
            ++i;
            continue;
        }
        const std::string_view character = line.substr(i, n);
        if (const auto byte = pc::cp850_byte_of(character)) {
            out += *byte;
        } else {
            report.error(file, number,
                         "'" + std::string(character) + "' (" + code_point(character) + ") at character " +
                             std::to_string(column) + " has no code page 850 form");
            ok = false;
        }
        i += n;
    }
    if (!ok) return std::nullopt;
    return out;
}

// What the program does with the line: bytes its reader takes for a line end or the end of the
// text (it looks at their low seven bits), and a line longer than its reader keeps.
void check_line(const std::string& cp850, const std::string& file, int number, text_kind kind, diagnostics& report) {
    for (std::size_t i = 0; i < cp850.size(); ++i) {
        const auto b = static_cast<unsigned char>(cp850[i]);
        const auto role = pictutor::classify_byte(b);
        if (role == pictutor::byte_class::text) continue;
        const std::string character = "'" + cp850_as_text(std::string(1, cp850[i])) + "' (byte " + hex_byte(b) + ")";
        if (role == pictutor::byte_class::ctrl_z)
            report.warning(file, number,
                           character + " at character " + std::to_string(i + 1) +
                               " ends the text for the program: nothing after it is shown");
        else
            report.warning(file, number,
                           character + " at character " + std::to_string(i + 1) +
                               " is a line end for the program: the line breaks there");
    }
    if (kind == text_kind::plain) return;
    const std::uint8_t buffer = buffer_of(kind);
    for (const auto& piece : pictutor::read_text_lines(cp850, buffer)) {
        if (!piece.cut(buffer)) continue;
        report.warning(file, number,
                       std::to_string(piece.length) + " characters: " + reader_of(kind) + " shows the first " +
                           std::to_string(buffer - 1) + " and passes over the rest");
    }
}

// The whole source file; false, reported, when it cannot be read.
bool read_source(const fs::path& source, std::string& bytes, diagnostics& report) {
    if (read_whole_file(source, bytes)) return true;
    report.error(source.string(), 0, "cannot be read");
    return false;
}

int to_cp850(const fs::path& source, const fs::path& out, text_kind kind) {
    diagnostics report(std::cerr);
    const std::string file = source.string();
    std::string bytes;
    if (!read_source(source, bytes, report)) return 1;
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark some editors write

    std::string written;
    const auto lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const auto cp850 = line_as_cp850(lines[i], file, number, report);
        if (!cp850) continue;
        check_line(*cp850, file, number, kind, report);
        // Every line ends with CR LF, the last one too.
        written += *cp850 + "\r\n";
    }
    if (kind == text_kind::help && report.errors() == 0) {
        const auto read = pictutor::read_text_lines(written, pictutor::stored_line_capacity).size();
        if (read > pictutor::help_table_lines)
            report.warning(file, 0,
                           std::to_string(read) + " lines: the help viewer shows the first " +
                               std::to_string(pictutor::help_table_lines));
    }
    if (report.errors() > 0) {
        std::cerr << file << ": " << report.errors() << (report.errors() == 1 ? " error" : " errors") << ", "
                  << out.string() << " not written\n";
        return 1;
    }
    if (!write_whole_file(out, written)) {
        report.error(out.string(), 0, "cannot be written");
        return 1;
    }
    return 0;
}

int to_utf8(const fs::path& source, const fs::path& out) {
    diagnostics report(std::cerr);
    const std::string file = source.string();
    std::string bytes;
    if (!read_source(source, bytes, report)) return 1;
    std::string_view text = bytes;
    // Ctrl-Z ends the text, as DOS editors marked the end of a file.
    if (const auto end = text.find('\x1A'); end != std::string_view::npos) text = text.substr(0, end);
    bool beyond_ascii = false;
    bool utf8 = true;
    for (std::size_t i = 0; i < text.size() && utf8;) {
        const std::size_t n = pc::utf8_character_length(text.substr(i));
        utf8 = n > 0;
        beyond_ascii = beyond_ascii || n > 1;
        i += n;
    }
    if (utf8 && beyond_ascii) report.warning(file, 0, "reads as UTF-8 already; converted as code page 850 all the same");

    std::string written;
    for (const auto line : split_lines(text)) {
        for (char c : line) written += pc::cp850_as_utf8(static_cast<unsigned char>(c));
        written += '\n';
    }
    if (!write_whole_file(out, written)) {
        report.error(out.string(), 0, "cannot be written");
        return 1;
    }
    return 0;
}

}  // namespace

CLI::App* add_text_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "text", "A question, help or intro text from UTF-8 to the program's code page 850 with CR LF; or --to-utf8");
    static fs::path source;
    static fs::path out;
    static bool back = false;
    static std::string kind_name = "auto";
    cmd->add_option("SOURCE", source, "the text to read: UTF-8, or code page 850 with --to-utf8")->required();
    cmd->add_option("OUT", out, "the file to write")->required();
    cmd->add_flag("--to-utf8", back, "the other way: a lesson's code page 850 text as UTF-8 with LF line ends");
    std::vector<std::string> names{"auto"};
    for (const auto& k : kinds) names.push_back(k.name);
    cmd->add_option("--kind", kind_name,
                    "which reader's line limit to warn about: que (72 characters), hlp or intro (49), plain (none); "
                    "auto decides by OUT's name (.que, .hlp, intro.txt, else plain)")
        ->check(CLI::IsMember(names))
        ->capture_default_str();
    cmd->footer(
        "Characters without a code page 850 form are errors (SOURCE:LINE: error: ...) and nothing is written; lines "
        "the program would cut, and characters its reader takes for a line end, are warnings. Exit 1 on errors.");
    cmd->callback([&status] {
        if (back) {
            status = to_utf8(source, out);
            return;
        }
        text_kind kind = kind_of_file(out);
        for (const auto& k : kinds)
            if (kind_name == k.name) kind = k.kind;
        status = to_cp850(source, out, kind);
    });
    return cmd;
}

}  // namespace kit
