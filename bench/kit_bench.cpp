// The authoring kit's speed on whole lessons.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace
