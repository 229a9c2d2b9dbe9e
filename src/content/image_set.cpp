#include "content/image_set.h"

#include <cstring>

#include "content/content_file.h"
#include "content/lesson_format.h"
#include "control/state.h"
#include "mouse/mouse.h"
#include "screen/layout.h"
#include "screen/platform.h"

namespace pictutor {

// Interim image set: boxes and the P/I/Q strip; palette and picture come with the image sets.
void get_image() {
    get_palette();
    getdata();
    mHide();
    imagemenu();
    mShow();
}

void get_palette() {
    white = 15;
    black = 0;
    middle = 13;
    screen();
}

void getdata() {
    count = 0;
    stream* fp = open_content_file(content_file_name(outname, sizeof outname, ".dat"), "rb");
    unsigned char record[boxdata_bytes];
    // Records past the tenth have no room in boxlist and are not read.
    while (count < static_cast<int>(sizeof boxlist / sizeof boxlist[0]) &&
           fread(record, boxdata_bytes, 1, fp) == 1) {
        boxlist[count] = decode_boxdata(record);
        ++count;
    }
    fclose(fp);
}

}  // namespace pictutor
