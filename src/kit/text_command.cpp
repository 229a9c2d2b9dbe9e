// `text`: a question, help or intro text written in UTF-8 as the code page 850 bytes with CR LF
// line ends that the program shows, and what the program would do with its lines; --to-utf8 for
// the way back, so that an old lesson's texts can be edited today.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <filesystem>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "content/lesson_format.h"
#include "content/lesson_model/screen_layout.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/lesson_text.h"
#include "kit/text_convert.h"
#include "kit/text_typography.h"
#include "pc/code_page.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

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

std::string code_point_text(std::uint32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04lX", static_cast<unsigned long>(cp));
    return text;
}

std::string count_text(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Source texts are read and written in pieces, so a file or a line of any length goes through
// in little memory.
constexpr std::size_t piece_bytes = 64 * 1024;

// The lines the program's reader makes of the bytes written, counted as they go out: CR LF, LF
// and a lone CR (by their low seven bits) end a line, Ctrl-Z ends the text.
class program_line_count {
public:
    void add(unsigned char b) {
        if (ended_) return;
        const auto role = pictutor::classify_byte(b);
        if (after_cr_) {
            after_cr_ = false;
            if (role == pictutor::byte_class::lf) return;
        }
        switch (role) {
            case pictutor::byte_class::lf: ++lines_; in_line_ = false; break;
            case pictutor::byte_class::cr: ++lines_; in_line_ = false; after_cr_ = true; break;
            case pictutor::byte_class::ctrl_z: lines_ += in_line_ ? 1 : 0; ended_ = true; break;
            default: in_line_ = true;
        }
    }
    std::uint64_t lines() const { return lines_ + (!ended_ && in_line_ ? 1 : 0); }

private:
    std::uint64_t lines_ = 0;
    bool in_line_ = false;
    bool after_cr_ = false;
    bool ended_ = false;
};

// UTF-8 to code page 850, a piece at a time. Each character the code page lacks, each byte that
// is not UTF-8 and each code point that is no character is an error at its line and character;
// what the program's reader does with the line (bytes it takes for a line end or the text's end,
// a line longer than it keeps) is a warning.
class cp850_conversion {
public:
    cp850_conversion(std::string file, text_kind kind, diagnostics& report, std::function<void(std::string_view)> write,
                     std::size_t wrap_width, typographic_count& replaced)
        : file_(std::move(file)), kind_(kind), report_(report), write_(std::move(write)), replaced_(replaced),
          wrap_width_(wrap_width),
          wrapper_(wrap_width, [this](char c) { emit(c); }, [this] { soft_break(); }), errors_at_start_(report.errors()) {}

    void add(std::string_view bytes) {
        // A character cut at the end of the piece before goes on in this one.
        const std::string joined = carry_ + std::string(bytes);
        const std::size_t used = consume(joined, false);
        carry_ = joined.substr(used);
    }

    void finish() {
        if (!carry_.empty()) consume(carry_, true);
        carry_.clear();
        if (line_started_ || column_ > 1) end_line();
        flush();
    }

    std::uint64_t lines() const { return written_lines_; }
    std::uint64_t program_lines() const { return count_.lines(); }
    std::uint64_t wrapped() const { return wrapper_.breaks(); }

private:
    // Takes what it can of `bytes`; at the end of a piece leaves a character that may go on in
    // the next one (unless `last`). The bytes taken.
    std::size_t consume(std::string_view bytes, bool last) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (at_start_) {
                // A byte order mark some editors write.
                if (bytes.size() - i < 3 && !last && std::string_view("\xEF\xBB\xBF").substr(0, bytes.size() - i) == bytes.substr(i))
                    return i;
                at_start_ = false;
                if (bytes.substr(i, 3) == "\xEF\xBB\xBF") {
                    i += 3;
                    continue;
                }
            }
            if (after_cr_) {
                after_cr_ = false;
                if (b == '\n') {
                    ++i;
                    continue;
                }
            }
            if (b == '\n' || b == '\r') {
                end_line();
                after_cr_ = b == '\r';
                ++i;
                continue;
            }
            line_started_ = true;
            if (b < 0x80) {
                put(static_cast<char>(b));
                ++i;
                continue;
            }
            const utf8_character c = decode_utf8(bytes.substr(i));
            if (c.length == 0) {
                if (!last && bytes.size() - i < 4 && could_continue(bytes.substr(i))) return i;
                error("byte " + hex_byte(b) + " at character " + std::to_string(column_) +
                      " is not UTF-8 (for a text in code page 850, use --to-utf8 to make it UTF-8 first)");
                ++column_;
                ++i;
                continue;
            }
            const std::string_view character = bytes.substr(i, c.length);
            const int typographic = c.is_character ? typographic_kind_of(c.code_point) : -1;
            if (typographic >= 0) {
                // One character of the source, however many it becomes.
                replaced_.add(typographic, c.code_point);
                const std::uint64_t column = column_;
                for (const char* r = typographic_kinds()[static_cast<std::size_t>(typographic)].replacement; *r; ++r) put(*r);
                column_ = column + 1;
            } else if (!c.is_character) {
                error(code_point_text(c.code_point) + " at character " + std::to_string(column_) +
                      (c.code_point > 0x10FFFF ? " is beyond U+10FFFF, the last code point: not a character"
                                               : " is a surrogate, half of a UTF-16 pair: not a character"));
                ++column_;
            } else if (const auto byte = pc::cp850_byte_of(character)) {
                put(*byte);
            } else {
                error("'" + std::string(character) + "' (" + code_point_text(c.code_point) + ") at character " +
                      std::to_string(column_) + " has no code page 850 form");
                ++column_;
            }
            i += c.length;
        }
        return i;
    }

    // A cut-off sequence that more bytes might complete.
    static bool could_continue(std::string_view tail) {
        const std::size_t n = pc::utf8_sequence_length(static_cast<unsigned char>(tail[0]));
        if (n == 0 || tail.size() >= n) return false;
        for (std::size_t k = 1; k < tail.size(); ++k)
            if ((static_cast<unsigned char>(tail[k]) & 0xC0) != 0x80) return false;
        return true;
    }

    void error(const std::string& message) {
        report_.error(file_, line_number(), message);
    }

    int line_number() const { return static_cast<int>(std::min<std::uint64_t>(lines_ + 1, 0x7FFFFFFF)); }

    // One code page 850 byte of the line, and what the program's reader makes of it.
    void put(char cp850) {
        const auto b = static_cast<unsigned char>(cp850);
        const auto role = pictutor::classify_byte(b);
        if (role != pictutor::byte_class::text) {
            const std::string character = "'" + cp850_as_text(std::string(1, cp850)) + "' (byte " + hex_byte(b) + ")";
            if (role == pictutor::byte_class::ctrl_z)
                report_.warning(file_, line_number(),
                                character + " at character " + std::to_string(column_) +
                                    " ends the text for the program: nothing after it is shown");
            else
                report_.warning(file_, line_number(),
                                character + " at character " + std::to_string(column_) +
                                    " is a line end for the program: the line breaks there");
        }
        ++column_;
        if (!line_fed_) {
            // Control lines of a question file (\Q, \E) are never wrapped.
            wrapping_ = wrap_width_ > 0 && !(kind_ == text_kind::question && cp850 == '\\');
            line_fed_ = true;
        }
        if (!wrapping_) {
            emit(cp850);
        } else {
            wrapper_.add(cp850);
            // The reader starts a new line after this byte: the width counts from there.
            if (role != pictutor::byte_class::text) wrapper_.restart_line();
        }
    }

    // A byte as it goes out: the reader's lines counted as they end.
    void emit(char cp850) {
        const auto b = static_cast<unsigned char>(cp850);
        const auto role = pictutor::classify_byte(b);
        if (role != pictutor::byte_class::text) {
            // A CR LF within one source line is one line end for the reader.
            if (!(role == pictutor::byte_class::lf && piece_after_cr_)) end_piece();
            piece_after_cr_ = role == pictutor::byte_class::cr;
            if (role == pictutor::byte_class::ctrl_z) piece_ended_ = true;
        } else {
            piece_after_cr_ = false;
            ++piece_length_;
        }
        pending_ += cp850;
        if (pending_.size() >= piece_bytes) flush();
    }

    // A line of the program's reader ends: is it longer than the reader keeps?
    void end_piece() {
        if (!piece_ended_ && kind_ != text_kind::plain) {
            const std::uint8_t buffer = buffer_of(kind_);
            if (piece_length_ > static_cast<std::uint64_t>(buffer - 1))
                report_.warning(file_, line_number(),
                                std::to_string(piece_length_) + " characters: " + reader_of(kind_) + " shows the first " +
                                    std::to_string(buffer - 1) + " and passes over the rest");
        }
        piece_length_ = 0;
    }

    // Every line ends with CR LF, the last one too.
    void end_line() {
        if (wrapping_) wrapper_.end_line();
        end_piece();
        piece_after_cr_ = false;
        piece_ended_ = false;
        pending_ += "\r\n";
        ++lines_;
        ++written_lines_;
        column_ = 1;
        line_started_ = false;
        line_fed_ = false;
        wrapping_ = false;
    }

    // A line broken to fit the area: a line end in the file, within one source line.
    void soft_break() {
        end_piece();
        piece_after_cr_ = false;
        pending_ += "\r\n";
        ++written_lines_;
    }

    void flush() {
        // After an error nothing more goes out: what was given is no lesson file.
        if (report_.errors() == errors_at_start_) {
            for (char c : pending_) count_.add(static_cast<unsigned char>(c));
            write_(pending_);
        }
        pending_.clear();
    }

    std::string file_;
    text_kind kind_;
    diagnostics& report_;
    std::function<void(std::string_view)> write_;
    typographic_count& replaced_;
    std::size_t wrap_width_;
    line_wrapper wrapper_;
    int errors_at_start_;  // the report may hold other files' errors
    std::string carry_;
    std::string pending_;
    program_line_count count_;
    std::uint64_t lines_ = 0;          // source lines ended
    std::uint64_t written_lines_ = 0;  // lines written, those of wrapped lines included
    std::uint64_t column_ = 1;
    std::uint64_t piece_length_ = 0;
    bool piece_after_cr_ = false;
    bool piece_ended_ = false;
    bool at_start_ = true;
    bool after_cr_ = false;
    bool line_started_ = false;
    bool line_fed_ = false;  // a byte of this source line has been put
    bool wrapping_ = false;  // this source line goes through the wrapper
};

