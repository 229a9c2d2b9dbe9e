// Drawing lesson pictures with the stand-in PC's own graphics library, as a paint program on
// the old PC would have: the picture area saved with getimage, ready for a .pic file.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "pc/console.h"
#include "pc/display.h"
#include "pc/graphics.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace tools {

inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

class painter {
public:
    explicit painter(const pc::machine_fonts& fonts)
        : con_(screen_, fonts.font8x14), gfx_(screen_, con_, rt_, fonts.font8x8, fonts.triplex) {
        int driver = pc::ega_driver;
        int mode = pc::ega_hi_mode;
        gfx_.initgraph(&driver, &mode, "");
    }

    // The picture area (0, 0)-(320, 200) after `draw`, as the bytes of a .pic file.
    std::string picture(const std::function<void(pc::graphics&)>& draw) {
        gfx_.setviewport(0, 0, 639, 349, 1);
        gfx_.clearviewport();
        draw(gfx_);
        std::string bytes(gfx_.imagesize(0, 0, 320, 200), '\0');
        gfx_.getimage(0, 0, 320, 200, bytes.data());
        return bytes;
    }

private:
    pc::display screen_;
    pc::runtime rt_;
    pc::console con_;
    pc::graphics gfx_;
};

inline void fill(pc::graphics& g, int color, int l, int t, int r, int b) {
    g.setfillstyle(1, color);
    g.bar(l, t, r, b);
}

inline void outline(pc::graphics& g, int color, int l, int t, int r, int b) {
    g.setcolor(color);
    g.rectangle(l, t, r, b);
}

inline void label(pc::graphics& g, int color, int x, int y, const char* text) {
    g.setcolor(color);
    g.outtextxy(x, y, text);
}

// A filled ellipse of radii rx, ry around (cx, cy), one row of pixels at a time.
inline void disc(pc::graphics& g, int color, int cx, int cy, int rx, int ry) {
    for (int dy = -ry; dy <= ry; ++dy) {
        const double f = 1.0 - static_cast<double>(dy * dy) / (static_cast<double>(ry) * ry + 0.5);
        const int half = static_cast<int>(std::lround(rx * std::sqrt(f > 0 ? f : 0)));
        fill(g, color, cx - half, cy + dy, cx + half, cy + dy);
    }
}

}  // namespace tools
