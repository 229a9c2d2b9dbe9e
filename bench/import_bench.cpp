// `import` of a photograph: fitting, palette choice, dithering and the error figures, in process.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "kit/image_io.h"
#include "kit/picture_import.h"

namespace {

// A photograph-like 1024 x 768 picture: a sky going from blue to haze, a horizon, a field of
// textured greens and browns, soft blobs of flowers in several hues, and sensor noise.
const kit::rgb_image& photograph() {
    // Built on the first call and then shared. The benchmarks ask for it before their loops, so
    // making it is not timed.
    static const kit::rgb_image image = [] {
        kit::rgb_image out;
        out.width = 1024;
        out.height = 768;
        out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
        std::uint32_t seed = 2024;
        auto noise = [&seed] {
            // A linear congruential generator that relies on unsigned arithmetic wrapping at 32
            // bits. Its fixed seed gives the same picture in each run.
            seed = seed * 1664525u + 1013904223u;
            // Drops the low 8 bits, the least random ones of such a generator, and scales the
            // other 24 to the range from -0.5 up to but not including 0.5.
            return static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
        };
        // Centre and radius are fractions of the picture's width and height, and colours run from
        // 0 to 1.
        struct blob {
            double x, y, r, red, green, blue;
        };
        const blob blobs[] = {{0.2, 0.75, 0.06, 0.9, 0.2, 0.3}, {0.35, 0.8, 0.05, 0.95, 0.8, 0.1}, {0.7, 0.7, 0.08, 0.6, 0.3, 0.8},
                              {0.85, 0.85, 0.05, 1.0, 1.0, 0.9}, {0.55, 0.9, 0.07, 0.9, 0.5, 0.1}};
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const double u = static_cast<double>(x) / out.width, v = static_cast<double>(y) / out.height;
                // The horizon waves between 0.40 and 0.50 of the height, so neither division by
                // its distance from an edge below can be by zero.
                const double horizon = 0.45 + 0.05 * std::sin(u * 9);
                double r, g, b;
                if (v < horizon) {
                    const double t = v / horizon;
                    r = 0.25 + 0.5 * t;
                    g = 0.45 + 0.35 * t;
                    b = 0.85 - 0.1 * t;
                } else {
                    const double t = (v - horizon) / (1 - horizon);
                    // Stripes about 9 pixels apart (2 pi / 0.7), shifted sideways from row to row
                    // by the inner sine. The result stays within 0 to 1.
                    const double grass = 0.5 + 0.5 * std::sin(x * 0.7 + std::sin(y * 0.3) * 3);
                    r = 0.2 + 0.25 * t + 0.1 * grass;
                    g = 0.35 + 0.15 * grass - 0.1 * t;
                    b = 0.1 + 0.05 * grass;
                }
                for (const blob& f : blobs) {
                    // Squared distance from the centre in units of the radius. The weight is 1 at
                    // the centre and about 0.37 one radius away, so a blob has no hard edge. As u
                    // and v are scaled separately, blobs come out wider than tall by 4 to 3.
                    const double d2 = ((u - f.x) * (u - f.x) + (v - f.y) * (v - f.y)) / (f.r * f.r);
                    const double w = std::exp(-d2);
                    // Blobs are mixed in one after another, so where two overlap the later one
                    // covers the earlier.
                    r = r * (1 - w) + f.red * w;
                    g = g * (1 - w) + f.green * w;
                    b = b * (1 - w) + f.blue * w;
                }
                std::uint8_t* p = out.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)) * 3;
                // One value serves the three channels, so the grain changes brightness more than
                // hue. It reaches 0.02 either way, about 5 steps of 255.
                const double grain = 0.04 * noise();
                // Clamping has to come before the cast: a channel at 1.0 plus grain would pass
                // 255, and converting a double outside the target's range is undefined.
                p[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0.0, 1.0) * 255);
                p[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0.0, 1.0) * 255);
                p[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0.0, 1.0) * 255);
            }
        return out;
    }();
    return image;
}

