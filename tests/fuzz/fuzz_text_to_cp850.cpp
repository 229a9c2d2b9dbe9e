// A UTF-8 text through `text` to code page 850, read with one of the program's readers' line
// limits (the first byte chooses which, and whether lines are wrapped to the reader's area):
// every message formatted, the file written only when nothing was refused.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kit/commands.h"
#include "kit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr const char* kinds[] = {"que", "hlp", "intro", "plain"};
    if (size == 0) return 0;
    const auto& folder = kit_fuzzing::scratch();
    folder.write("source.txt", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::filesystem::path out = kit_fuzzing::scratch_file("out.txt");
    std::filesystem::remove(out);
    std::vector<std::string> arguments = {kit_fuzzing::scratch_file("source.txt").string(), out.string(), "--kind",
                                          kinds[data[0] & 3]};
    if (data[0] & 4) arguments.push_back("--wrap");
    const int status = kit_fuzzing::run_command(kit::add_text_command, arguments);
    if (status != 0 && status != 1) kit_fuzzing::fail("an exit status other than 0 or 1");
    if (std::filesystem::exists(out) != (status == 0)) kit_fuzzing::fail("the file written does not agree with the status");
    return 0;
}
