// Draws the pictures of the sample lesson "In the garden" that are not photographs: the
// garden itself, the parts of a flower and the parts of an insect, each with the EGA's own
// palette, as STEM.pic and STEM.pal in a folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "content/lesson_format.h"
#include "painter.h"

namespace {

namespace fs = std::filesystem;
using tools::disc;
using tools::fill;
using tools::label;
using tools::outline;

// The EGA palette's indices by the colours they show.
enum colour { black, blue, green, cyan, red, magenta, brown, light_grey, dark_grey, light_blue, light_green,
              light_cyan, light_red, light_magenta, yellow, white };

using tools::write_file;

void flower(pc::graphics& g, int cx, int cy, int petal, int centre) {
    g.setcolor(green);
    g.line(cx, cy, cx, 200);
    g.line(cx + 1, cy, cx + 1, 200);
    for (const auto& [dx, dy] : {std::pair{-7, 0}, {7, 0}, {0, -7}, {0, 7}, {-5, -5}, {5, -5}, {-5, 5}, {5, 5}}) disc(g, petal, cx + dx, cy + dy, 5, 4);
    disc(g, centre, cx, cy, 4, 3);
}

void ladybird(pc::graphics& g, int cx, int cy) {
    disc(g, black, cx - 9, cy, 5, 4);  // head
    disc(g, red, cx + 2, cy, 10, 7);   // wing cases
    g.setcolor(black);
    g.line(cx + 2, cy - 7, cx + 2, cy + 7);
    for (const auto& [dx, dy] : {std::pair{-3, -3}, {6, -3}, {-2, 3}, {7, 3}}) disc(g, black, cx + dx, cy + dy, 2, 1);
}

// A garden on a sunny day: the sun, a flower bed, a ladybird on a leaf, and the soil.
void draw_garden(pc::graphics& g) {
    fill(g, light_blue, 0, 0, 320, 120);  // sky
    disc(g, yellow, 275, 35, 22, 16);     // sun
    g.setcolor(yellow);
    for (int i = 0; i < 12; ++i) {
        const double a = i * 3.14159265 / 6;
        g.line(275 + static_cast<int>(28 * std::cos(a)), 35 + static_cast<int>(20 * std::sin(a)),
               275 + static_cast<int>(36 * std::cos(a)), 35 + static_cast<int>(26 * std::sin(a)));
    }
    disc(g, white, 120, 30, 26, 9);  // a cloud
    disc(g, white, 142, 24, 18, 8);
    fill(g, light_green, 0, 110, 320, 170);  // lawn
    fill(g, brown, 0, 170, 320, 200);        // soil
    for (int x = 6; x < 320; x += 23) disc(g, dark_grey, x, 182 + (x / 23 % 3) * 5, 3, 2);  // stones
    for (int i = 0; i < 7; ++i) flower(g, 30 + i * 22, 120 - (i % 2) * 10, i % 3 == 0 ? red : i % 3 == 1 ? yellow : light_magenta, i % 3 == 1 ? brown : yellow);
    disc(g, green, 240, 140, 40, 14);  // a big leaf
    g.setcolor(light_green);
    g.line(202, 140, 278, 140);
    ladybird(g, 245, 137);
    label(g, blue, 8, 28, "IN THE GARDEN");
}

// The parts of a flower, each named at the side with a line to it.
void draw_flower_parts(pc::graphics& g) {
    fill(g, white, 0, 0, 320, 200);
    fill(g, green, 158, 112, 162, 200);  // stem
    disc(g, green, 128, 162, 22, 7);     // leaf
    disc(g, green, 146, 108, 14, 5);     // sepals
    disc(g, green, 174, 108, 14, 5);
    for (const auto& [x, y] : {std::pair{112, 50}, {208, 50}, {108, 88}, {212, 88}}) disc(g, yellow, x, y, 30, 14);  // petals
    g.setcolor(dark_grey);
    for (int dx : {-22, -12, 12, 22}) g.line(160 + dx / 2, 100, 160 + dx, 58);  // stamens
    for (int dx : {-22, -12, 12, 22}) disc(g, brown, 160 + dx, 56, 4, 3);        // pollen sacs
    fill(g, light_green, 156, 52, 164, 100);  // pistil
    disc(g, light_green, 160, 50, 6, 4);
    disc(g, green, 160, 102, 9, 5);  // ovary
    label(g, black, 100, 4, "A FLOWER'S PARTS");
    const auto named = [&](const char* name, int x, int y, int to_x, int to_y) {
        label(g, black, x, y, name);
        g.setcolor(dark_grey);
        g.line(x < to_x ? x + 8 * static_cast<int>(std::string(name).size()) + 2 : x - 2, y + 4, to_x, to_y);
    };
    named("PETAL", 10, 30, 84, 46);
    named("STAMEN", 236, 14, 184, 54);
    named("PISTIL", 236, 122, 165, 80);
    named("SEPAL", 236, 140, 186, 108);
    named("LEAF", 10, 170, 108, 164);
    named("STEM", 236, 180, 163, 180);
}

// The three parts of an insect's body, its six legs and its feelers.
void draw_insect(pc::graphics& g) {
    fill(g, light_cyan, 0, 0, 320, 200);
    g.setcolor(black);
    for (int i = 0; i < 3; ++i) {  // legs, all on the thorax
        const int x = 150 + i * 12;
        g.line(x, 110, x - 20 + i * 20, 160);
        g.line(x, 90, x - 20 + i * 20, 40);
    }
    g.line(95, 95, 70, 60);  // feelers
    g.line(95, 105, 70, 140);
    disc(g, dark_grey, 100, 100, 14, 11);  // head
    disc(g, red, 162, 100, 24, 16);        // thorax
    disc(g, light_red, 235, 100, 48, 24);  // abdomen
    label(g, black, 90, 4, "AN INSECT'S BODY");
    label(g, black, 80, 124, "HEAD");
    label(g, black, 140, 170, "THORAX");
    label(g, black, 210, 140, "ABDOMEN");
    label(g, black, 30, 54, "FEELER");
    label(g, black, 210, 40, "LEG");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_garden FOLDER\n");
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        fs::create_directories(dir);
        const auto fonts = pc::machine_fonts::load(pc::font_files{});
        tools::painter p(fonts);
        const std::string palette = pictutor::encode_palette(pictutor::ega_default_palette);
        for (const auto& [stem, draw] : {std::pair{"TOP", &draw_garden}, {"PARTS", &draw_flower_parts}, {"INSECT", &draw_insect}}) {
            write_file(dir / (std::string(stem) + ".pic"), p.picture(draw));
            write_file(dir / (std::string(stem) + ".pal"), palette);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "draw_garden: %s\n", e.what());
        return 1;
    }
}
