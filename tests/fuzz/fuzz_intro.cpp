// intro.txt through the title screen and sign-in (graphicScreen, getintro), with keys typed from
// the input tape; then "A", Return, "B", Return and "n", which finish any sign-in the tape left
// open.
#include "fuzz_harness.h"
#include "screen/layout.h"

namespace {

// Tape bytes 0xF8 and above are extended keys; the others are typed as characters.
std::uint16_t key_of(std::uint8_t step) {
    static constexpr std::uint16_t extended[] = {pc::key::up,        pc::key::down, pc::key::left, pc::key::right,
                                                 pc::key::page_down, pc::key::f1,   pc::key::del,  pc::key::escape};
    return step >= 0xF8 ? extended[step - 0xF8] : pc::bios_key_for_char(step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::fuzz_input input = fuzzing::split_input(data, size);
    fuzzing::lesson().write("intro.txt", input.file);

    fuzzing::dialogue_run run(pictutor::graphicScreen);
    for (const char step : input.tape) {
        if (!run.wait()) break;
        run.session().key(key_of(static_cast<std::uint8_t>(step)));
    }
    for (const char c : std::string_view("A\rB\rn")) {
        if (!run.wait()) break;
        run.session().key(pc::bios_key_for_char(static_cast<std::uint8_t>(c)));
    }
    run.wait();
    run.finish();
    return 0;
}
