/*
 * Groups the lines of a question file into blocks, each opened by a control line, and tells a
 * block's kind and answer from its head.
 */
#include "content/lesson_format/question_file.h"

namespace pictutor {

namespace {
// The NUL from c_str stops the character tests on a short line before they pass its end.
const unsigned char* bytes_of(const text_line& line) {
    return reinterpret_cast<const unsigned char*>(line.stored.c_str());
}
}  // namespace

// Lines read are numbered from 1, so 0 marks a head that no line supplied.
bool question_block::is_question() const { return head.number > 0 && is_question_line(bytes_of(head)); }
bool question_block::is_explanation() const { return head.number > 0 && is_explanation_line(bytes_of(head)); }
int question_block::answer() const { return head.number > 0 ? answer_digit(bytes_of(head)) : 0; }

std::vector<question_block> question_blocks(std::string_view que_bytes) {
    std::vector<question_block> blocks;
    for (text_line& line : read_text_lines(que_bytes, question_line_capacity)) {
        if (is_control_line(bytes_of(line))) {
            blocks.push_back({std::move(line), {}});
        } else {
            if (blocks.empty()) blocks.emplace_back();
            blocks.back().text.push_back(std::move(line));
        }
    }
    return blocks;
}

}  // namespace pictutor
