// A help file through the help viewer, with the student's steps from the input tape; then a
// click on "Cancel".
#include "content/help.h"
#include "content/image_set.h"
#include "fuzz_harness.h"
#include "screen/layout.h"

namespace {

constexpr int button_row = 327;
constexpr int cancel_column = 600;
constexpr int finishing_clicks = 2;

// As the navigation loop opens the viewer from its "I" box.
void open_help() {
    using namespace pictutor;
    fuzzing::enter_graphics();
    get_image();
    setcolor(black);
    shape(cross);
    mColRange(0, 315);
    mRowRange(0, 195);
    mMoveto(50, 50);
    mShow();
    gethelp();
    screen();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzzing::write_top_image_set("TOP.hlp"), true);
    (void)ready;
    const fuzzing::fuzz_input input = fuzzing::split_input(data, size);
    fuzzing::lesson().write("TOP.hlp", input.file);

    fuzzing::dialogue_run run(open_help);
    for (const char step : input.tape) {
        if (!run.wait()) break;
        fuzzing::play_step(run.session(), static_cast<std::uint8_t>(step), button_row);
    }
    for (int i = 0; i < finishing_clicks && run.wait(); ++i)
        run.session().click(pc::mouse_button::left, cancel_column, button_row);
    run.wait();
    run.finish();
    return 0;
}
