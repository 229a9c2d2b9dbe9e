// Hershey .jhf font files through libhersheyfont (the desktop builds; the browser's build reads
// the packed fonts instead).
#include "pc/stroke_font.h"

// The library's header has no C++ linkage block of its own.
extern "C" {
#include <hersheyfont.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace pc {

namespace {

struct hershey_closer {
    void operator()(hershey_font* f) const { hershey_font_free(f); }
};

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw font_error(path + ": " + problem);
}

}  // namespace

stroke_font stroke_font::load_jhf(const std::string& path) {
    // The library's own message for a missing file is only an errno; check first to name the fault.
    {
        errno = 0;
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) {
            const int err = errno;
            fail(path, std::string("cannot open font file (") + (err ? std::strerror(err) : "unknown error") + ")");
        }
        std::fclose(probe);
    }

    std::unique_ptr<hershey_font, hershey_closer> hf(hershey_jhf_font_load(path.c_str()));
    if (!hf) fail(path, "not a valid Hershey font file");

    std::array<stroke_glyph, 256> glyphs{};
    int glyphs_found = 0;
    for (int code = 0; code < 256; ++code) {
        const hershey_glyph* g = hershey_font_glyph(hf.get(), static_cast<unsigned char>(code));
        if (!g || (g->width == 0 && g->npaths == 0)) continue;
        ++glyphs_found;
        stroke_glyph& out = glyphs[static_cast<std::size_t>(code)];
        out.advance = g->width;
        int min_x = 0, max_x = 0;
        bool any_vertex = false;
        for (const hershey_path* p = g->paths; p; p = p->next) {
            std::vector<std::array<int, 2>> stroke;
            stroke.reserve(p->nverts);
            for (unsigned v = 0; v < p->nverts; ++v) {
                const int x = p->verts[v].x;
                const int y = p->verts[v].y;
                stroke.push_back({x, y});
                min_x = any_vertex ? std::min(min_x, x) : x;
                max_x = any_vertex ? std::max(max_x, x) : x;
                any_vertex = true;
            }
            if (!stroke.empty()) out.strokes.push_back(std::move(stroke));
        }
        // Some glyphs of the Hershey data carry a width narrower than their own strokes (the
        // roman triplex "J" has width 0); give them the drawn extent plus a mirrored left bearing
        // so the next character does not overprint them.
        if (any_vertex && out.advance < max_x) out.advance = max_x + std::max(min_x, 0);
    }
    if (glyphs_found == 0) fail(path, "file holds no glyphs");
    return from_glyphs(std::move(glyphs));
}

}  // namespace pc
