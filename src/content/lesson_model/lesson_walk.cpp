/*
 * Walks a lesson depth first from TOP, keeping its own stack of frames instead of recursing.
 * open_set finds an image set's files, decodes its records and computes their reach; the loop then
 * follows one clickable record at a time to a question file, a set met before or a new set.
 * by_dat, keyed by the .dat's name in the folder, keeps cycles from running forever.
 */
#include "content/lesson_model/lesson_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "pc/folder_files.h"

namespace pictutor {

namespace {

// The records the program reads of a .dat: at most boxlist_records whole ones, so no more is read.
std::optional<std::string> read_records(const pc::folder_files& folder, const std::string& name, std::string& why) {
    pc::unique_fd fd = folder.open(name, O_RDONLY, why);
    if (!fd) return std::nullopt;
    std::string bytes(boxlist_records * boxdata_bytes, '\0');
    std::size_t got = 0;
    // A read may return less than asked for, so this repeats until the buffer is full or the file
    // ends; the resize below then drops the unread tail, which would otherwise decode as zeroed
    // records.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = pc::error_text(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::vector<boxdata> walked_image_set::boxes() const {
    // Record 0 is not offered, and with no records at all begin() + 1 would be past the end.
    if (records.size() <= 1) return {};
    return std::vector<boxdata>(records.begin() + 1, records.end());
}

bool box_opens_files(const boxdata& box) {
    const std::string stem = box_stem(box.boxname);
    return !stem.empty() && pc::content_files::is_plain_name(stem + box_extension(box));
}

const char* box_extension(const boxdata& box) { return box.subbox == 1 ? ".pal" : ".que"; }

lesson_walk walk_lesson(const pc::content_files& files, const pc::content_files::listing& listed) {
    lesson_walk walk;
    // A set drops names met more than once and hands them over in byte order at the end.
    std::set<std::string> reached;
    const auto find = [&](const std::string& name) {
        auto found = files.find(name, listed);
        if (found) reached.insert(*found);
        return found;
    };
    find("intro.txt");

    struct opened {
        int set;
        bool on_the_way_down;
    };
    std::map<std::string, opened> by_dat;  // image sets by their .dat's name in the folder

    const auto open_set = [&](const std::string& stem, int depth, int parent) {
        walked_image_set set;
        set.stem = stem;
        set.depth = depth;
        set.parent = parent;
        set.pal = find(stem + ".pal");
        set.dat = find(stem + ".dat");
        set.pic = find(stem + ".pic");
        set.hlp = find(stem + ".hlp");
        if (set.dat) {
            // When reading fails, records and reach stay empty and dat_error says why; the set
            // still goes on the path, but the loop takes it off at once.
            if (const auto bytes = read_records(files.files(), *set.dat, set.dat_error)) {
                set.records = decode_boxes(*bytes);
                set.reach = reach_of_boxes(set.records);
            }
        }
        // Sets are referred to by index throughout, because growing the vector can move them.
        const int index = static_cast<int>(walk.image_sets.size());
        if (set.dat) by_dat[*set.dat] = {index, true};
        walk.image_sets.push_back(std::move(set));
        return index;
    };

    // The sets on the way down from TOP, each with the next record to follow.
    struct frame {
        int set;
        std::size_t next_record;
    };
    std::vector<frame> path{{open_set("TOP", 0, -1), 1}};
    while (!path.empty()) {
        frame& top = path.back();
        const int index = top.set;
        // Advanced before anything is pushed: a push can invalidate `top`, and on return from a
        // child the frame must resume at the following record.
        const std::size_t record = top.next_record++;
        if (record >= walk.image_sets[static_cast<std::size_t>(index)].reach.size()) {
            // Once all its records are followed a set is no longer above the current one, so later
            // boxes leading to it count as walked, not back_up.
            if (const auto& dat = walk.image_sets[static_cast<std::size_t>(index)].dat) by_dat[*dat].on_the_way_down = false;
            path.pop_back();
            continue;
        }
        const walked_image_set& set = walk.image_sets[static_cast<std::size_t>(index)];
        const boxdata box = set.records[record];
        if (set.reach[record].reach != box_reach::clickable || !box_opens_files(box)) continue;
        const std::string child = box_stem(box.boxname);
        walk_exit exit;
        exit.record = record;
        if (box.subbox != 1) {
            exit.que = find(child + ".que");
            walk.image_sets[static_cast<std::size_t>(index)].exits.push_back(std::move(exit));
            continue;
        }
        // Say TOP opens A and then B, A opens B, and B opens TOP. B is first opened under A, its
        // box to TOP is back_up, and TOP's own later box to B is walked.
        if (const auto dat = files.find(child + ".dat", listed)) {
            if (const auto it = by_dat.find(*dat); it != by_dat.end()) {
                exit.leads_to = it->second.on_the_way_down ? walk_exit::kind::back_up : walk_exit::kind::walked;
                exit.target = it->second.set;
                walk.image_sets[static_cast<std::size_t>(index)].exits.push_back(std::move(exit));
                continue;
            }
        }
        exit.leads_to = walk_exit::kind::image_set;
        exit.target = open_set(child, set.depth + 1, index);  // `set` may move from here on
        // Without its .dat an image set leads nowhere.
        if (walk.image_sets.back().dat) path.push_back({exit.target, 1});
        walk.image_sets[static_cast<std::size_t>(index)].exits.push_back(std::move(exit));
    }
    walk.files.assign(reached.begin(), reached.end());
    return walk;
}

lesson_walk walk_lesson(const std::filesystem::path& folder) {
    const pc::content_files files(folder);
    return walk_lesson(files, files.list());
}

}  // namespace pictutor
