// The authoring kit's speed on whole lessons.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/lesson_format.h"
#include "kit/lesson_render.h"

namespace {

namespace fs = std::filesystem;

// Every screen of the sample lesson the build wrote, with the map and the page.
void BM_RenderSampleLesson(benchmark::State& state) {
    const fs::path out = fs::temp_directory_path() / ("pictutor-bench-render-" + std::to_string(::getpid()));
    for (auto _ : state) benchmark::DoNotOptimize(kit::render_lesson(PICTUTOR_SAMPLE_LESSON, out, true));
    fs::remove_all(out);
}
BENCHMARK(BM_RenderSampleLesson)->Unit(benchmark::kMillisecond);

// A generated lesson of `count` image sets, each with nine sub-image boxes while there are image
// sets left (set n opens sets 9n + 1 to 9n + 9), four files each in one folder.
struct generated_lesson {
    fs::path folder;

    explicit generated_lesson(int count)
        : folder(fs::temp_directory_path() /
                 ("pictutor-bench-render-" + std::to_string(count) + "-" + std::to_string(::getpid()))) {
        fs::create_directories(folder);
        const auto write = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(folder / name, std::ios::binary) << bytes;
        };
        const auto stem_of = [](int set) { return set == 0 ? std::string("TOP") : "S" + std::to_string(set); };
        pictutor::bitmap picture{pictutor::picture_width, pictutor::picture_height, {}};
        for (int i = 0; i < picture.width * picture.height; ++i)
            picture.indices.push_back(static_cast<std::uint8_t>((i / 7) % 16));
        const std::string pic = pictutor::encode_bitmap(picture);
        const std::string pal = pictutor::encode_palette(pictutor::ega_default_palette);
        write("intro.txt", "A generated lesson\r\n");
        for (int set = 0; set < count; ++set) {
            const std::string stem = stem_of(set);
            std::string dat = pictutor::encode_boxdata(pictutor::make_boxdata(stem, 0, 0, 320, 200, 0));
            for (int b = 0; b < 9 && 9 * set + b + 1 < count; ++b) {
                const int x = 5 + 100 * (b % 3), y = 5 + 60 * (b / 3);
                dat += pictutor::encode_boxdata(pictutor::make_boxdata(stem_of(9 * set + b + 1), x, y, x + 90, y + 50, 1));
            }
            write(stem + ".dat", dat);
            write(stem + ".pal", pal);
            write(stem + ".pic", pic);
            write(stem + ".hlp", "Help\r\n");
        }
    }
    ~generated_lesson() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// Every screen of lessons of growing size: the time per image set stays the same when the
// rendering grows linearly with the lesson.
void BM_RenderGeneratedLesson(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const generated_lesson lesson(count);
    const fs::path out = lesson.folder.string() + "-out";
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (kit::render_lesson(lesson.folder, out, true) != 0) {
            state.SkipWithError("the generated lesson did not render");
            break;
        }
    }
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    state.counters["ms_per_image_set"] = spent.count() / static_cast<double>(count * state.iterations());
    std::error_code ec;
    fs::remove_all(out, ec);
}
BENCHMARK(BM_RenderGeneratedLesson)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
