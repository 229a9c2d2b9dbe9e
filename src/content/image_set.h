// Lesson image sets: the palette, boxes and picture of <stem>.pal, <stem>.dat and <stem>.pic.
#pragma once

#include "content/lesson_format/boxes.h"

namespace pictutor {

void get_image();
void get_palette();
void getdata();

}  // namespace pictutor