// The same picture as a JPEG file's bytes (quality 90).
const std::string& photograph_jpeg() {
    static const std::string bytes = [] {
        const kit::rgb_image& image = photograph();
        jpeg_compress_struct info;
        jpeg_error_mgr errors;
        // The error manager must be in place before jpeg_create_compress, which may already report
        // through it.
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        // Starting from null and zero makes jpeg_mem_dest allocate the buffer itself and grow it
        // as needed. It then belongs to the caller.
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = static_cast<JDIMENSION>(image.width);
        info.image_height = static_cast<JDIMENSION>(image.height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults depend on the input colour space, so that is set first. They also set a
        // quality, so jpeg_set_quality has to follow them.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            // libjpeg's row type is not const, but compression only reads the row. next_scanline
            // is advanced by jpeg_write_scanlines, which is what ends the loop.
            JSAMPROW row = const_cast<JSAMPLE*>(image.pixels.data()) +
                           static_cast<std::size_t>(info.next_scanline) * static_cast<std::size_t>(image.width) * 3;
            jpeg_write_scanlines(&info, &row, 1);
        }
        // Finishing writes out the last data and settles buffer and size, so both are read only
        // after it.
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        // The length is passed because JPEG data contains zero bytes. Destroying the compressor
        // does not release the buffer, hence the free after the copy.
        std::string out(reinterpret_cast<const char*>(buffer), size);
        std::free(buffer);
        return out;
    }();
    return bytes;
}

// Puts the error means beside the time, so a change that gains speed by drawing worse shows in the
// same line of results.
void report(benchmark::State& state, const kit::imported_picture& result) {
    state.counters["mean_dE"] = result.error.pixel.mean;
    state.counters["mean_dE_3x3"] = result.error.smoothed.mean;
}

// What `import` does between reading the picture and writing the files: crop to the monitor's
// shape, choose 16 of the 64 colours, dither, and measure the error.
void BM_ImportPhotograph1024x768(benchmark::State& state) {
    const kit::rgb_image& image = photograph();
    kit::import_options options;
    // Declared outside the loop so that the last iteration's result is still there for report.
    kit::imported_picture result;
    for (auto _ : state) {
        result = kit::import_picture(image, options);
        benchmark::DoNotOptimize(result.picture.indices.data());
    }
    report(state, result);
}
BENCHMARK(BM_ImportPhotograph1024x768)->Unit(benchmark::kMillisecond);

// The same with the EGA's default palette: no palette choice.
void BM_ImportPhotograph1024x768DefaultPalette(benchmark::State& state) {
    const kit::rgb_image& image = photograph();
    kit::import_options options;
    // The one option that differs from the benchmark above, so the gap between the two times is
    // roughly what choosing a palette costs.
    options.palette = pictutor::ega_default_palette;
    kit::imported_picture result;
    for (auto _ : state) {
        result = kit::import_picture(image, options);
        benchmark::DoNotOptimize(result.picture.indices.data());
    }
    report(state, result);
}
BENCHMARK(BM_ImportPhotograph1024x768DefaultPalette)->Unit(benchmark::kMillisecond);

// The whole path from a JPEG file's bytes to those of STEM.pic and STEM.pal.
void BM_ImportJpeg1024x768(benchmark::State& state) {
    // Encoding the JPEG, and painting the photograph if need be, happens here, before timing
    // starts.
    const std::string& jpeg = photograph_jpeg();
    kit::import_options options;
    for (auto _ : state) {
        // A new image for each pass, so allocating the decoded pixels is part of the time, as it
        // is for a single import.
        kit::rgb_image image;
        if (!kit::decode_image(jpeg, image).ok) {
            state.SkipWithError("the JPEG did not decode");
            return;
        }
        const kit::imported_picture result = kit::import_picture(image, options);
        // Encoding to the file formats is timed, but nothing is written to disk.
        std::string pic = pictutor::encode_bitmap(result.picture);
        std::string pal = pictutor::encode_palette(result.palette);
        benchmark::DoNotOptimize(pic.data());
        benchmark::DoNotOptimize(pal.data());
    }
}
BENCHMARK(BM_ImportJpeg1024x768)->Unit(benchmark::kMillisecond);

}  // namespace
