#include "kit/quantize.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

namespace kit {

namespace {

constexpr int candidates = 64;
constexpr std::uint8_t black_value = 0;
constexpr std::uint8_t white_value = 63;
// How much the noise of a dither pattern counts against it, beside its colour being off: 0
// judges by reach alone, 1 leaves nearest colours only. 0.3 looked best on photographs.
constexpr float noise_weight = 0.3f;
// The share of a pixel's error passed on. Passing on all of it lets a flat dark area's small
// error build up until a pixel fires as a bright speck; 0.92 holds such areas a little below
// the EGA's first step above black and lowered the blurred CIEDE2000 on every photograph of the
// quality benchmark.
constexpr float error_kept = 0.92f;

// The EGA value a linear colour is exactly, or -1: each channel must be one of the four levels.
int exact_ega_value(const linear_rgb& c) {
    const auto& to_linear = srgb_to_linear_table();
    const float levels[4] = {to_linear[0x00], to_linear[0x55], to_linear[0xAA], to_linear[0xFF]};
    auto level = [&](float v) {
        for (int i = 0; i < 4; ++i)
            if (v == levels[i]) return i;
        return -1;
    };
    const int r = level(c.r), g = level(c.g), b = level(c.b);
    if (r < 0 || g < 0 || b < 0) return -1;
    // Level bits: high (0xAA) in bits 2/1/0, low (0x55) in bits 5/4/3.
    auto bits = [](int lvl, int high, int low) { return ((lvl >> 1) << high) | ((lvl & 1) << low); };
    return bits(r, 2, 5) | bits(g, 1, 4) | bits(b, 0, 3);
}

// Colours of the picture gathered into bins (4 bits a channel of the square root of linear
// light, close to even steps for the eye), each with its mean CIELAB value and pixel count.
struct colour_bins {
    std::vector<lab> mean;
    std::vector<float> weight;
};

colour_bins gather(const linear_picture& picture, const std::vector<lab>& labs) {
    constexpr int bins = 1 << 12;
    std::vector<int> slot(bins, -1);
    colour_bins out;
    auto quantise = [](float v) { return std::min(15, static_cast<int>(std::sqrt(std::max(v, 0.0f)) * 16.0f)); };
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const linear_rgb& c = picture.pixels[i];
        const auto key = static_cast<std::size_t>((quantise(c.r) << 8) | (quantise(c.g) << 4) | quantise(c.b));
        int& s = slot[key];
        if (s < 0) {
            s = static_cast<int>(out.mean.size());
            out.mean.push_back({});
            out.weight.push_back(0);
        }
        lab& m = out.mean[static_cast<std::size_t>(s)];
        m.l += labs[i].l;
        m.a += labs[i].a;
        m.b += labs[i].b;
        out.weight[static_cast<std::size_t>(s)] += 1;
    }
    for (std::size_t s = 0; s < out.mean.size(); ++s) {
        out.mean[s].l /= out.weight[s];
        out.mean[s].a /= out.weight[s];
        out.mean[s].b /= out.weight[s];
    }
    return out;
}

// Entry 0 black, 15 white, 13 the accent, the rest by lightness.
pictutor::palette_values arrange(std::vector<int> chosen) {
    assert(chosen.size() == 16 && std::set<int>(chosen.begin(), chosen.end()).size() == 16);
    const auto& ega = ega_colours();
    std::erase(chosen, black_value);
    std::erase(chosen, white_value);
    const auto accent_score = [&](int v) {
        const lab& c = ega[static_cast<std::size_t>(v)].lab_value;
        return std::min(distance_squared(c, ega[black_value].lab_value), distance_squared(c, ega[white_value].lab_value));
    };
    const auto accent = std::max_element(chosen.begin(), chosen.end(),
                                         [&](int x, int y) { return accent_score(x) < accent_score(y); });
    const int accent_value = *accent;
    chosen.erase(accent);
    std::stable_sort(chosen.begin(), chosen.end(), [&](int x, int y) {
        return ega[static_cast<std::size_t>(x)].lab_value.l < ega[static_cast<std::size_t>(y)].lab_value.l;
    });
    pictutor::palette_values out{};
    out[0] = black_value;
    out[15] = white_value;
    out[13] = static_cast<std::int16_t>(accent_value);
    std::size_t next = 0;
    for (const int slot : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14})
        out[static_cast<std::size_t>(slot)] = static_cast<std::int16_t>(chosen[next++]);
    return out;
}

// The colours a picture already in EGA colours uses, when they fit in 16 with black and white.
std::vector<int> own_colours(const linear_picture& picture) {
    std::bitset<candidates> used;
    used.set(black_value);
    used.set(white_value);
    for (const linear_rgb& c : picture.pixels) {
        const int v = exact_ega_value(c);
        if (v < 0) return {};
        used.set(static_cast<std::size_t>(v));
        if (used.count() > 16) return {};
    }
    std::vector<int> out;
    for (int v = 0; v < candidates; ++v)
        if (used[static_cast<std::size_t>(v)]) out.push_back(v);
    // Unused entries take the EGA's own colours not yet there.
    for (const std::int16_t v : pictutor::ega_default_palette)
        if (out.size() < 16 && !used[static_cast<std::size_t>(v)]) out.push_back(v);
    return out;
}

