#include "kit/resample.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kit {

namespace {

struct span {
    int first = 0;               // first source index
    std::vector<float> weights;  // one per source index from `first` on
};

// For each of `count` target cells, the source cells [source_start, source_start +
// source_length) under its footprint when the target range [target_start, target_start +
// target_length) shows them; weights are shares of the target cell, so a cell only partly over
// the source sums to less than 1.
std::vector<span> spans(int count, double target_start, double target_length, double source_start,
                        double source_length, int source_cells) {
    std::vector<span> out(static_cast<std::size_t>(count));
    const double scale = source_length / target_length;  // source cells per target cell
    for (int t = 0; t < count; ++t) {
        const double lo = std::max(static_cast<double>(t), target_start);
        const double hi = std::min(static_cast<double>(t + 1), target_start + target_length);
        if (hi <= lo) continue;
        const double a = std::clamp(source_start + (lo - target_start) * scale, 0.0, static_cast<double>(source_cells));
        const double b = std::clamp(source_start + (hi - target_start) * scale, 0.0, static_cast<double>(source_cells));
        span& s = out[static_cast<std::size_t>(t)];
        s.first = std::min(static_cast<int>(std::floor(a)), source_cells - 1);
        const int last = std::max(s.first, std::min(static_cast<int>(std::ceil(b)) - 1, source_cells - 1));
        for (int c = s.first; c <= last; ++c) {
            const double overlap = std::min(b, c + 1.0) - std::max(a, static_cast<double>(c));
            s.weights.push_back(static_cast<float>(std::max(overlap, 0.0) / scale));
        }
    }
    return out;
}

}  // namespace

linear_picture resample(const rgb_image& source, int width, int height, fit_mode fit) {
    assert(source.width > 0 && source.height > 0 && width > 0 && height > 0);
    // Shapes as seen on the monitor, in square units.
    const double source_shape = static_cast<double>(source.width) / source.height;
    const double target_shape = width / (height * ega_pixel_aspect);
    double sx = 0, sy = 0, sw = source.width, sh = source.height;  // source rectangle used
    double tx = 0, ty = 0, tw = width, th = height;                // where it goes
    if (fit == fit_mode::crop) {
        if (source_shape > target_shape) {
            sw = source.height * target_shape;
            sx = (source.width - sw) / 2;
        } else {
            sh = source.width / target_shape;
            sy = (source.height - sh) / 2;
        }
    } else if (fit == fit_mode::pad) {
        if (source_shape > target_shape) {
            th = height * target_shape / source_shape;
            ty = (height - th) / 2;
        } else {
            tw = width * source_shape / target_shape;
            tx = (width - tw) / 2;
        }
    }
    const auto columns = spans(width, tx, tw, sx, sw, source.width);
    const auto rows = spans(height, ty, th, sy, sh, source.height);

    // Each target row adds up its source rows, each averaged across first; a source row under
    // two target rows (at their common edge) is averaged across once.
    const auto& to_linear = srgb_to_linear_table();
    const auto w = static_cast<std::size_t>(width);
    std::vector<linear_rgb> across(w);
    int across_row = -1;
    auto average_across = [&](int y) {
        if (y == across_row) return;
        across_row = y;
        const std::uint8_t* src = source.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width) * 3;
        for (std::size_t x = 0; x < w; ++x) {
            const span& c = columns[x];
            const std::uint8_t* p = src + static_cast<std::size_t>(c.first) * 3;
            float r = 0, g = 0, b = 0;
            for (const float weight : c.weights) {
                r += weight * to_linear[p[0]];
                g += weight * to_linear[p[1]];
                b += weight * to_linear[p[2]];
                p += 3;
            }
            across[x] = {r, g, b};
        }
    };
    linear_picture out;
    out.width = width;
    out.height = height;
    out.pixels.assign(w * static_cast<std::size_t>(height), linear_rgb{});
    for (int y = 0; y < height; ++y) {
        const span& r = rows[static_cast<std::size_t>(y)];
        linear_rgb* dst = out.pixels.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t i = 0; i < r.weights.size(); ++i) {
            const float weight = r.weights[i];
            average_across(r.first + static_cast<int>(i));
            for (std::size_t x = 0; x < w; ++x) {
                dst[x].r += weight * across[x].r;
                dst[x].g += weight * across[x].g;
                dst[x].b += weight * across[x].b;
            }
        }
    }
    return out;
}

}  // namespace kit
