// The text line reader on a huge line (a damaged or hostile .hlp, .que or intro.txt): the kept
// part is read byte by byte, the rest passed over in bulk, against plain reads of the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "content/line_reader.h"
#include "control/state.h"
#include "pc/machine.h"
#include "screen/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t line_bytes = std::size_t{256} << 20;

// A folder with one file of a single 256 MiB line of NULs, written once.
struct huge_line_lesson {
    fs::path folder = fs::temp_directory_path() / ("pictutor-bench-line-" + std::to_string(::getpid()));
    huge_line_lesson() {
        fs::create_directories(folder);
        std::ofstream out(folder / "huge.hlp", std::ios::binary);
        const std::vector<char> chunk(1 << 20, '\0');
        for (std::size_t done = 0; done < line_bytes; done += chunk.size())
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        out << "\r\nend\r\n";
    }
    ~huge_line_lesson() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

huge_line_lesson& lesson() {
    static huge_line_lesson l;
    return l;
}

void BM_GetlnHugeLine(benchmark::State& state) {
    pc::machine_config config;
    config.lesson_folder = lesson().folder;
    auto m = std::make_unique<pc::machine>(config);
    pictutor::bind_machine(m.get());
    m->cpu.program_started();
    for (auto _ : state) {
        pictutor::stream* fp = pictutor::fopen("huge.hlp", "rb");
        unsigned char line[50];
        unsigned char eol[3];
        benchmark::DoNotOptimize(pictutor::getln(line, sizeof line, eol, fp));
        pictutor::fclose(fp);
    }
    m->cpu.program_stopped();
    pictutor::bind_machine(nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line_bytes));
}
BENCHMARK(BM_GetlnHugeLine)->Unit(benchmark::kMillisecond);

// The disk speed to compare with: the same bytes read in 64 KiB pieces (fread of a whole
// piece goes straight to read(2)).
void BM_ReadSameFile(benchmark::State& state) {
    std::vector<char> buffer(64 * 1024);
    const std::string path = (lesson().folder / "huge.hlp").string();
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::size_t total = 0;
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line_bytes));
}
BENCHMARK(BM_ReadSameFile)->Unit(benchmark::kMillisecond);

}  // namespace
