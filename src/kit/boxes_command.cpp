// `boxes`: the box records of an image set as text, one box a line, to and from STEM.dat.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "content/lesson_format.h"
#include "kit/box_text.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/lesson_text.h"
#include "pc/content_files.h"
#include "pc/dos_names.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// Any value of subbox other than 1 reads as a question.
std::string kind_of(const pictutor::boxdata& b) { return b.subbox == 1 ? "sub" : "question"; }

// Prints the records in the form write_boxes reads. Record 0 goes behind a '#', so reading the
// output back skips it and makes it anew from the output file's stem. An unreadable file gives
// status 1.
int print_boxes(const fs::path& dat) {
    diagnostics report(std::cerr);
    std::string bytes;
    read_rules rules;
    rules.max_bytes = largest_binary_lesson_file;
    if (const std::string why = read_file(dat, bytes, rules); !why.empty()) {
        report.error(dat.string(), 0, why);
        return 1;
    }
    const auto records = pictutor::decode_boxes(bytes);
    std::cout << "# " << dat.filename().string() << ": NAME LEFT TOP RIGHT BOTTOM sub|question\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& b = records[i];
        std::cout << (i == 0 ? "# record 0 (never offered): " : "") << cp850_as_text(pictutor::box_stem(b.boxname)) << ' '
                  << b.x1b << ' ' << b.y1b << ' ' << b.x2b << ' ' << b.y2b << ' ' << kind_of(b) << '\n';
    }
    // Left-over bytes are only a warning: the whole records are already printed and the status
    // stays 0.
    if (bytes.size() % pictutor::boxdata_bytes != 0)
        report.warning(dat.string(), 0,
                       std::to_string(bytes.size() % pictutor::boxdata_bytes) + " bytes after the last whole record are not read");
    return 0;
}

}  // namespace

namespace {

// Converts the whole text in memory before it touches the .dat file, so a text with errors leaves
// the old boxes in place. Gives 0 when written, 1 otherwise.
int write_boxes(const fs::path& text_file, fs::path dat) {
    // `dat` is a copy because the default is filled in here: "set/TOP.txt" gives "set/TOP.dat".
    if (dat.empty()) dat = fs::path(text_file).replace_extension(".dat");
    diagnostics report(std::cerr);
    const std::string file = text_file.string();
    // The text and the records it would replace are one file (most often STEM.dat given
    // without --print): reading it as text could only fail, or overwrite the boxes with themselves.
    std::error_code same_error;
    // The first test compares the paths as written; equivalent() also finds one file under two
    // spellings or through a link. Taking an error_code keeps it from throwing when a file does
    // not exist.
    if (dat == text_file || fs::equivalent(text_file, dat, same_error)) {
        report.error(file, 0, "this is the box file itself: pictutor-kit boxes --print " + file +
                                  " shows its boxes as text; write them in STEM.txt to make it again");
        return 1;
    }
    std::string source;
    if (const std::string why = read_file(text_file, source); !why.empty()) {
        report.error(file, 0, why);
        return 1;
    }
    int boxes = 0;
    // Record 0 takes its name from the output: TOP.txt with -o GARDEN.dat names GARDEN.
    const std::optional<std::string> records = box_records_of_text(source, file, dat.stem().string(), report, boxes);
    if (!records) {
        std::cout << "Wrote nothing: " << shown(dat) << " is as it was.\n";
        return 1;
    }
    if (const std::string why = write_file(dat, *records); !why.empty()) {
        report.error(dat.string(), 0, why);
        std::cout << "Wrote nothing: " << shown(dat) << " is as it was.\n";
        return 1;
    }
    std::cout << "Wrote " << shown(dat) << " (" << boxes << (boxes == 1 ? " box" : " boxes") << ").\n";
    return 0;
}

}  // namespace

// The options are static because the callback runs during parsing, after this function has
// returned. `status` is captured by reference and must live until then too.
CLI::App* add_boxes_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("boxes", "Box records as text: STEM.txt to STEM.dat, or --print STEM.dat");
    static fs::path input;
    static fs::path output;
    static bool print = false;
    cmd->add_option("FILE", input, "STEM.txt to write STEM.dat from, or STEM.dat with --print")->required();
    cmd->add_flag("--print", print, "print the boxes of a .dat file as text");
    cmd->add_option("-o,--output", output, "the .dat file to write (default: beside the text, STEM.dat)");
    // With --print the output option has no effect.
    cmd->callback([&status] { status = print ? print_boxes(input) : write_boxes(input, output); });
    return cmd;
}

}  // namespace kit
