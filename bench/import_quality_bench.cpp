// How faithful `import` is on real photographs, against ImageMagick's Floyd-Steinberg remap to
// the same 16 colours: each photograph cropped to the screen's shape and averaged down to
// 321 x 201 once, then put into the palette import chose, by import and by
// `convert -dither FloydSteinberg -remap`. The figure is the mean CIEDE2000 distance from the
// fitted photograph after a 3 x 3 box blur of both in linear light, as the eye merges a dither.
// Photographs come from Debian packages (scripts/setup installs them); one not installed, or no
// `convert`, is skipped with a message.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/script/png_writer.h"
#include "kit/colour_space.h"
#include "kit/image_io.h"
#include "kit/picture_import.h"
#include "kit/resample.h"

namespace {

namespace fs = std::filesystem;

struct lab_d {
    double l, a, b;
};

lab_d to_lab_d(const kit::linear_rgb& c) {
    const kit::lab v = kit::to_lab(c);
    return {v.l, v.a, v.b};
}

// CIEDE2000 (kL = kC = kH = 1).
double ciede2000(const lab_d& x, const lab_d& y) {
    constexpr double pi = 3.14159265358979323846;
    const auto degrees = [](double r) { return r * 180.0 / pi; };
    const auto radians = [](double d) { return d * pi / 180.0; };
    const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
    const double c_mean7 = std::pow((c1 + c2) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(c_mean7 / (c_mean7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
    const auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        const double h = degrees(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);
    const double dl = y.l - x.l, dc = cp2 - cp1;
    double dh = 0;
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));
    const double l_mean = (x.l + y.l) / 2, cp_mean = (cp1 + cp2) / 2;
    double h_mean = h1 + h2;
    if (cp1 * cp2 != 0) {
        if (std::fabs(h1 - h2) <= 180)
            h_mean /= 2;
        else
            h_mean = h_mean < 360 ? (h_mean + 360) / 2 : (h_mean - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(radians(h_mean - 30)) + 0.24 * std::cos(radians(2 * h_mean)) +
                     0.32 * std::cos(radians(3 * h_mean + 6)) - 0.20 * std::cos(radians(4 * h_mean - 63));
    const double d_theta = 30 * std::exp(-std::pow((h_mean - 275) / 25, 2));
    const double cp_mean7 = std::pow(cp_mean, 7);
    const double rc = 2 * std::sqrt(cp_mean7 / (cp_mean7 + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (l_mean - 50) * (l_mean - 50) / std::sqrt(20 + (l_mean - 50) * (l_mean - 50));
    const double sc = 1 + 0.045 * cp_mean, sh = 1 + 0.015 * cp_mean * t;
    const double rt = -std::sin(radians(2 * d_theta)) * rc;
    return std::sqrt((dl / sl) * (dl / sl) + (dc / sc) * (dc / sc) + (dhh / sh) * (dhh / sh) + rt * (dc / sc) * (dhh / sh));
}

// Linear light of an sRGB picture.
std::vector<kit::linear_rgb> linear(const kit::rgb_image& image) {
    std::vector<kit::linear_rgb> out(image.pixels.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {kit::srgb_to_linear(image.pixels[3 * i]), kit::srgb_to_linear(image.pixels[3 * i + 1]),
                  kit::srgb_to_linear(image.pixels[3 * i + 2])};
    return out;
}

// Mean CIEDE2000 between two pictures after a 3 x 3 box blur of each in linear light (at the
// edges, over the neighbours there are).
double blurred_ciede2000(const std::vector<kit::linear_rgb>& want, const std::vector<kit::linear_rgb>& drawn, int width,
                         int height) {
    double total = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            kit::linear_rgb p, q;
            float n = 0;
            for (int v = std::max(y - 1, 0); v <= std::min(y + 1, height - 1); ++v)
                for (int u = std::max(x - 1, 0); u <= std::min(x + 1, width - 1); ++u) {
                    const std::size_t j = static_cast<std::size_t>(v) * static_cast<std::size_t>(width) + static_cast<std::size_t>(u);
                    p = {p.r + want[j].r, p.g + want[j].g, p.b + want[j].b};
                    q = {q.r + drawn[j].r, q.g + drawn[j].g, q.b + drawn[j].b};
                    n += 1;
                }
            total += ciede2000(to_lab_d({p.r / n, p.g / n, p.b / n}), to_lab_d({q.r / n, q.g / n, q.b / n}));
        }
    return total / (static_cast<double>(width) * height);
}

bool write_png_of(const fs::path& path, const kit::rgb_image& image) {
    std::vector<std::uint32_t> rgb(image.pixels.size() / 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = std::uint32_t{image.pixels[3 * i]} << 16 | std::uint32_t{image.pixels[3 * i + 1]} << 8 | image.pixels[3 * i + 2];
    std::string error;
    return host::write_png(path, image.width, image.height, rgb.data(), error);
}

bool have_convert() {
    static const bool found = std::system("convert -version >/dev/null 2>&1") == 0;
    return found;
}

void compare(benchmark::State& state, const char* photo) {
    if (!fs::exists(photo)) {
        state.SkipWithError((std::string(photo) + " is not installed (scripts/setup installs it): skipped").c_str());
        return;
    }
    if (!have_convert()) {
        state.SkipWithError("ImageMagick's convert is not installed (scripts/setup installs it): skipped");
        return;
    }
    kit::rgb_image source;
    if (const auto read = kit::read_image(photo, source); !read.ok) {
        state.SkipWithError((std::string(photo) + ": " + read.error).c_str());
        return;
    }
    // The photograph fitted as import fits it, in 8-bit sRGB: what both are given.
    const kit::linear_picture fitted = kit::resample(source, 321, 201, kit::fit_mode::crop);
    kit::rgb_image screen;
    screen.width = fitted.width;
    screen.height = fitted.height;
    for (const auto& c : fitted.pixels)
        for (const float v : {c.r, c.g, c.b}) screen.pixels.push_back(kit::linear_to_srgb(v));
    const std::vector<kit::linear_rgb> want = linear(screen);

    kit::import_options options;
    options.fit = kit::fit_mode::stretch;  // 321 x 201 already: each pixel as it is
    kit::imported_picture ours;
    for (auto _ : state) ours = kit::import_picture(screen, options);
    std::vector<kit::linear_rgb> ours_drawn(want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ours_drawn[i] = kit::ega_colours()[ours.colours[ours.picture.indices[i]]].linear;

    char folder_template[] = "/tmp/pictutor-quality-XXXXXX";
    if (mkdtemp(folder_template) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const fs::path folder = folder_template;
    kit::rgb_image palette;
    palette.width = 16;
    palette.height = 1;
    for (const std::uint8_t v : ours.colours)
        for (const std::uint8_t byte : {kit::ega_colours()[v].r, kit::ega_colours()[v].g, kit::ega_colours()[v].b})
            palette.pixels.push_back(byte);
    write_png_of(folder / "fitted.png", screen);
    write_png_of(folder / "palette.png", palette);
    const std::string command = "cd '" + folder.string() +
                                "' && convert fitted.png -dither FloydSteinberg -remap palette.png PNG24:remapped.png 2>convert.err";
    kit::rgb_image theirs;
    const bool converted = std::system(command.c_str()) == 0 && kit::read_image(folder / "remapped.png", theirs).ok &&
                           theirs.width == screen.width && theirs.height == screen.height;
    fs::remove_all(folder);
    if (!converted) {
        state.SkipWithError("convert failed");
        return;
    }
    // Every pixel ImageMagick drew must be one of the palette's colours.
    int off_palette = 0;
    for (std::size_t i = 0; i < theirs.pixels.size(); i += 3) {
        bool found = false;
        for (std::size_t k = 0; k < palette.pixels.size() && !found; k += 3)
            found = std::equal(palette.pixels.begin() + static_cast<long>(k), palette.pixels.begin() + static_cast<long>(k) + 3,
                               theirs.pixels.begin() + static_cast<long>(i));
        off_palette += !found;
    }
    state.counters["pictutor_dE2000"] = blurred_ciede2000(want, ours_drawn, screen.width, screen.height);
    state.counters["imagemagick_dE2000"] = blurred_ciede2000(want, linear(theirs), screen.width, screen.height);
    state.counters["im_off_palette_px"] = off_palette;
}

// Large flat dark areas (deep space) and skin tones (a portrait) of scikit-image's sample data,
// a coffee cup of browns, and three photographs of flowers, leaves and sky of mate-backgrounds.
constexpr const char* skimage = "/usr/lib/python3/dist-packages/skimage/data/";
constexpr const char* mate = "/usr/share/backgrounds/mate/nature/";

void BM_QualityGarden(benchmark::State& s) { compare(s, (std::string(mate) + "Garden.jpg").c_str()); }
void BM_QualityLadyBird(benchmark::State& s) { compare(s, (std::string(mate) + "LadyBird.jpg").c_str()); }
void BM_QualityStorm(benchmark::State& s) { compare(s, (std::string(mate) + "Storm.jpg").c_str()); }
void BM_QualityAstronautSkin(benchmark::State& s) { compare(s, (std::string(skimage) + "astronaut.png").c_str()); }
void BM_QualityHubbleDark(benchmark::State& s) { compare(s, (std::string(skimage) + "hubble_deep_field.jpg").c_str()); }
void BM_QualityCoffee(benchmark::State& s) { compare(s, (std::string(skimage) + "coffee.png").c_str()); }
BENCHMARK(BM_QualityGarden)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualityLadyBird)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualityStorm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualityAstronautSkin)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualityHubbleDark)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualityCoffee)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
