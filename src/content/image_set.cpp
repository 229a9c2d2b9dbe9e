#include "content/image_set.h"

#include <cstring>
#include <string>

#include "content/content_file.h"
#include "content/lesson_format.h"
#include "control/state.h"
#include "mouse/mouse.h"
#include "screen/layout.h"
#include "screen/platform.h"

namespace pictutor {

namespace {

// The picture area: the bitmap of the .pic file covers (0, 0) to (320, 200).
constexpr int picture_right = 320;
constexpr int picture_bottom = 200;

// A .pic too short to hold even its two extent words is drawn as an empty picture of the
// whole area, so the previous picture does not show through.
void put_extent_words(unsigned char* bitmap) {
    bitmap[0] = static_cast<unsigned char>(picture_right & 0xFF);
    bitmap[1] = static_cast<unsigned char>(picture_right >> 8);
    bitmap[2] = static_cast<unsigned char>(picture_bottom & 0xFF);
    bitmap[3] = static_cast<unsigned char>(picture_bottom >> 8);
}

}  // namespace

void get_image() {
    get_palette();
    getdata();
    mHide();
    size = static_cast<uint16>(imagesize(0, 0, picture_right, picture_bottom));
    buffer = static_cast<unsigned char*>(malloc(size));
    const std::string name = content_file_name(outname, sizeof outname, ".pic");
    const int handle = open(name.c_str(), O_RDONLY | O_BINARY);
    if (handle < 0) {
        free(buffer);
        buffer = nullptr;
        cant_open_file();
    }
    // Without memory for the picture the image set still works, only without its picture.
    if (buffer != nullptr) {
        // Where a short file supplies no data the picture shows colour 0.
        std::memset(buffer, 0, size);
        const int got = read(handle, buffer, size);
        close(handle);
        if (got < 4) put_extent_words(buffer);
        // The sized form: a damaged header cannot make the library read past the buffer.
        putimage(0, 0, buffer, size, COPY_PUT);
        free(buffer);
        buffer = nullptr;
    } else {
        close(handle);
    }
    imagemenu();
    mShow();
}

void get_palette() {
    white = 15;
    black = 0;
    middle = 13;
    // Only read: a lesson on a read-only share or disc still has its palettes.
    stream* fp = open_content_file(content_file_name(outname, sizeof outname, ".pal"), "rb");
    unsigned char bytes[sizeof pallist];
    const std::size_t items = fread(bytes, 2, 16, fp);
    fclose(fp);
    // A short file supplies only its whole entries; the others keep the previous image set's.
    for (std::size_t i = 0; i < items; ++i)
        pallist[i] = static_cast<int16>(bytes[2 * i] | bytes[2 * i + 1] << 8);

    for (int16 i = 0; i < 16; ++i) {
        setpalette(i, pallist[i]);
        if (pallist[i] > pallist[white]) white = i;
        if (pallist[i] < pallist[black]) black = i;
    }
    if (pallist[white] < 63) {
        pallist[15] = 63;
        white = 15;
        setpalette(15, 63);
        // Entry 15 was the darkest and is now the light colour: the dark role goes to the
        // darkest of the others, or light and dark drawing would be the same colour.
        if (black == 15) {
            black = 0;
            for (int16 i = 1; i < 15; ++i)
                if (pallist[i] < pallist[black]) black = i;
        }
    }
    if (pallist[black] > 0) setpalette(black, 0);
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
