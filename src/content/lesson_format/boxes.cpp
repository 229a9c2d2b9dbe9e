/*
 * Decodes, builds, encodes and hit-tests box records. decode_boxes cuts the data into records and
 * passes each to decode_boxdata. encode_boxdata writes the same layout back with all 15 bytes of
 * both names, so a decoded record encodes to the bytes it came from.
 */
#include "content/lesson_format/boxes.h"

#include <algorithm>
#include <cstring>

#include "content/lesson_format/words.h"

namespace pictutor {

boxdata decode_boxdata(const unsigned char (&bytes)[boxdata_bytes]) {
    boxdata b{};
    std::memcpy(b.boxname, bytes, sizeof b.boxname);
    b.x1b = read_le16(bytes + 15);
    b.y1b = read_le16(bytes + 17);
    b.x2b = read_le16(bytes + 19);
    b.y2b = read_le16(bytes + 21);
    b.subbox = read_le16(bytes + 23);
    std::memcpy(b.oldname, bytes + 25, sizeof b.oldname);
    return b;
}

std::string encode_boxdata(const boxdata& b) {
    std::string out(b.boxname, sizeof b.boxname);
    append_le16(out, b.x1b);
    append_le16(out, b.y1b);
    append_le16(out, b.x2b);
    append_le16(out, b.y2b);
    append_le16(out, b.subbox);
    out.append(b.oldname, sizeof b.oldname);
    return out;
}

boxdata make_boxdata(const std::string& name, int x1, int y1, int x2, int y2, int subbox) {
    boxdata b{};
    std::memcpy(b.boxname, name.data(), std::min(name.size(), sizeof b.boxname - 1));
    b.x1b = static_cast<std::int16_t>(x1);
    b.y1b = static_cast<std::int16_t>(y1);
    b.x2b = static_cast<std::int16_t>(x2);
    b.y2b = static_cast<std::int16_t>(y2);
    b.subbox = static_cast<std::int16_t>(subbox);
    return b;
}

std::vector<boxdata> decode_boxes(std::string_view dat_bytes) {
    std::vector<boxdata> boxes;
    unsigned char record[boxdata_bytes];
    // A tail shorter than a record ends the loop: 95 bytes give records at 0 and 40, and the last
    // 15 are dropped.
    for (std::size_t at = 0; at + boxdata_bytes <= dat_bytes.size(); at += boxdata_bytes) {
        std::memcpy(record, dat_bytes.data() + at, boxdata_bytes);
        boxes.push_back(decode_boxdata(record));
    }
    return boxes;
}

// strnlen stops at 14, so a field without a NUL still gives a stem.
std::string box_stem(const char (&field)[15]) { return std::string(field, strnlen(field, sizeof field - 1)); }

bool box_contains(const boxdata& box, int x, int y) {
    // Edges do not count: a box from x 10 to 20 is hit at 11 to 19.
    return x > box.x1b && x < box.x2b && y > box.y1b && y < box.y2b;
}

}  // namespace pictutor
