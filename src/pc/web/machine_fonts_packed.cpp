// The browser's fonts: the packed file the build converted from the desktop's font files.
#include "pc/machine.h"
#include "pc/packed_fonts.h"

namespace pc {

machine_fonts machine_fonts::load(const font_files& files) { return load_packed_fonts(files.packed); }

}  // namespace pc
