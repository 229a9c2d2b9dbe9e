// The lesson as the program walks it: from TOP down through the sub-image boxes, each image set
// once, with the boxes it offers and the question boxes behind them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/lesson_format/boxes.h"

namespace kit {

struct image_set_node {
    std::string stem;                   // as the box (or "TOP") names it, code page 850
    int depth = 0;                      // 0 for TOP
    int parent = -1;                    // index of the image set whose box opens this one
    std::optional<std::string> dat;     // the .dat file the program opens, if any
    std::vector<pictutor::boxdata> boxes;  // the boxes offered: records 1 to 9
};

struct lesson_walk {
    std::vector<image_set_node> image_sets;  // TOP first, then level by level
    // Sub-image boxes that lead back to an image set already shown above: from, to.
    std::vector<std::pair<int, int>> back_links;
};

lesson_walk walk_lesson(const std::filesystem::path& folder);

}  // namespace kit