// The source opened, or reported.
bool open_source(const fs::path& source, input_file& in, diagnostics& report) {
    read_rules rules;
    rules.max_bytes = std::numeric_limits<std::uint64_t>::max();  // streamed: any length goes through
    const std::string why = in.open(source, rules);
    if (why.empty()) return true;
    report.error(source.string(), 0, why);
    return false;
}

bool open_out(const fs::path& target, output_file& out, diagnostics& report) {
    const std::string why = out.open(target);
    if (why.empty()) return true;
    report.error(target.string(), 0, why);
    return false;
}

int to_cp850(const fs::path& source, const fs::path& target, text_kind kind, bool wrap) {
    diagnostics report(std::cerr);
    const std::string file = source.string();
    input_file in;
    output_file out;
    if (!open_source(source, in, report) || !open_out(target, out, report)) return 1;
    text_conversion result;
    const bool converted =
        convert_to_cp850(in, file, kind, wrap, report, [&out](std::string_view bytes) { out.write(bytes); }, result);
    if (!converted) {
        std::cerr << shown(file) << ": " << report.errors() << (report.errors() == 1 ? " error" : " errors") << ", "
                  << shown(target) << " not written\n";
        return 1;
    }
    if (const std::string why = out.commit(); !why.empty()) {
        report.error(target.string(), 0, why);
        return 1;
    }
    result.replaced.tell(std::cout, shown(file));
    std::cout << "Wrote " << shown(target) << " (" << count_text(result.lines, "line", "lines");
    if (result.wrapped > 0)
        std::cout << ", " << count_text(result.wrapped, "break", "breaks") << " made to fit " << wrap_width_of(kind)
                  << " characters";
    std::cout << ").\n";
    return 0;
}

