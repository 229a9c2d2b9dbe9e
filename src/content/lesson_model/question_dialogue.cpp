/*
 * Splits a question file into blocks, each a control line with its text, and works out how the
 * dialogue moves between them. The constructor fills blocks_ once, and the other methods work on
 * indexes into it.
 */
#include "content/lesson_model/question_dialogue.h"

namespace pictutor {

question_dialogue::question_dialogue(std::string_view que_bytes) {
    memory_text_source in{que_bytes};
    question_reader<memory_text_source> reader(in);
    if (reader.line().number == 0) return;  // an empty file
    if (is_control_line(reader.line_bytes()))
        blocks_.push_back({reader.line(), {}});
    else
        blocks_.push_back({{}, {reader.line()}});  // text before any control line
    for (;;) {
        reader.read_text([&](const text_line& line) { blocks_.back().text.push_back(line); });
        if (reader.line().number == 0) return;
        blocks_.push_back({reader.line(), {}});
    }
}

std::optional<std::size_t> question_dialogue::first_question() const {
    if (!blocks_.empty() && blocks_[0].is_question()) return 0;
    return std::nullopt;
}

const question_block* question_dialogue::explanation(std::size_t ending) const {
    return ending < blocks_.size() && blocks_[ending].is_explanation() ? &blocks_[ending] : nullptr;
}

std::optional<std::size_t> question_dialogue::next_question(std::size_t ending, bool right_button) const {
    // With blocks question, explanation, question, the ending is 1 and both buttons go to 2. With
    // three questions in a row, the right button goes to 1 and the left to 2.
    const std::size_t next = right_button && explanation(ending) == nullptr ? ending : ending + 1;
    if (next < blocks_.size() && blocks_[next].is_question()) return next;
    return std::nullopt;
}

int question_dialogue::right_answer(std::size_t q, int before) const {
    // The index is not checked here, so q must be below blocks_.size().
    return pictutor::right_answer(reinterpret_cast<const unsigned char*>(blocks_[q].head.stored.c_str()), before);
}

std::vector<bool> question_dialogue::reachable_questions() const {
    std::vector<bool> asked(blocks_.size(), false);
    std::vector<std::size_t> to_visit;
    const auto reach = [&](std::optional<std::size_t> q) {
        // Marking a question as it is queued keeps one reached by both buttons from being visited
        // twice.
        if (q && !asked[*q]) {
            asked[*q] = true;
            to_visit.push_back(*q);
        }
    };
    const auto after = [&](std::optional<std::size_t> q) {
        const std::size_t ending = ending_block(q);
        for (const bool right : {true, false}) reach(next_question(ending, right));
    };
    // Without an opening question the verdict looks at block 0 as the ending, so questions further
    // on can still be reached from there.
    if (const auto first = first_question())
        reach(first);
    else
        after(std::nullopt);
    while (!to_visit.empty()) {
        const std::size_t q = to_visit.back();
        to_visit.pop_back();
        after(q);
    }
    return asked;
}

}  // namespace pictutor