// How well each colour is drawn as a dither of colours p and q, seen from afar: its squared
// distance in CIELAB from the nearest mix of the two, plus the pattern's variance times lambda
// (lambda t (1 - t) |p - q|^2, for the noise the eye still sees). `cost` keeps the lower of
// that and what it held. `count` is a multiple of 8; the branch-free form (clamp and minimum by
// absolute values) lets the compiler use vector units.
void lower_by_mix_of(const lab& p, const lab& q, float lambda, const float* __restrict xl, const float* __restrict xa,
                     const float* __restrict xb, float* __restrict cost, std::size_t count) {
    const float sl = p.l - q.l, sa = p.a - q.a, sb = p.b - q.b;
    const float length2 = sl * sl + sa * sa + sb * sb;
    const float scale = length2 > 0 ? 1.0f / ((1.0f - lambda) * length2) : 0.0f;
    const float offset = 0.5f * lambda * length2;
    const float noise = lambda * length2;
    // The mix t p + (1 - t) q that costs least: t = (s.(x - q) - lambda |s|^2 / 2) / ((1 - lambda) |s|^2), s = p - q.
    for (std::size_t group = 0; group < count; group += 8)
        for (std::size_t j = 0; j < 8; ++j) {
            const std::size_t b = group + j;
            const float dl = xl[b] - q.l, da = xa[b] - q.a, db = xb[b] - q.b;
            const float u = (dl * sl + da * sa + db * sb - offset) * scale;
            const float t = 0.5f * (std::fabs(u) - std::fabs(u - 1.0f) + 1.0f);  // u clamped to 0-1
            const float el = dl - t * sl, ea = da - t * sa, eb = db - t * sb;
            const float c = el * el + ea * ea + eb * eb + noise * t * (1 - t);
            cost[b] = 0.5f * (cost[b] + c - std::fabs(cost[b] - c));  // the lower of the two
        }
}

}  // namespace

pictutor::palette_values choose_palette(const linear_picture& picture, const std::vector<lab>& labs) {
    if (auto own = own_colours(picture); !own.empty()) return arrange(std::move(own));

    const auto& ega = ega_colours();
    const colour_bins bins = gather(picture, labs);
    const std::size_t count = bins.mean.size();

    // The bins' colours one channel an array, padded to whole groups of 8 with empty bins, so
    // that the loops below run on vector units.
    const std::size_t padded = (count + 7) / 8 * 8;
    std::vector<float> xl(padded), xa(padded), xb(padded), weight(padded, 0.0f);
    for (std::size_t b = 0; b < count; ++b) {
        xl[b] = bins.mean[b].l;
        xa[b] = bins.mean[b].a;
        xb[b] = bins.mean[b].b;
        weight[b] = bins.weight[b];
    }
    auto lower_by_mix = [&](std::size_t p, std::size_t q, std::vector<float>& out) {
        lower_by_mix_of(ega[p].lab_value, ega[q].lab_value, noise_weight, xl.data(), xa.data(), xb.data(), out.data(), padded);
    };

    // Greedy: from black and white, add the candidate that lowers the cost most, a colour's
    // cost being that of its best pair.
    std::vector<int> chosen = {black_value, white_value};
    std::bitset<candidates> in_use;
    in_use.set(black_value);
    in_use.set(white_value);
    // Above any cost (squared CIELAB distances, below 1.6e5), yet close enough in size for the
    // branch-free minimum to stay exact to a few hundredths.
    constexpr float no_cost_yet = 4e5f;
    std::vector<float> cost(padded, no_cost_yet);
    lower_by_mix(white_value, black_value, cost);
    std::vector<float> best_cost(padded), trial(padded);
    while (chosen.size() < 16) {
        // Rounding in the branch-free minimum can make a useless candidate's gain a little
        // below 0: the first candidate always counts.
        double best_gain = 0;
        int best = -1;
        for (std::size_t c = 0; c < candidates; ++c) {
            if (in_use[c]) continue;
            trial = cost;
            for (const int p : chosen) lower_by_mix(c, static_cast<std::size_t>(p), trial);
            // Eight running sums, one a lane.
            float lanes[8] = {};
            for (std::size_t b = 0; b < padded; b += 8)
                for (std::size_t j = 0; j < 8; ++j) lanes[j] += weight[b + j] * (cost[b + j] - trial[b + j]);
            const double gain = std::accumulate(std::begin(lanes), std::end(lanes), 0.0);
            if (best < 0 || gain > best_gain) {
                best_gain = gain;
                best = static_cast<int>(c);
                best_cost.swap(trial);
            }
        }
        chosen.push_back(best);
        in_use.set(static_cast<std::size_t>(best));
        cost.swap(best_cost);
    }
    return arrange(std::move(chosen));
}

