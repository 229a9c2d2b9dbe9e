// The script parser of pictutor-play over any text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const host::parse_result result = host::parse_script(text, "fuzz.play");
    // Either the script or the first bad line, never both and never neither.
    if (result.parsed.has_value() == result.error.has_value()) {
        std::fprintf(stderr, "fuzz target: a parse with %s\n", result.parsed ? "both results" : "no result");
        std::abort();
    }
    if (result.error) {
        if (result.error->line < 1) std::abort();
        (void)host::script_message("fuzz.play", result.error->line, result.error->message);
    } else {
        int line = 0;
        for (const host::script_step& step : result.parsed->steps) {
            if (step.line <= line) std::abort();  // steps in the order of their lines
            line = step.line;
        }
    }
    return 0;
}
