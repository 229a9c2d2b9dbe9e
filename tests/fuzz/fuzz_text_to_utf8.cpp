// A lesson's code page 850 text through `text --to-utf8`: any bytes at all make a UTF-8 file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/commands.h"
#include "kit_fuzz.h"
#include "pc/code_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = kit_fuzzing::scratch();
    folder.write("source.que", std::string_view(reinterpret_cast<const char*>(data), size));
    const std::filesystem::path out = kit_fuzzing::scratch_file("out.txt");
    std::filesystem::remove(out);
    const int status =
        kit_fuzzing::run_command(kit::add_text_command, {kit_fuzzing::scratch_file("source.que").string(), out.string(), "--to-utf8"});
    if (status != 0) kit_fuzzing::fail("a code page 850 text was not converted");
    const std::string written = folder.read("out.txt");
    for (std::size_t i = 0; i < written.size();) {
        const std::size_t n = pc::utf8_character_length(std::string_view(written).substr(i));
        if (n == 0) kit_fuzzing::fail("the text written is not UTF-8");
        i += n;
    }
    return 0;
}
