// PSF1 font files through zlib, gzip or plain, 256 glyphs of a fixed height, bounded reads only
// (the desktop builds; the browser's build reads the packed fonts instead).
#include "pc/bitmap_font.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace pc {

namespace {

constexpr std::uint8_t psf1_magic0 = 0x36;
constexpr std::uint8_t psf1_magic1 = 0x04;
constexpr int glyph_count = 256;

struct gz_closer {
    void operator()(gzFile_s* f) const { gzclose(f); }
};
using gz_handle = std::unique_ptr<gzFile_s, gz_closer>;

// Reads up to `size` bytes; returns how many arrived, or -1 on a read error.
long read_exact(gzFile file, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size - got, 1u << 16));
        const int n = gzread(file, into + got, chunk);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw font_error(path + ": " + problem);
}

}  // namespace

bitmap_font bitmap_font::load_psf(const std::string& path, int expected_height) {
    if (expected_height < 1 || expected_height > 32) fail(path, "unsupported glyph height requested");

    errno = 0;
    // gzopen reads plain files unchanged, so both forms go through the same reader.
    gz_handle file(gzopen(path.c_str(), "rb"));
    if (!file) {
        const int err = errno;
        fail(path, std::string("cannot open font file (") + (err ? std::strerror(err) : "out of memory") + ")");
    }

    std::uint8_t header[4] = {};
    const long header_got = read_exact(file.get(), header, sizeof header);
    if (header_got < 0) fail(path, "compressed data is damaged");
    if (header_got < 4) fail(path, "file is too short for a PSF1 header");
    if (header[0] != psf1_magic0 || header[1] != psf1_magic1) fail(path, "not a PSF1 font (bad magic number)");
    const int height = header[3];
    if (height != expected_height) {
        fail(path, "glyphs are " + std::to_string(height) + " pixels high, expected " + std::to_string(expected_height));
    }

    // Only the first 256 glyphs are used; a 512-glyph font or a Unicode table after them is ignored.
    const std::size_t table_bytes = static_cast<std::size_t>(glyph_count) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> rows(table_bytes);
    const long got = read_exact(file.get(), rows.data(), table_bytes);
    if (got < 0) fail(path, "compressed data is damaged");
    if (static_cast<std::size_t>(got) < table_bytes) {
        fail(path, "file is shorter than 256 glyphs of " + std::to_string(height) + " bytes");
    }
    return from_rows(height, std::move(rows));
}

}  // namespace pc
