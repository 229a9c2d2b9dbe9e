/*
 * Lists the image sets reachable from TOP, breadth first, by following boxes whose subbox is 1.
 * The growing list is also the work queue, and a map from file identity to list index keeps loops
 * and shared sets from being visited twice. A set whose file is not found or cannot be read stays
 * listed with no boxes.
 */
#include "kit/lesson_walk.h"

#include <algorithm>
#include <map>

#include "kit/lesson_text.h"
#include "pc/content_files.h"
#include "pc/dos_names.h"

namespace kit {

namespace {

// Two stems are one image set when they reach the same file, or spell the same DOS name.
std::string identity(const pc::content_files& files, const std::string& stem) {
    if (const auto found = files.find(stem + ".dat")) return *found;
    return pc::dos_upper(pc::dos_short_name(stem).value_or(stem));
}

}  // namespace

lesson_walk walk_lesson(const std::filesystem::path& folder) {
    const pc::content_files files(folder);
    lesson_walk walk;
    std::map<std::string, int> seen;
    walk.image_sets.push_back({"TOP", 0, -1, {}, {}});
    seen[identity(files, "TOP")] = 0;
    for (std::size_t i = 0; i < walk.image_sets.size(); ++i) {
        image_set_node& node = walk.image_sets[i];
        node.dat = files.find(node.stem + ".dat");
        if (!node.dat) continue;
        std::string bytes;
        if (!read_whole_file(folder / *node.dat, bytes)) continue;
        auto records = pictutor::decode_boxes(bytes);
        if (records.size() > pictutor::boxlist_records) records.resize(pictutor::boxlist_records);
        if (!records.empty()) records.erase(records.begin());  // record 0 is never offered
        // Copied, because the loop below still reads the records after the list may have moved its
        // nodes.
        node.boxes = records;
        const int depth = node.depth;  // `node` may move as the list grows
        for (const auto& box : records) {
            if (box.subbox != 1) continue;
            const std::string child = pictutor::box_stem(box.boxname);
            const std::string key = identity(files, child);
            // Sets are marked when queued, not when read, so a second box naming one only adds a
            // link. If TOP leads to A and A back to TOP, that link is (1, 0).
            if (const auto it = seen.find(key); it != seen.end()) {
                walk.back_links.emplace_back(static_cast<int>(i), it->second);
                continue;
            }
            seen[key] = static_cast<int>(walk.image_sets.size());
            walk.image_sets.push_back({child, depth + 1, static_cast<int>(i), {}, {}});
        }
    }
    return walk;
}

}  // namespace kit
