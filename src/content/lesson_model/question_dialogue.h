// A question file (<box>.que) as the question dialogue shows it: which question comes first,
// where its lines go, what each verdict's buttons lead to, and which questions a student can
// ever be asked.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/lesson_format/question_file.h"

namespace pictutor {

// A question file read a line at a time, as the dialogue reads it while it shows it: `line()` is
// the line last read, first the file's first line, then the control line that ended a text
// (an empty line, number 0, at the end of the file). `Source` is read_text_line's.
template <class Source>
class question_reader {
public:
    explicit question_reader(Source& in) : in_(in) { next(); }

    const text_line& line() const { return line_; }
    const unsigned char* line_bytes() const { return reinterpret_cast<const unsigned char*>(line_.stored.c_str()); }
    bool at_question() const { return is_question_line(line_bytes()); }
    bool at_explanation() const { return is_explanation_line(line_bytes()); }

    // The text lines after line() up to the next control line, which becomes line(), or the
    // end; `each` is given every text line in turn.
    template <class Each>
    void read_text(Each&& each) {
        while (next() && !is_control_line(line_bytes())) each(line_);
    }
    void skip_text() {
        read_text([](const text_line&) {});
    }

private:
    // The next line into line(); false at the end of the text.
    bool next() {
        unsigned char bfr[question_line_capacity];
        unsigned char eol[3] = {};
        std::size_t from = 0;
        if constexpr (knows_position) from = in_.position();
        const std::int16_t length = read_text_line(in_, bfr, question_line_capacity, eol);
        line_.eol = std::string(reinterpret_cast<const char*>(eol));
        if (length < 0) {
            // What the buffer holds at the end: nothing.
            line_.length = 0;
            line_.number = 0;
            line_.stored.clear();
            return false;
        }
        line_.length = length;
        // The program counts to 32767; a source that knows how far it has read tells the rest.
        if constexpr (knows_position) line_.whole_length = whole_line_length(in_.position() - from, eol);
        else line_.whole_length = static_cast<std::size_t>(length);
        line_.number = ++count_;
        // A NUL among the kept characters stays: it ends what is drawn of the line.
        line_.stored.assign(reinterpret_cast<const char*>(bfr),
                            std::min<std::size_t>(static_cast<std::size_t>(length), question_line_capacity - 1u));
        return true;
    }

    static constexpr bool knows_position = requires(const Source& s) { s.position(); };

    Source& in_;
    text_line line_;
    int count_ = 0;
};

// The dialogue's own rules, on the line that ended a question's text (or, with no question
// shown, the file's first line): the right button shows the explanation when that line starts
// one, and goes on at the line that ends it; without one it goes on at that line itself; the
// left button passes over the line and its text. Only a question line there goes on.

// The right answer while a question is shown: its line's digit 1-5, or without one the answer
// of the question shown before (`before`, 0 for none).
inline int right_answer(const unsigned char* question_line, int before) {
    const int digit = answer_digit(question_line);
    return digit != 0 ? digit : before;
}

// A whole question file as the dialogue shows it, read with question_reader.
class question_dialogue {
public:
    explicit question_dialogue(std::string_view que_bytes);

    // The file's control lines and the text lines after each, read as the dialogue reads them
    // (72 characters a line kept).
    const std::vector<question_block>& blocks() const { return blocks_; }

    // The question the dialogue opens with: block 0 when the file begins with a question line.
    // Otherwise the dialogue waits for an answer to no question, and counts it wrong.
    std::optional<std::size_t> first_question() const;

    // The block whose first line ended the text of question `q` (none shown: the file's first
    // line): what the verdict's buttons look at.
    static std::size_t ending_block(std::optional<std::size_t> q) { return q ? *q + 1 : 0; }
    // The explanation the right button shows after a verdict, when the ending block is one.
    const question_block* explanation(std::size_t ending) const;
    // The question shown after the verdict: the right button goes on at the line after the
    // explanation it showed (or at the ending line itself when there was none), the left button
    // passes over the ending block and its text. Only a question line there goes on; anything
    // else ends the dialogue.
    std::optional<std::size_t> next_question(std::size_t ending, bool right_button) const;

    // The right answer while question `q` is shown: its digit 1-5, or without one the answer
    // of the question shown before (`before`, 0 for none).
    int right_answer(std::size_t q, int before) const;

    // Which blocks are questions the dialogue reaches, whatever the student does.
    std::vector<bool> reachable_questions() const;

private:
    std::vector<question_block> blocks_;
};

}  // namespace pictutor
