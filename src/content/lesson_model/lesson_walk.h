// A lesson as a student can go through it: from TOP, through the boxes a click reaches, each
// image set opened once, with every file the program would open found as it finds it (inside
// the folder, by DOS's name rule). The one walk the kit's check, render and web share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/lesson_format/boxes.h"
#include "content/lesson_model/box_reach.h"
#include "pc/content_files.h"

namespace pictutor {

// A box a click reaches, and where it leads.
struct walk_exit {
    enum class kind {
        questions,    // a question box: its .que
        image_set,    // an image set opened here for the first time: `target`
        back_up,      // an image set above this one on the way down: the sets go round in a cycle
        walked,       // an image set already opened elsewhere
    };
    std::size_t record = 0;  // in the image set's box records
    kind leads_to = kind::questions;
    int target = -1;                 // the image set, but for questions
    std::optional<std::string> que;  // questions: the file in the folder, if any
};

struct walked_image_set {
    std::string stem;  // as the box (or "TOP") names it, code page 850
    int depth = 0;     // 0 for TOP
    int parent = -1;   // the image set whose box first opens this one
    // The files the program opens for it, by their names in the folder, if there.
    std::optional<std::string> pal, dat, pic, hlp;
    std::string dat_error;              // why the .dat found could not be read
    std::vector<boxdata> records;       // the box records the program reads (at most boxlist_records)
    std::vector<box_reachability> reach;  // by record, as reach_of_boxes gives it
    std::vector<walk_exit> exits;       // in record order
    // The boxes offered, records 1 to 9.
    std::vector<boxdata> boxes() const;
};

struct lesson_walk {
    // TOP first, then in the order a student going down the first box each time opens them
    // (depth first). An image set without its .dat leads nowhere and is listed once for each
    // box that opens it.
    std::vector<walked_image_set> image_sets;
    // Every file of the folder the walk reaches (intro.txt included when there), by its name in
    // the folder, sorted.
    std::vector<std::string> files;
};

// The walk of the lesson in `files`' folder, its names found in `listed`.
lesson_walk walk_lesson(const pc::content_files& files, const pc::content_files::listing& listed);
lesson_walk walk_lesson(const std::filesystem::path& folder);

// Whether the program opens a file for the box at all: a name, and a plain one.
bool box_opens_files(const boxdata& box);
// The extension the box's files go by first: ".pal" for an image set, ".que" for questions.
const char* box_extension(const boxdata& box);

}  // namespace pictutor
