// A class list through `results`, as the table with its histogram or (when the first byte is
// odd) as CSV: every line read or reported, whatever the file holds.
#include <cstdint>
#include <string_view>

#include "kit/commands.h"
#include "kit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    kit_fuzzing::scratch().write("stulist.txt", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const int status = kit_fuzzing::run_command(
        kit::add_results_command,
        {kit_fuzzing::scratch_file("stulist.txt").string(), (data[0] & 1) ? "--csv=true" : "--csv=false"});
    if (status != 0) kit_fuzzing::fail("a class list that is a file was not read");
    return 0;
}