std::vector<std::uint8_t> map_to_palette(const linear_picture& picture, const std::vector<lab>& labs,
                                         const shown_colours& colours, bool dither) {
    const auto& ega = ega_colours();
    std::array<lab, 16> palette_lab{};
    std::array<linear_rgb, 16> palette_linear{};
    for (std::size_t i = 0; i < 16; ++i) {
        palette_lab[i] = ega[colours[i]].lab_value;
        palette_linear[i] = ega[colours[i]].linear;
    }
    auto nearest = [&](const lab& c) {
        std::size_t best = 0;
        float best_distance = std::numeric_limits<float>::max();
        for (std::size_t i = 0; i < 16; ++i) {
            const float d = distance_squared(c, palette_lab[i]);
            if (d < best_distance) {
                best_distance = d;
                best = i;
            }
        }
        return best;
    };
    const int width = picture.width, height = picture.height;
    std::vector<std::uint8_t> out(picture.pixels.size());
    if (!dither) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(nearest(labs[i]));
        return out;
    }
    // Two rows of carried error, with a cell of margin at each end.
    const auto row_cells = static_cast<std::size_t>(width + 2);
    std::vector<linear_rgb> here(row_cells), below(row_cells);
    for (int y = 0; y < height; ++y) {
        const bool forward = y % 2 == 0;
        std::fill(below.begin(), below.end(), linear_rgb{});
        for (int step = 0; step < width; ++step) {
            const int x = forward ? step : width - 1 - step;
            const int ahead = forward ? 1 : -1;
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            const auto cell = static_cast<std::size_t>(x + 1);
            const linear_rgb& carried = here[cell];
            const linear_rgb& target = picture.pixels[i];
            std::size_t k;
            linear_rgb want;
            if (carried.r == 0 && carried.g == 0 && carried.b == 0) {
                want = target;
                k = nearest(labs[i]);
            } else {
                want = {std::clamp(target.r + carried.r, 0.0f, 1.0f), std::clamp(target.g + carried.g, 0.0f, 1.0f),
                        std::clamp(target.b + carried.b, 0.0f, 1.0f)};
                k = nearest(to_lab(want));
            }
            out[i] = static_cast<std::uint8_t>(k);
            const linear_rgb e = {(want.r - palette_linear[k].r) * error_kept, (want.g - palette_linear[k].g) * error_kept,
                                  (want.b - palette_linear[k].b) * error_kept};
            auto spread = [&e](linear_rgb& to, float share) {
                to.r += e.r * share;
                to.g += e.g * share;
                to.b += e.b * share;
            };
            spread(here[static_cast<std::size_t>(static_cast<int>(cell) + ahead)], 7.0f / 16);
            spread(below[static_cast<std::size_t>(static_cast<int>(cell) - ahead)], 3.0f / 16);
            spread(below[cell], 5.0f / 16);
            spread(below[static_cast<std::size_t>(static_cast<int>(cell) + ahead)], 1.0f / 16);
        }
        std::swap(here, below);
    }
    return out;
}

error_figures measure_error(const linear_picture& picture, const std::vector<lab>& labs,
                            const std::vector<std::uint8_t>& indices, const shown_colours& colours) {
    const auto& ega = ega_colours();
    error_figures out;
    const std::size_t count = picture.pixels.size();
    if (count == 0) return out;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = std::sqrt(static_cast<double>(distance_squared(labs[i], ega[colours[indices[i]]].lab_value)));
        out.pixel.mean += d;
        out.pixel.worst = std::max(out.pixel.worst, d);
    }
    out.pixel.mean /= static_cast<double>(count);

    const int width = picture.width, height = picture.height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            linear_rgb want, drawn;
            float n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u < 0 || v < 0 || u >= width || v >= height) continue;
                    const std::size_t j = static_cast<std::size_t>(v) * static_cast<std::size_t>(width) + static_cast<std::size_t>(u);
                    const linear_rgb& p = picture.pixels[j];
                    const linear_rgb& q = ega[colours[indices[j]]].linear;
                    want = {want.r + p.r, want.g + p.g, want.b + p.b};
                    drawn = {drawn.r + q.r, drawn.g + q.g, drawn.b + q.b};
                    n += 1;
                }
            want = {want.r / n, want.g / n, want.b / n};
            drawn = {drawn.r / n, drawn.g / n, drawn.b / n};
            const double d = std::sqrt(static_cast<double>(distance_squared(to_lab(want), to_lab(drawn))));
            out.smoothed.mean += d;
            out.smoothed.worst = std::max(out.smoothed.worst, d);
        }
    out.smoothed.mean /= static_cast<double>(count);
    return out;
}

}  // namespace kit
