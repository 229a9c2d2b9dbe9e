/*
 * Turns a machine's three fonts into one flat byte block and back. The block holds the magic
 * number, a version, the 8-pixel and 14-pixel bitmap fonts, then 256 stroked glyphs, with no
 * padding between them. Packing and unpacking walk this layout in the same order, so a change to
 * one needs the same change in the other. Loading reads the whole file into memory first; a single
 * cursor then moves through it, and damage ends in a font_error.
 */
#include "pc/packed_fonts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace pc {

namespace {

constexpr char magic[8] = {'P', 'T', 'F', 'O', 'N', 'T', 'S', '\x1a'};
constexpr int glyph_count = 256;
// Far more than any Hershey glyph draws; a larger count is damage, not a font.
constexpr std::uint32_t max_strokes = 1000;
constexpr std::uint32_t max_vertices = 10000;

// Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Negative values travel as their two's complement bits, so -1 becomes four FF bytes and
// reader::i32 restores it.
void put_i32(std::vector<std::uint8_t>& out, int v) { put_u32(out, static_cast<std::uint32_t>(v)); }

// One byte per row, glyph after glyph: a font of height 8 takes 4 + 256 * 8 = 2052 bytes.
void pack_bitmap(std::vector<std::uint8_t>& out, const bitmap_font& font) {
    put_u32(out, static_cast<std::uint32_t>(font.height()));
    for (int code = 0; code < glyph_count; ++code) {
        for (int y = 0; y < font.height(); ++y) out.push_back(font.row(static_cast<std::uint8_t>(code), y));
    }
}

// Reads the packed bytes front to back; every read is checked against what is left.
class reader {
public:
    reader(std::span<const std::uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    // A failed take leaves at_ unmoved, so the offset reported is where the field that did not fit
    // begins.
    [[noreturn]] void fail(const std::string& problem) const {
        throw font_error(name_ + ": " + problem + " (at byte " + std::to_string(at_) + ")");
    }
    std::size_t left() const { return bytes_.size() - at_; }
    std::span<const std::uint8_t> take(std::size_t n, const char* what) {
        // Comparing with what is left, rather than adding n to at_, cannot overflow, and it keeps
        // at_ within the size so that left() never wraps.
        if (n > left()) fail(std::string("file ends inside ") + what);
        const auto part = bytes_.subspan(at_, n);
        at_ += n;
        return part;
    }
    std::uint32_t u32(const char* what) {
        const auto b = take(4, what);
        return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
               (std::uint32_t{b[3]} << 24);
    }
    int i32(const char* what) { return static_cast<int>(static_cast<std::int32_t>(u32(what))); }

private:
    std::span<const std::uint8_t> bytes_;
    // Held by reference, so the name must outlive the reader.
    const std::string& name_;
    std::size_t at_ = 0;
};

bitmap_font unpack_bitmap(reader& in, int expected_height) {
    const std::uint32_t height = in.u32("a bitmap font's height");
    if (height != static_cast<std::uint32_t>(expected_height)) {
        in.fail("bitmap font is " + std::to_string(height) + " pixels high, expected " +
                std::to_string(expected_height));
    }
    // take returns a view into the caller's bytes; the vector below gives the font its own copy.
    const auto rows = in.take(static_cast<std::size_t>(glyph_count) * height, "a bitmap font's glyphs");
    return bitmap_font::from_rows(expected_height, std::vector<std::uint8_t>(rows.begin(), rows.end()));
}

stroke_font unpack_strokes(reader& in) {
    std::array<stroke_glyph, 256> glyphs{};
    for (auto& glyph : glyphs) {
        glyph.advance = in.i32("a stroked glyph");
        const std::uint32_t strokes = in.u32("a stroked glyph");
        // Each stroke takes at least its 4-byte count.
        if (strokes > max_strokes || strokes > in.left() / 4) in.fail("stroke count " + std::to_string(strokes) + " is too large");
        // The count comes from the file, so it is bounded before it sizes an allocation: with 40
        // bytes left, at most 10 strokes pass.
        glyph.strokes.resize(strokes);
        for (auto& stroke : glyph.strokes) {
            const std::uint32_t vertices = in.u32("a stroke");
            // A vertex is two 4-byte numbers, so 24 bytes left allow at most 3. A count of zero
            // passes and gives an empty stroke.
            if (vertices > max_vertices || vertices > in.left() / 8) {
                in.fail("vertex count " + std::to_string(vertices) + " is too large");
            }
            stroke.resize(vertices);
            for (auto& v : stroke) {
                v[0] = in.i32("a stroke");
                v[1] = in.i32("a stroke");
            }
        }
    }
    return stroke_font::from_glyphs(std::move(glyphs));
}

}  // namespace

std::vector<std::uint8_t> pack_fonts(const machine_fonts& fonts) {
    std::vector<std::uint8_t> out(std::begin(magic), std::end(magic));
    put_u32(out, packed_fonts_version);
    pack_bitmap(out, fonts.font8x8);
    pack_bitmap(out, fonts.font8x14);
    for (int code = 0; code < glyph_count; ++code) {
        const stroke_glyph& g = fonts.triplex.glyph(static_cast<std::uint8_t>(code));
        put_i32(out, g.advance);
        put_u32(out, static_cast<std::uint32_t>(g.strokes.size()));
        for (const auto& stroke : g.strokes) {
            put_u32(out, static_cast<std::uint32_t>(stroke.size()));
            for (const auto& v : stroke) {
                put_i32(out, v[0]);
                put_i32(out, v[1]);
            }
        }
    }
    return out;
}

machine_fonts unpack_fonts(std::span<const std::uint8_t> bytes, const std::string& name) {
    reader in(bytes, name);
    // Taking no more than is there lets a file shorter than the magic number, even an empty one,
    // be reported as a bad magic number instead of a truncated file.
    const auto head = in.take(std::min(sizeof magic, in.left()), "the magic number");
    if (head.size() < sizeof magic || !std::equal(head.begin(), head.end(), std::begin(magic), [](std::uint8_t a, char b) {
            return a == static_cast<std::uint8_t>(b);
        })) {
        throw font_error(name + ": not a packed font file (bad magic number)");
    }
    const std::uint32_t version = in.u32("the version");
    if (version != packed_fonts_version) {
        throw font_error(name + ": packed font file of version " + std::to_string(version) + ", expected " +
                         std::to_string(packed_fonts_version));
    }
    bitmap_font font8x8 = unpack_bitmap(in, 8);
    bitmap_font font8x14 = unpack_bitmap(in, 14);
    stroke_font triplex = unpack_strokes(in);
    // Leftover bytes mean the counts and the data disagree, so the file is refused even though
    // each font was read.
    if (in.left() != 0) in.fail(std::to_string(in.left()) + " bytes after the last glyph");
    return machine_fonts{std::move(font8x8), std::move(font8x14), std::move(triplex)};
}

machine_fonts load_packed_fonts(const std::string& path) {
    // Cleared so that a zero after a failed open means no reason was given, which selects the
    // "unknown error" text.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        const int err = errno;
        throw font_error(path + ": cannot open font file (" + (err ? std::strerror(err) : "unknown error") + ")");
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 14];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short read means end of file or an error, told apart by ferror below. A file of
        // exactly 16384 bytes takes a second read that returns 0.
        if (n < sizeof chunk) break;
    }
    if (std::ferror(file.get())) throw font_error(path + ": read error");
    return unpack_fonts(bytes, path);
}

}  // namespace pc
