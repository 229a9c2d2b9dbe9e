/*
 * Works out which boxes of an image set a click can reach. reach_of_boxes shrinks each box to the
 * points strictly inside its edges, clips that to the cursor's range and compares the result with
 * earlier clickable records; click_point then searches one record's area for a point no earlier
 * record holds.
 */
#include "content/lesson_model/box_reach.h"

#include <algorithm>

#include "content/lesson_model/screen_layout.h"

namespace pictutor {

screen_area intersection(const screen_area& a, const screen_area& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

std::vector<box_reachability> reach_of_boxes(const std::vector<boxdata>& records) {
    const std::size_t offered = std::min(records.size(), boxlist_records);
    const screen_area cursor{layout::navigation_columns.low, layout::navigation_rows.low,
                             layout::navigation_columns.high, layout::navigation_rows.high};
    std::vector<box_reachability> out(offered);
    for (std::size_t i = 1; i < offered; ++i) {
        const boxdata& b = records[i];
        box_reachability& r = out[i];
        // Both edges of a screen_area count, so x1b 10 and x2b 12 leave the single column 11,
        // while x2b 11 gives 11 to 10, which is empty and keeps the default no_inside.
        const screen_area inside{b.x1b + 1, b.y1b + 1, b.x2b - 1, b.y2b - 1};
        if (inside.empty()) continue;
        r.hit = intersection(inside, cursor);
        if (r.hit.empty()) {
            r.reach = box_reach::outside_cursor;
            continue;
        }
        r.reach = box_reach::clickable;
        for (std::size_t j = 1; j < i; ++j) {
            if (out[j].reach != box_reach::clickable) continue;
            const screen_area both = intersection(r.hit, out[j].hit);
            if (both.empty()) continue;
            // Only one box covering the whole area makes a record hidden; two that cover it
            // between them leave it clickable, and click_point then finds nothing.
            if (both == r.hit) {
                r.reach = box_reach::hidden;
                r.hidden_by = j;
                break;
            }
            r.overlapping.push_back(j);
        }
    }
    return out;
}

std::optional<std::pair<int, int>> point_in(const screen_area& area, const std::function<bool(int, int)>& fits) {
    if (area.empty()) return std::nullopt;
    const int mx = (area.left + area.right) / 2, my = (area.top + area.bottom) / 2;
    if (fits(mx, my)) return std::make_pair(mx, my);
    for (int y = area.top; y <= area.bottom; ++y)
        for (int x = area.left; x <= area.right; ++x)
            if (fits(x, y)) return std::make_pair(x, y);
    return std::nullopt;
}

std::optional<std::pair<int, int>> click_point(const std::vector<box_reachability>& reach, std::size_t record) {
    if (record >= reach.size()) return std::nullopt;
    return point_in(reach[record].hit, [&](int x, int y) {
        // No need to look at reach here: an empty area contains no point, and a hidden one lies
        // within an earlier clickable area.
        for (std::size_t r = 1; r < record; ++r)
            if (reach[r].hit.contains(x, y)) return false;
        return true;
    });
}

}  // namespace pictutor
