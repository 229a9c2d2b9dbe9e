// A packed font file through unpack_fonts: fonts that pack back to the very same bytes, or a
// font_error.
#include <cstdint>
#include <span>
#include <vector>

#include "kit_fuzz.h"
#include "pc/packed_fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const pc::machine_fonts fonts = pc::unpack_fonts(bytes, "machine-fonts.bin");
        const std::vector<std::uint8_t> again = pc::pack_fonts(fonts);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()))
            kit_fuzzing::fail("the fonts read do not pack back to the file's bytes");
    } catch (const pc::font_error&) {
    }
    return 0;
}
