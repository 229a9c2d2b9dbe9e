// The answer record's own costs: naming the lesson when a run starts (its identity, a SHA-256
// over every file a student can reach), and the record as JSON when the run ends.
#include <benchmark/benchmark.h>

#include <string>

#include "content/lesson_model/lesson_identity.h"
#include "host/common/run_record.h"

namespace {

void BM_LessonIdentitySampleLesson(benchmark::State& state) {
    const pc::content_files files(PICTUTOR_SAMPLE_LESSON);
    for (auto _ : state) benchmark::DoNotOptimize(pictutor::lesson_identity(files, files.list()));
}
BENCHMARK(BM_LessonIdentitySampleLesson)->Unit(benchmark::kMillisecond);

// A long run: 500 answers and 50 subscores (the report's table full).
void BM_RecordJson500Answers(benchmark::State& state) {
    host::run_record r;
    r.id = std::string(32, 'a');
    r.lesson_title = "In the Garden";
    r.lesson_identity = "sha256:" + std::string(64, '0');
    r.first_name = "Ann";
    r.last_name = "Lee";
    for (int i = 0; i < 500; ++i) r.answers.push_back({"FLOWER", "APHIDS.que", i % 5 + 1, i % 5 + 1, 3, i % 5 == 2, {}});
    for (int i = 0; i < 50; ++i) r.subscores.push_back({"FLOWER", 66.666664f});
    r.summary = host::run_record::summary_line{500, 100, 20.0, "Ann Lee  500.00, 100.00, 20.00 \n", true};
    r.end = host::run_record::ending::finished;
    r.status = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = host::record_json(r);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RecordJson500Answers)->Unit(benchmark::kMicrosecond);

}  // namespace
