#include "content/image_set.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "content/content_file.h"
#include "content/lesson_format.h"
#include "content/lesson_model/screen_layout.h"
#include "control/state.h"
#include "mouse/mouse.h"
#include "screen/layout.h"
#include "screen/platform.h"

namespace pictutor {

namespace {

// The picture area: the bitmap of the .pic file covers (0, 0) to (320, 200).
constexpr int picture_right = layout::picture_right;
constexpr int picture_bottom = layout::picture_bottom;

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
    const int handle = open(name.c_str(), DOS_O_RDONLY | DOS_O_BINARY);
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
    unsigned char bytes[palette_bytes];
    const std::size_t items = fread(bytes, 2, 16, fp);
    fclose(fp);
    // A short file supplies only its whole entries; the others keep the previous image set's.
    palette_values values;
    std::copy(std::begin(pallist), std::end(pallist), values.begin());
    values = decode_palette(std::string_view(reinterpret_cast<const char*>(bytes), 2 * items), values);
    std::copy(values.begin(), values.end(), std::begin(pallist));

    const colour_roles roles = choose_colour_roles(values);
    for (int16 i = 0; i < 16; ++i) setpalette(i, pallist[i]);
    white = roles.white;
    black = roles.black;
    if (roles.light_raised) {
        pallist[15] = 63;
        setpalette(15, 63);
    }
    if (roles.dark_lowered) setpalette(black, 0);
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
