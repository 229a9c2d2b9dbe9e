// The answer row's hit-test: the inside of each box, edges and margins belong to no box.
#include <gtest/gtest.h>

#include "screen/events.h"

namespace {

struct column_case {
    int x;
    int box;
};

TEST(Getanswers, MapsColumnsToAnswerRowBoxes) {
    const column_case cases[] = {
        {-5, 0},  {0, 0},    {200, 0},  {201, 1},  {320, 1},  {321, 1},  {359, 1},  {360, 0},
        {361, 2}, {399, 2},  {400, 0},  {401, 3},  {439, 3},  {440, 0},  {441, 4},  {479, 4},
        {480, 0}, {481, 5},  {519, 5},  {520, 0},  {521, 6},  {559, 6},  {560, 0},  {561, 7},
        {599, 7}, {600, 0},  {601, 8},  {634, 8},  {635, 0},  {639, 0},  {640, 0},  {65535, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("x = " + std::to_string(c.x));
        EXPECT_EQ(pictutor::getanswers(c.x), c.box);
    }
}

}  // namespace
