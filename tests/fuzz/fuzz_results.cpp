// A class list through `results`, as the table with its histogram or (when the first byte is
// odd) as CSV, with a byte-order mark (bit 1), each student's best or last result (bits 2 and 3):
// every line read or reported, whatever the file holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/commands.h"
#include "kit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    kit_fuzzing::scratch().write("stulist.txt", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::vector<std::string> arguments{kit_fuzzing::scratch_file("stulist.txt").string()};
    if (data[0] & 1) arguments.push_back("--csv");
    if ((data[0] & 1) && (data[0] & 2)) arguments.push_back("--bom");
    if ((data[0] & 12) == 4) arguments.push_back("--best");
    if ((data[0] & 12) == 8) arguments.push_back("--last");
    const int status = kit_fuzzing::run_command(kit::add_results_command, arguments);
    if (status != 0) kit_fuzzing::fail("a class list that is a file was not read");
    return 0;
}
