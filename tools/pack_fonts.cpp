// Converts the machine's fonts from Debian's font files into one machine-fonts.bin for the
// browser's build, which has neither zlib nor libhersheyfont.
#include <cstdio>
#include <exception>
#include <fstream>

#include "pc/machine.h"
#include "pc/packed_fonts.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pack_fonts OUT.bin\n");
        return 2;
    }
    try {
        const auto bytes = pc::pack_fonts(pc::machine_fonts::load(pc::font_files{}));
        // Read back before it is trusted: what the browser would load must be what was packed.
        pc::unpack_fonts(bytes, argv[1]);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "pack_fonts: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack_fonts: %s\n", e.what());
        return 1;
    }
    return 0;
}
