// The machine's three fonts in one plain file, machine-fonts.bin, for builds without zlib and
// libhersheyfont (the browser's). tools/pack_fonts writes it from the desktop's font files.
//
// Layout, all integers little-endian:
//   8 bytes   magic "PTFONTS\x1a"
//   u32       version (1)
//   twice, the 8x8 font then the 8x14 font:
//     u32     glyph height; then 256 glyphs of that many row bytes (bit 7 leftmost)
//   the stroked font, glyphs 0 to 255:
//     i32 advance, u32 stroke count; each stroke: u32 vertex count, then i32 x, i32 y per vertex
//   nothing after the last glyph.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace pc {

inline constexpr std::uint32_t packed_fonts_version = 1;

std::vector<std::uint8_t> pack_fonts(const machine_fonts& fonts);

// Throws font_error naming `name` (the file, in messages) and the fault: a wrong magic or
// version, a short file, counts beyond the file or the font, bytes after the end.
machine_fonts unpack_fonts(std::span<const std::uint8_t> bytes, const std::string& name);

// Reads and unpacks a machine-fonts.bin file. Throws font_error.
machine_fonts load_packed_fonts(const std::string& path);

}  // namespace pc
