#include "kit/colour_space.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "pc/display.h"

namespace kit {

namespace {

float decode_channel(double v) {
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// The cube root for 0.008 < t < 2, to float's precision: a first guess from the exponent bits,
// then two Halley steps (each triples the correct digits). Several times faster than std::cbrt.
float cube_root(float t) {
    // memcpy for the bit casts: the browser build's C++ library has no std::bit_cast.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &t, sizeof bits);
    bits = bits / 3 + 0x2A5137A0u;
    float y = 0;
    std::memcpy(&y, &bits, sizeof y);
    for (int step = 0; step < 2; ++step) {
        const float y3 = y * y * y;
        y *= (y3 + 2 * t) / (2 * y3 + t);
    }
    return y;
}

// CIELAB's f(t), with the straight segment near black.
float lab_f(float t) {
    constexpr float edge = 216.0f / 24389.0f;  // (6/29)^3
    return t > edge ? cube_root(t) : t * (24389.0f / 27.0f / 116.0f) + 16.0f / 116.0f;
}

}  // namespace

const std::array<float, 256>& srgb_to_linear_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = decode_channel(i / 255.0);
        return t;
    }();
    return table;
}

std::uint8_t linear_to_srgb(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    const double e = v <= 0.0031308f ? 12.92 * v : 1.055 * std::pow(static_cast<double>(v), 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
}

lab to_lab(const linear_rgb& c) {
    // sRGB primaries to XYZ, each row divided by the D65 white's X, Y, Z.
    const float x = (0.4124564f * c.r + 0.3575761f * c.g + 0.1804375f * c.b) / 0.95047f;
    const float y = 0.2126729f * c.r + 0.7151522f * c.g + 0.0721750f * c.b;
    const float z = (0.0193339f * c.r + 0.1191920f * c.g + 0.9503041f * c.b) / 1.08883f;
    const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

const std::array<ega_colour, 64>& ega_colours() {
    static const std::array<ega_colour, 64> colours = [] {
        std::array<ega_colour, 64> out{};
        for (std::size_t v = 0; v < out.size(); ++v) {
            const pc::rgb c = pc::ega_to_rgb(static_cast<std::uint8_t>(v));
            out[v].r = c.r;
            out[v].g = c.g;
            out[v].b = c.b;
            out[v].linear = {srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b)};
            out[v].lab_value = to_lab(out[v].linear);
        }
        return out;
    }();
    return colours;
}

}  // namespace kit
