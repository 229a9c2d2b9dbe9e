// Box records of the .dat file: 40 bytes each, fields little-endian one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pictutor {

// One box of an image set: the 40-byte record of the .dat file.
struct boxdata {
    char boxname[15];      // image set opened (subbox 1) or question file <boxname>.que
    std::int16_t x1b;      // left edge, screen pixels
    std::int16_t y1b;      // top edge
    std::int16_t x2b;      // right edge
    std::int16_t y2b;      // bottom edge
    std::int16_t subbox;   // 1: opens the image set boxname; else a question box
    char oldname[15];      // carried along, read by nothing
};
constexpr std::size_t boxdata_bytes = 40;
// The program holds ten records; record 0 is never offered, so an image set has 9 boxes.
constexpr std::size_t boxlist_records = 10;

boxdata decode_boxdata(const unsigned char (&bytes)[boxdata_bytes]);
std::string encode_boxdata(const boxdata& box);
// A box record from its parts; names are cut to 14 characters.
boxdata make_boxdata(const std::string& name, int x1, int y1, int x2, int y2, int subbox);

// Every whole record of a .dat file, in file order (a trailing partial record does not count).
std::vector<boxdata> decode_boxes(std::string_view dat_bytes);

// The stem a box name field gives its files: the text before its NUL, at most 14 characters.
std::string box_stem(const char (&field)[15]);

// A point hits a box when it lies strictly inside all four edges.
bool box_contains(const boxdata& box, int x, int y);

}  // namespace pictutor
