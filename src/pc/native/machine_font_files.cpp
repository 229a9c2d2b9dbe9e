// The desktop's fonts: Debian's console and Hershey font files.
#include "pc/machine.h"

namespace pc {

machine_fonts machine_fonts::load(const font_files& files) {
    return machine_fonts{bitmap_font::load_psf(files.font8x8, 8), bitmap_font::load_psf(files.font8x14, 14),
                         stroke_font::load_jhf(files.triplex)};
}

}  // namespace pc
