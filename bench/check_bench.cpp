// `check` of a large lesson in the kit's own process: 100 image sets in a tree from TOP, each
// with sub-image and question boxes, about 700 files in one folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "kit/diagnostics.h"
#include "kit/lesson_check.h"

namespace {

namespace fs = std::filesystem;

constexpr int image_sets = 100;
constexpr int sub_boxes = 6;       // children of each image set, while there are image sets left
constexpr int question_boxes = 3;  // of each image set, each with its own .que

// Binary mode keeps the "\r\n" pairs and the encoded pictures byte for byte. The stream is a
// temporary, so the file is flushed and closed by the end of the statement.
void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// The last line gets its "\r\n" too, so results can be joined without running two lines together.
std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

std::string stem_of(int set) { return set == 0 ? "TOP" : "SET" + std::to_string(set); }

// Set n's children are sets 6n + 1 to 6n + 6: a tree four levels deep.
struct large_lesson {
    // The process id in the name keeps two benchmark runs at the same time from writing into, or
    // removing, each other's folder.
    fs::path folder = fs::temp_directory_path() / ("pictutor-bench-check-" + std::to_string(::getpid()));

    large_lesson() {
        fs::create_directories(folder);
        write(folder / "intro.txt", crlf({"A large lesson", "One hundred image sets", "Click a box"}));
        pictutor::bitmap picture{pictutor::picture_width, pictutor::picture_height, {}};
        // Cycles through the 16 colour indices, so the picture is no single flat colour.
        for (int i = 0; i < picture.width * picture.height; ++i) picture.indices.push_back(static_cast<std::uint8_t>(i % 16));
        const std::string pic = pictutor::encode_bitmap(picture);
        const std::string pal = pictutor::encode_palette(pictutor::ega_default_palette);
        std::vector<std::string> help;
        for (int i = 0; i < 60; ++i) help.push_back("Help line " + std::to_string(i) + " of this image set");
        std::vector<std::string> questions;
        for (int q = 1; q <= 5; ++q)
            questions.insert(questions.end(), {"\\Q" + std::to_string(q), "Question " + std::to_string(q) + " of this box?",
                                               "1 one  2 two  3 three  4 four  5 five", "\\E", "Because it is so."});
        const std::string que = crlf(questions);
        for (int set = 0; set < image_sets; ++set) {
            const std::string stem = stem_of(set);
            std::string dat = pictutor::encode_boxdata(pictutor::make_boxdata(stem, 0, 0, 320, 200, 0));
            // The second condition ends the tree at the last set. Set 16 would open sets 97 to 102
            // but gets only 97, 98 and 99, and set 17 gets none. Each set but TOP thus has exactly
            // one parent, (n - 1) / 6, and no box names a set that is not written. The boxes are
            // 40 wide at a step of 50, the sixth spanning x 260 to 300, and end above the question
            // boxes at y 120.
            for (int b = 0; b < sub_boxes && sub_boxes * set + b + 1 < image_sets; ++b)
                dat += pictutor::encode_boxdata(pictutor::make_boxdata(stem_of(sub_boxes * set + b + 1), 10 + 50 * b, 30, 50 + 50 * b, 100, 1));
            for (int b = 0; b < question_boxes; ++b) {
                // Set and box number together make the name unique in the shared folder, as in
                // Q12_2 for the third box of set 12.
                const std::string box = "Q" + std::to_string(set) + "_" + std::to_string(b);
                dat += pictutor::encode_boxdata(pictutor::make_boxdata(box, 10 + 100 * b, 120, 100 + 100 * b, 190, 0));
                write(folder / (box + ".que"), que);
            }
            write(folder / (stem + ".pal"), pal);
            write(folder / (stem + ".dat"), dat);
            write(folder / (stem + ".pic"), pic);
            write(folder / (stem + ".hlp"), crlf(help));
        }
    }
    ~large_lesson() {
        // With an error_code, remove_all reports a failure there instead of throwing, and an
        // exception leaving a destructor would end the process.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_CheckLesson100ImageSets(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count. The files are written once, outside the timed loop, and removed at process
    // exit.
    static const large_lesson lesson;
    for (auto _ : state) {
        // A new stream and report each time start the counts at zero and keep text from piling up
        // across iterations.
        std::ostringstream out;
        kit::diagnostics report(out);
        kit::check_lesson(lesson.folder, report);
        // A finding means the generator and the checker disagree, so the time would be for another
        // case than the one named. The checker's own text goes into the message.
        if (report.errors() + report.warnings() != 0) {
            state.SkipWithError(("the generated lesson is not clean: " + out.str()).c_str());
            break;
        }
        benchmark::DoNotOptimize(report.warnings());
    }
}
BENCHMARK(BM_CheckLesson100ImageSets)->Unit(benchmark::kMillisecond);

}  // namespace