int to_utf8(const fs::path& source, const fs::path& target) {
    diagnostics report(std::cerr);
    const std::string file = source.string();
    input_file in;
    output_file out;
    if (!open_source(source, in, report) || !open_out(target, out, report)) return 1;

    // Ctrl-Z ends the text, as DOS editors marked the end of a file and as the program reads it.
    bool ended = false;
    std::uint64_t ended_on_line = 0, left_out = 0;
    // Whether the text reads as UTF-8 already: a character may be cut between two pieces.
    bool beyond_ascii = false, utf8 = true;
    std::string utf8_carry;
    bool after_cr = false, in_line = false;
    std::uint64_t lines = 0;
    std::string piece, written;
    for (;;) {
        piece.clear();
        const long n = in.read_some(piece, piece_bytes);
        if (n < 0) {
            report.error(file, 0, in.error());
            return 1;
        }
        if (n == 0) break;
        std::string_view text = piece;
        if (ended) {
            for (char c : text) left_out += c != '\x1A' ? 1 : 0;
            continue;
        }
        if (const auto end = text.find('\x1A'); end != std::string_view::npos) {
            for (char c : text.substr(end)) left_out += c != '\x1A' ? 1 : 0;
            text = text.substr(0, end);
            ended = true;
        }
        if (utf8) {
            std::string check = utf8_carry + std::string(text);
            utf8_carry.clear();
            for (std::size_t i = 0; i < check.size() && utf8;) {
                const utf8_character c = decode_utf8(std::string_view(check).substr(i));
                if (c.length == 0 && !ended && check.size() - i < 4) {
                    utf8_carry = check.substr(i);
                    break;
                }
                utf8 = c.length > 0;
                beyond_ascii = beyond_ascii || c.length > 1;
                i += c.length;
            }
        }
        written.clear();
        for (char c : text) {
            if (after_cr) {
                after_cr = false;
                if (c == '\n') continue;
            }
            if (c == '\r' || c == '\n') {
                written += '\n';
                ++lines;
                in_line = false;
                after_cr = c == '\r';
                continue;
            }
            in_line = true;
            written += pc::cp850_as_utf8(static_cast<unsigned char>(c));
        }
        ended_on_line = lines;
        out.write(written);
    }
    if (!utf8_carry.empty()) utf8 = false;
    if (in_line) {
        out.write("\n");
        ++lines;
    }
    if (utf8 && beyond_ascii) report.warning(file, 0, "reads as UTF-8 already; converted as code page 850 all the same");
    if (left_out > 0)
        report.warning(file, static_cast<int>(std::min<std::uint64_t>(ended_on_line + 1, 0x7FFFFFFF)),
                       "a Ctrl-Z (byte 0x1A) ends the text here, as it does for the program: the " +
                           count_text(left_out, "byte", "bytes") + " after it, which no student sees, are not converted");
    if (const std::string why = out.commit(); !why.empty()) {
        report.error(target.string(), 0, why);
        return 1;
    }
    std::cout << "Wrote " << shown(target) << " (" << count_text(lines, "line", "lines") << ").\n";
    return 0;
}

}  // namespace

