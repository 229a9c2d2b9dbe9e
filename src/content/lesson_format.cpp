/*
 * Converts box records and palettes to and from the little-endian bytes of the lesson files. Both
 * encoders append through put16, so the order of their calls is the file layout, and
 * decode_boxdata reads a record back at the matching offsets through le16.
 */
#include "content/lesson_format.h"

#include <algorithm>
#include <cstring>

namespace pictutor {

namespace {
// The bytes are joined unsigned and then narrowed, so FF FF gives -1.
std::int16_t le16(const unsigned char* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
void put16(std::string& out, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}
}  // namespace

boxdata decode_boxdata(const unsigned char (&bytes)[boxdata_bytes]) {
    boxdata b{};
    std::memcpy(b.boxname, bytes, sizeof b.boxname);
    // The words start right after the 15-byte name, at odd offsets; they are read one by one
    // because the struct in memory may be padded.
    b.x1b = le16(bytes + 15);
    b.y1b = le16(bytes + 17);
    b.x2b = le16(bytes + 19);
    b.y2b = le16(bytes + 21);
    b.subbox = le16(bytes + 23);
    std::memcpy(b.oldname, bytes + 25, sizeof b.oldname);
    return b;
}

std::string encode_boxdata(const boxdata& b) {
    std::string out(b.boxname, sizeof b.boxname);
    put16(out, b.x1b);
    put16(out, b.y1b);
    put16(out, b.x2b);
    put16(out, b.y2b);
    put16(out, b.subbox);
    out.append(b.oldname, sizeof b.oldname);
    return out;
}

boxdata make_boxdata(const std::string& name, int x1, int y1, int x2, int y2, int subbox) {
    boxdata b{};
    // The field starts zeroed and takes at most 14 characters, so a NUL ends the name.
    std::memcpy(b.boxname, name.data(), std::min(name.size(), sizeof b.boxname - 1));
    b.x1b = static_cast<std::int16_t>(x1);
    b.y1b = static_cast<std::int16_t>(y1);
    b.x2b = static_cast<std::int16_t>(x2);
    b.y2b = static_cast<std::int16_t>(y2);
    b.subbox = static_cast<std::int16_t>(subbox);
    return b;
}

std::string encode_palette(const std::array<std::int16_t, 16>& palette) {
    std::string out;
    for (std::int16_t v : palette) put16(out, v);
    return out;
}

}  // namespace pictutor
