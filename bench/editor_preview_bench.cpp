// The editor's previews: one run of the program for each screen the page shows at a change, on
// the sample lesson the build wrote. The folder's listing is made once, as in the page.
#include <benchmark/benchmark.h>

#include "editor/engine/lesson_json.h"
#include "editor/engine/screen_preview.h"

namespace {

editor::screen_previewer& sample() {
    static editor::screen_previewer previewer(PICTUTOR_SAMPLE_LESSON);
    return previewer;
}

void BM_PreviewImageSet(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sample().image_set("FLOWER"));
}
BENCHMARK(BM_PreviewImageSet)->Unit(benchmark::kMillisecond);

void BM_PreviewTitle(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sample().title());
}
BENCHMARK(BM_PreviewTitle)->Unit(benchmark::kMillisecond);

// The question's screens at its three stages; the last question of the file clicks through the
// ones before it.
void BM_PreviewQuestion(benchmark::State& state) {
    const auto stage = static_cast<editor::question_stage>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(sample().question("SUN.que", 0, stage));
}
BENCHMARK(BM_PreviewQuestion)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_PreviewLastQuestion(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sample().question("SUN.que", 1, editor::question_stage::explanation));
}
BENCHMARK(BM_PreviewLastQuestion)->Unit(benchmark::kMillisecond);

void BM_PreviewHelp(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sample().help("TOP", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_PreviewHelp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A change: the folder listed and walked again, and the walk as JSON.
void BM_WalkJsonAfterChange(benchmark::State& state) {
    for (auto _ : state) {
        sample().files_changed();
        benchmark::DoNotOptimize(editor::walk_json(sample().walk()));
    }
}
BENCHMARK(BM_WalkJsonAfterChange)->Unit(benchmark::kMillisecond);

}  // namespace