std::size_t wrap_width_of(text_kind kind) {
    switch (kind) {
        // The dialogue keeps 72 characters of a line, and the screen shows 72 from its text origin.
        case text_kind::question: return pictutor::question_line_capacity - 1u;
        case text_kind::help: return pictutor::layout::help_columns;
        default: return 0;
    }
}

bool convert_to_cp850(input_file& in, const std::string& label, text_kind kind, bool wrap, diagnostics& report,
                      const std::function<void(std::string_view)>& write, text_conversion& result) {
    const int errors_before = report.errors();
    cp850_conversion conversion(label, kind, report, write, wrap ? wrap_width_of(kind) : 0, result.replaced);
    std::string piece;
    for (;;) {
        piece.clear();
        const long n = in.read_some(piece, piece_bytes);
        if (n < 0) {
            report.error(label, 0, in.error());
            return false;
        }
        if (n == 0) break;
        conversion.add(piece);
    }
    conversion.finish();
    result.lines = conversion.lines();
    result.wrapped = conversion.wrapped();
    if (kind == text_kind::help && report.errors() == errors_before && conversion.program_lines() > pictutor::help_table_lines)
        report.warning(label, 0,
                       std::to_string(conversion.program_lines()) + " lines: the help viewer shows the first " +
                           std::to_string(pictutor::help_table_lines));
    return report.errors() == errors_before;
}

CLI::App* add_text_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "text", "A question, help or intro text from UTF-8 to the program's code page 850 with CR LF; or --to-utf8");
    static fs::path source;
    static fs::path out;
    static bool back = false;
    static bool wrap = false;
    static std::string kind_name = "auto";
    // A command line that leaves an option out leaves it as it is: each parse starts from these.
    back = false;
    wrap = false;
    kind_name = "auto";
    cmd->add_option("SOURCE", source, "the text to read: UTF-8, or code page 850 with --to-utf8")->required();
    cmd->add_option("OUT", out, "the file to write")->required();
    cmd->add_flag("--to-utf8", back, "the other way: a lesson's code page 850 text as UTF-8 with LF line ends");
    cmd->add_flag("--wrap", wrap,
                  "break lines too long for the area the text is shown in at spaces: 72 characters for a question "
                  "file, 38 for help (the window's frame)");
    std::vector<std::string> names{"auto"};
    for (const auto& k : kinds) names.push_back(k.name);
    cmd->add_option("--kind", kind_name,
                    "which reader's line limit to warn about: que (72 characters), hlp or intro (49), plain (none); "
                    "auto decides by OUT's name (.que, .hlp, intro.txt, else plain)")
        ->check(CLI::IsMember(names))
        ->capture_default_str();
    cmd->footer(
        "Curly quotes, dashes, ellipses, special spaces, bullets and the like that word processors write become plain "
        "characters, a line for each kind tells how many. Other characters without a code page 850 form are errors "
        "(SOURCE:LINE: error: ...) and nothing is written; lines the program would cut, and characters its reader "
        "takes for a line end, are warnings. Exit 1 on errors.");
    cmd->callback([&status] {
        if (back) {
            status = to_utf8(source, out);
            return;
        }
        text_kind kind = kind_of_file(out);
        for (const auto& k : kinds)
            if (kind_name == k.name) kind = k.kind;
        if (wrap && wrap_width_of(kind) == 0) {
            diagnostics report(std::cerr);
            report.error(out.string(), 0,
                         kind == text_kind::intro
                             ? "--wrap is for question and help files: each line of a title has a place of its own"
                             : "--wrap is for question (.que) and help (.hlp) files: give --kind que or hlp for another name");
            std::cout << "Wrote nothing.\n";
            status = 1;
            return;
        }
        status = to_cp850(source, out, kind, wrap);
    });
    return cmd;
}

}  // namespace kit
