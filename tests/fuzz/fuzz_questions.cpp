// A question file through the question dialogue, with the student's steps from the input tape;
// then clicks on "Next" (which go on past a verdict and an explanation, and leave the dialogue
// at the next question) until the dialogue has returned.
#include "content/image_set.h"
#include "content/questions.h"
#include "fuzz_harness.h"
#include "screen/layout.h"

namespace {

constexpr int answer_row = 170;
constexpr int next_column = 580;
constexpr int finishing_clicks = 4;

// As the navigation loop runs a question box: the hand cursor held to the answer row, the
// dialogue, then the boxes read again.
void ask_box_one() {
    using namespace pictutor;
    fuzzing::enter_graphics();
    get_image();
    ques = 1;
    boxnum = 1;
    shape(hand);
    mColRange(325, 640);
    mRowRange(155, 185);
    questions();
    getdata();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzzing::write_top_image_set(), true);
    (void)ready;
    const fuzzing::fuzz_input input = fuzzing::split_input(data, size);
    fuzzing::lesson().write("Q1.que", input.file);

    fuzzing::dialogue_run run(ask_box_one);
    for (const char step : input.tape) {
        if (!run.wait()) break;
        fuzzing::play_step(run.session(), static_cast<std::uint8_t>(step), answer_row);
    }
    for (int i = 0; i < finishing_clicks && run.wait(); ++i)
        run.session().click(pc::mouse_button::left, next_column, answer_row);
    run.wait();
    run.finish();
    return 0;
}
