// Question files (<box>.que) and help files (<stem>.hlp) as the program reads them: which lines
// are control lines, a question line's answer digit, and the limits of their lines.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "content/lesson_format/text_lines.h"

namespace pictutor {

// The question dialogue reads lines into 73 bytes (72 characters); the help viewer and the
// title read 50 (49 characters), the help viewer at most 300 lines.
constexpr std::uint8_t question_line_capacity = 73;
constexpr std::uint8_t stored_line_capacity = 50;
constexpr std::size_t help_table_lines = 300;

// A line that starts with a backslash is a control line: "\Q<digit>" starts a question whose
// right answer is box <digit> (1-5), "\E" starts its explanation; text lines follow each.
inline bool is_control_line(const unsigned char* line) { return line[0] == '\\'; }
inline bool is_question_line(const unsigned char* line) { return line[0] == '\\' && line[1] == 'Q'; }
inline bool is_explanation_line(const unsigned char* line) { return line[0] == '\\' && line[1] == 'E'; }
// The answer box a question line names, or 0 when its third character is not 1-5.
inline int answer_digit(const unsigned char* line) {
    return is_question_line(line) && line[2] >= '1' && line[2] <= '5' ? line[2] - '0' : 0;
}

// A control line and the text lines up to the next one. The first block of a file may have no
// control line of its own (`head.number` 0) when the file starts with text.
struct question_block {
    text_line head;
    std::vector<text_line> text;
    bool is_question() const;
    bool is_explanation() const;
    int answer() const;  // 1-5, or 0
};

// The blocks of a question file, its lines read as the dialogue reads them.
std::vector<question_block> question_blocks(std::string_view que_bytes);

}  // namespace pictutor
