// The byte layouts of the lesson files: box records of .dat files and palettes of .pal files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "content/image_set.h"

namespace pictutor {

// One 40-byte record, fields little-endian one after the other.
boxdata decode_boxdata(const unsigned char (&bytes)[boxdata_bytes]);
std::string encode_boxdata(const boxdata& box);
// A box record from its parts; names are cut to 14 characters.
boxdata make_boxdata(const std::string& name, int x1, int y1, int x2, int y2, int subbox);

// Sixteen signed 16-bit little-endian colour values.
std::string encode_palette(const std::array<std::int16_t, 16>& palette);

}  // namespace pictutor
