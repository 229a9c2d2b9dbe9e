// The lesson model's rules of the question dialogue (which question follows a verdict, for each
// button) against the program's own dialogue: for each file and choice of buttons, the program
// takes as many answers before it closes as the model says it asks.
#include <optional>
#include <string>
#include <vector>

#include "content/lesson_model/question_dialogue.h"
#include "content/lesson_model/screen_layout.h"
#include "control/state.h"
#include "program_fixture.h"

namespace {

using pc::mouse_button;

class QuestionModel : public testing_support::program_test {};

// How many answers the dialogue takes when the student gives `right[i]` after the i-th verdict
// (the left button once the list is used up).
std::size_t answers_by_model(const pictutor::question_dialogue& d, const std::vector<bool>& right) {
    std::optional<std::size_t> q = d.first_question();
    for (std::size_t taken = 1;; ++taken) {
        const bool r = taken <= right.size() && right[taken - 1];
        q = d.next_question(pictutor::question_dialogue::ending_block(q), r);
        if (!q) return taken;
    }
}

TEST_F(QuestionModel, TheProgramAsksWhatTheModelSays) {
    struct row {
        const char* file;
        std::vector<bool> right;
    };
    const std::vector<row> rows = {
        {"\\Q1\r\nA\r\n\\E\r\nwhy\r\n\\Q2\r\nB\r\n", {false}},
        {"\\Q1\r\nA\r\n\\E\r\nwhy\r\n\\Q2\r\nB\r\n", {true}},
        {"\\Q1\r\nA\r\n\\Q2\r\nB\r\n\\Q3\r\nC\r\n", {false, false}},
        {"\\Q1\r\nA\r\n\\Q2\r\nB\r\n\\Q3\r\nC\r\n", {true, true, true}},
        {"\\Q1\r\nA\r\n\\Q2\r\nB\r\n\\E\r\n\\Q3\r\nC\r\n", {true, true}},
        {"text\r\n\\Q1\r\nA\r\n", {false}},
        {"text\r\n\\Q1\r\nA\r\n", {true}},
        {"\\E\r\nwhy\r\n\\Q1\r\nA\r\n", {true}},
        {"\\Q1\r\nA\r\n\\X\r\n\\Q2\r\nB\r\n", {true}},
        {"\\Q1\r\nA\r\n\\X\r\n\\Q2\r\nB\r\n", {false}},
        {"", {true}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.file) + " " + testing::PrintToString(r.right));
        lesson.boxes("TOP", {{"QBOX", 100, 60, 200, 120, 0}});
        lesson.write("QBOX.que", r.file);
        lesson.write("stulist.txt", "");
        start_in_loop(true);
        if (HasFatalFailure()) return;
        click(150, 90);
        std::size_t verdicts = 0;
        // Until the dialogue gives the cursor back to the picture.
        while (mouse().max_x != pictutor::layout::navigation_columns.high && verdicts < 10) {
            click(340, 170);  // an answer
            const bool right = verdicts < r.right.size() && r.right[verdicts];
            ++verdicts;
            if (right) {
                click(340, 170, mouse_button::right);
                click(340, 170);  // the wait after it, with or without an explanation shown
            } else {
                click(340, 170);
            }
        }
        EXPECT_EQ(static_cast<std::size_t>(pictutor::answered), answers_by_model(pictutor::question_dialogue(r.file), r.right));
        session.reset();
    }
}

}  // namespace
