// Colours for picture import: sRGB bytes, linear light for averaging and error diffusion,
// CIELAB for judging how far apart two colours look.
#pragma once

#include <array>
#include <cstdint>

namespace kit {

// Linear-light RGB, each channel 0-1.
struct linear_rgb {
    float r = 0, g = 0, b = 0;
};

// CIELAB (D65 white): L 0-100; a and b roughly -128 to 127.
struct lab {
    float l = 0, a = 0, b = 0;
};

// The linear value of each sRGB byte.
const std::array<float, 256>& srgb_to_linear_table();
inline float srgb_to_linear(std::uint8_t v) { return srgb_to_linear_table()[v]; }
// Rounded to the nearest byte; values outside 0-1 are clamped.
std::uint8_t linear_to_srgb(float v);

lab to_lab(const linear_rgb& c);

inline float distance_squared(const lab& x, const lab& y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

// The 64 colours of the EGA (6-bit rgbRGB values) as the monitor shows them.
struct ega_colour {
    linear_rgb linear;
    lab lab_value;
    std::uint8_t r, g, b;  // sRGB bytes
};
const std::array<ega_colour, 64>& ega_colours();

}  // namespace kit
