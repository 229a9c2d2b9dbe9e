// `check` and `render` over lessons far deeper than any a teacher makes: the walk they share
// runs on no call stack.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kit_run.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::scratch;
using testing_support::box_record;

// A chain TOP -> S1 -> S2 -> ... of `sets` image sets; their palettes, pictures and help are
// links to one file each, so the folder stays small.
void write_chain(const scratch& dir, int sets) {
    dir.write("intro.txt", "Deep\r\n");
    dir.boxes("TOP", {});
    const auto stem = [](int i) { return i == 0 ? std::string("TOP") : "S" + std::to_string(i); };
    for (int i = 0; i < sets; ++i) {
        std::string bytes = box_record({"record0", 0, 0, 639, 349, 0});
        if (i + 1 < sets) bytes += box_record({stem(i + 1), 60, 30, 150, 100, 1});
        dir.write(stem(i) + ".dat", bytes);
        if (i == 0) continue;
        for (const char* ext : {".pal", ".pic", ".hlp"})
            fs::create_hard_link(dir.path() / ("TOP" + std::string(ext)), dir.path() / (stem(i) + ext));
    }
}

TEST(KitCheckWalk, AChainOfTwentyThousandImageSetsIsChecked) {
    scratch dir("check-chain");
    write_chain(dir, 20000);
    const auto result = dir.kit({"check"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "S14.dat: warning: box 1 'S15' opens an image set 15 levels below TOP: the program remembers 14 to go back "
              "through, so going back from there passes over one\n");
}

}  // namespace
