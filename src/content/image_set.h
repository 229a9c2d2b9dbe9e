// Lesson image sets: the palette, boxes and picture of <stem>.pal, <stem>.dat and <stem>.pic.
#pragma once

#include <cstddef>
#include <cstdint>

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

void get_image();
void get_palette();
void getdata();

}  // namespace pictutor
