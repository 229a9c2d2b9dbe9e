// Fitting an author's picture to the EGA picture area by area averaging in linear light.
#pragma once

#include <vector>

#include "kit/colour_space.h"
#include "kit/image_io.h"

namespace kit {

// The EGA's 640 x 350 fills a 4:3 monitor, so each pixel is 480/350 as tall as it is wide.
constexpr double ega_pixel_aspect = 480.0 / 350.0;

// How a picture of another shape fills the area: cut to its shape around the centre, fitted
// whole with black bars, or stretched.
enum class fit_mode { crop, pad, stretch };

// The picture area's pixels in linear light, row by row.
struct linear_picture {
    int width = 0;
    int height = 0;
    std::vector<linear_rgb> pixels;
};

// Each target pixel is the mean of the source over its exact footprint (fractions of source
// pixels included); the part of a footprint outside the source (the bars of `pad`) is black.
linear_picture resample(const rgb_image& source, int width, int height, fit_mode fit);

}  // namespace kit
