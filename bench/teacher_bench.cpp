// The teacher's lesson page for a class of 10,000 records on SQLite: the class table's query,
// the questions' statistics, and the whole page made from them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "server/store/result_store.h"
#include "server/store/sql_connection.h"
#include "server/teacher/teacher_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace server;

constexpr int class_size = 10000;
// Both the question count per record and the divisor for its percentage; with class_size it gives
// 100,000 answer rows.
constexpr int answers_each = 10;

// Made once: the records written in one transaction, as no server would, to keep the setup short.
struct big_class {
    big_class() {
        char name[] = "/tmp/pictutor-teacher-bench-XXXXXX";
        // mkdtemp fills in the X's in place, so the name has to be a writable array, and it
        // returns null on failure.
        if (!::mkdtemp(name)) std::abort();
        dir = name;
        store = open_sqlite_store(dir);
        store->publish_lesson({"pc", "The Personal Computer", "sha256:" + std::string(64, 'a'), utc_now(), 0}, {});
        // A second connection to the store's own database file, used for the bulk rows. The store
        // is opened first because the inserts below expect the tables to exist.
        auto db = connect_sqlite((dir / "pictutor.sqlite3").string());
        db->begin_write();
        for (int i = 0; i < class_size; ++i) {
            char id[40];
            // The counter as 32 zero-padded hex digits, so ids are unique and of fixed length: 255
            // becomes thirty zeros and "ff".
            std::snprintf(id, sizeof id, "%032x", i);
            // Scores cycle through 0 to 10 so the table has varied rows: student 13 gets 3
            // correct, which is 30 percent.
            const std::int64_t correct = i % (answers_each + 1);
            const double percent = 100.0 * static_cast<double>(correct) / answers_each;
            db->execute(
                "INSERT INTO records (id, lesson, lesson_title, lesson_identity, first_name, last_name, started, "
                "ended, end_state, status, has_summary, answered, correct, percent, line, class_list_written, "
                "received_at, record_json) VALUES ($1, 'pc', 'The Personal Computer', 'sha256:a', $2, 'Lee', "
                "'2026-12-25T09:00:00.000Z', '2026-12-25T09:10:00.000Z', 'finished', 0, 1, $3, $4, $5, $6, 1, "
                "'2026-12-25T09:10:01.000Z', '{}')",
                {std::string(id), "Student" + std::to_string(i), std::int64_t{answers_each}, correct, percent,
                 "Student" + std::to_string(i) + " Lee  10.00, 1.00, 10.00 \n"});
            // Choices rotate through 1 to 4 with student and question: student 0 picks 2, the
            // right answer, on the second question (a = 1). As 10,000 divides by 4, exactly 2,500
            // students pick each choice on every question.
            for (int a = 0; a < answers_each; ++a)
                db->execute(
                    "INSERT INTO answers (record_id, answer_number, image_set, question_file, question, chosen, "
                    "right_answer, correct, answered_at) VALUES ($1, $2, 'TOP', 'KEYBOARD.que', $3, $4, 2, $5, "
                    "'2026-12-25T09:01:00.000Z')",
                    {std::string(id), std::int64_t{a + 1}, std::int64_t{a + 1}, std::int64_t{(i + a) % 4 + 1},
                     std::int64_t{(i + a) % 4 + 1 == 2}});
        }
        // Until this commit the store's own connection cannot see the rows.
        db->commit();
    }
    // The store is released before the folder goes, since members are otherwise destroyed only
    // after this body. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~big_class() {
        store.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::unique_ptr<result_store> store;
};

// Built on the first call and shared by the benchmarks, which call it before their timed loops so
// that filling the database is not measured.
big_class& the_class() {
    static big_class c;
    return c;
}

void BM_TeacherClassTable10000(benchmark::State& state) {
    result_store& store = *the_class().store;
    for (auto _ : state) benchmark::DoNotOptimize(store.results("pc"));
}
BENCHMARK(BM_TeacherClassTable10000)->Unit(benchmark::kMillisecond);

void BM_TeacherQuestionStatistics10000(benchmark::State& state) {
    result_store& store = *the_class().store;
    for (auto _ : state) benchmark::DoNotOptimize(store.question_statistics("pc"));
}
BENCHMARK(BM_TeacherQuestionStatistics10000)->Unit(benchmark::kMillisecond);

// What GET /teacher/lessons/pc/ does after the session: both queries and the page.
void BM_TeacherLessonPage10000(benchmark::State& state) {
    result_store& store = *the_class().store;
    // Looked up once, outside the timing; both queries run again in each iteration.
    const auto lesson = store.find_lesson("pc");
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string page =
            teacher::lesson_page({"pc", "ms.lee", std::string(64, 'c')}, *lesson, store.results("pc"),
                                 store.question_statistics("pc"));
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TeacherLessonPage10000)->Unit(benchmark::kMillisecond);

}  // namespace
