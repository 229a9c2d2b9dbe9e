// Where a click lands on the boxes of an image set: strictly inside a box's edges, where the
// navigation loop lets the cursor go, and with the earlier record taking a shared point.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "content/lesson_format/boxes.h"

namespace pictutor {

struct screen_area {
    int left, top, right, bottom;  // both edges included
    bool empty() const { return left > right || top > bottom; }
    bool contains(int x, int y) const { return left <= x && x <= right && top <= y && y <= bottom; }
    bool operator==(const screen_area&) const = default;
};

screen_area intersection(const screen_area& a, const screen_area& b);

enum class box_reach {
    clickable,
    no_inside,       // no point strictly inside its edges
    outside_cursor,  // nothing of its inside where the cursor goes
    hidden,          // wholly inside an earlier clickable box's area
};

struct box_reachability {
    box_reach reach = box_reach::no_inside;
    screen_area hit{0, 0, -1, -1};        // where a click hits it (before earlier boxes take theirs)
    std::size_t hidden_by = 0;            // the record that takes every click, when hidden
    std::vector<std::size_t> overlapping; // earlier clickable records sharing some of its area
};

// One entry for each record the program offers (records 1 to boxlist_records - 1; entry 0,
// record 0, is never clicked), in record order.
std::vector<box_reachability> reach_of_boxes(const std::vector<boxdata>& records);

// A point of `area` that `fits`: its middle when that fits, else the first in reading order.
std::optional<std::pair<int, int>> point_in(const screen_area& area, const std::function<bool(int, int)>& fits);

// Where a student clicks to reach record `record` (an index of `reach`): inside its hit area
// and in no earlier record's. None when every point of it goes to an earlier box.
std::optional<std::pair<int, int>> click_point(const std::vector<box_reachability>& reach, std::size_t record);

}  // namespace pictutor
