// A lesson's code page 850 text through `text --to-utf8`: any bytes at all make a UTF-8 file;
// and through the console's conversions, which must give back what they took.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/common/cp850_text.h"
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

    // The console's way to the terminal and back gives the same bytes, less the control bytes
    // it leaves out.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string kept;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 32 || c == '\n' || c == '\r' || c == '\b' || c == '\t') kept += c;
    const std::string utf8 = host::cp850_to_utf8(bytes);
    if (host::utf8_to_cp850(utf8) != kept) kit_fuzzing::fail("code page 850 to UTF-8 and back changed the text");
    if (host::utf8_to_cp850_dropping(utf8) != kept) kit_fuzzing::fail("typed text lost characters code page 850 has");
    return 0;
}
