// Where a click lands on the boxes of an image set: strictly inside a box's edges, where the
// navigation loop lets the cursor go, and with the earlier record taking a shared point.
#pragma once

#include <cstddef>
#include <vector>

#include "content/lesson_format/boxes.h"

namespace pictutor {

struct screen_area {
    int left, top, right, bottom;  // both edges included
    bool empty() const { return left > right || top > bottom; }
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

}  // namespace pictutor
