// The lesson as the editor's page reads and writes it, in JSON: the walk from TOP with each
// box's DOS name and reach, box records and back with their other bytes kept, texts as UTF-8
// and back as code page 850, the kit's check findings, and a photo made into an image set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/lesson_model/lesson_walk.h"

namespace editor {

// The name of the files a box name (code page 850) opens under DOS's rule, without the
// extension, upper case: "BUTTERFLY1" opens "BUTTERFL". Nothing when DOS had no short form.
std::optional<std::string> dos_stem(std::string_view box_name);

// The walk: {image_sets: [{stem, depth, parent, files: {pal, dat, pic, hlp}, dat_error,
// boxes: [{record, name, opens, found, kind, x1b, y1b, x2b, y2b, reach, hidden_by,
// overlapping, leads_to, target, que, clash}]}], files, clashes: [{opens, boxes: [{image_set,
// record, name}]}]}. Names are UTF-8.
std::string walk_json(const pictutor::lesson_walk& walk);

// A .dat file as {records: [{record, name, x1b, y1b, x2b, y2b, kind, subbox, raw}], trailing}:
// `raw` is the record's 40 bytes and `trailing` the bytes after the last whole record, in hex.
std::string boxes_json(std::string_view dat_bytes);

// The .dat bytes for records as boxes_json gives them (an array, or the object with
// `trailing`), edited: a record keeps every byte of its `raw` the edit does not touch, so an
// unchanged record is its old 40 bytes again. Without `trailing`, the bytes after the last
// whole record of `old_dat` stay. Nothing, and `error` said, when a record cannot be written.
std::optional<std::string> dat_of_boxes(std::string_view json, std::string_view old_dat, std::string& error);

// A text file's code page 850 bytes as UTF-8 with LF line ends.
std::string text_as_utf8(std::string_view cp850);

// UTF-8 text as the file's code page 850 bytes with CR LF line ends. Characters the code page
// lacks (and bytes that are not UTF-8) are left out and listed in `missing`, each once.
struct text_back {
    std::string cp850;
    std::vector<std::string> missing;  // UTF-8, in the order first met
};
text_back text_as_cp850_file(std::string_view utf8);

// The kit's check of the lesson in `folder`: [{file, line, severity, message}], each file
// named as in the folder.
// The screen's numbers the page's views say and check by, from the program's own layout: the
// characters a line keeps, the lines shown, the help viewer's pages, the title, the picture, the
// cursor's reach and the boxes an image set offers.
std::string layout_json();

// The pages the help viewer shows of a text of `count` lines, from its first page by PgDn until
// it says "No More", and the one PgDn more that then steps back to show the last line: the
// viewer's own paging, as [{first, last}] with `last` excluded.
std::string help_pages_json(int count);

std::string check_json(const std::filesystem::path& folder);

// A photo (RGBA, row by row) as STEM.pic and STEM.pal in `folder` through the kit's import.
// `options` is JSON: {fit: "crop"|"pad"|"stretch", palette: "choose"|"default"|[16 values],
// dither: bool}. The answer: {pic, pal, palette, error: {pixel: {mean, worst}, smoothed:
// {mean, worst}}} or {error_message}.
std::string import_photo_json(const std::filesystem::path& folder, std::string_view stem_utf8,
                              const std::uint8_t* rgba, int width, int height, std::string_view options);

}  // namespace editor
