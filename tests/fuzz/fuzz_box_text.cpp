// A box text through `boxes STEM.txt`: every line read, and the .dat file written only when
// no line was refused, as whole 40-byte records behind record 0.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "content/lesson_format.h"
#include "kit/commands.h"
#include "kit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = kit_fuzzing::scratch();
    folder.write("TOP.txt", std::string_view(reinterpret_cast<const char*>(data), size));
    const std::filesystem::path out = kit_fuzzing::scratch_file("TOP.dat");
    std::filesystem::remove(out);
    const int status =
        kit_fuzzing::run_command(kit::add_boxes_command, {kit_fuzzing::scratch_file("TOP.txt").string(), "-o", out.string()});
    if (status != 0 && status != 1) kit_fuzzing::fail("an exit status other than 0 or 1");
    if (std::filesystem::exists(out) != (status == 0)) kit_fuzzing::fail("the file written does not agree with the status");
    if (status == 0) {
        const std::string records = folder.read("TOP.dat");
        if (records.empty() || records.size() % pictutor::boxdata_bytes != 0) kit_fuzzing::fail("not whole box records");
    }
    return 0;
}
