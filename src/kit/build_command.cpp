// `build`: a lesson source folder, as a teacher keeps one today (photographs, box texts, UTF-8
// texts), made into the lesson folder the program reads, remaking only what changed, then
// checked.
//
// The names in the source folder:
//   STEM.png, STEM.jpg, STEM.jpeg   a photograph, imported as STEM.pic and STEM.pal
//   pictures.txt                    "STEM PICTURE" a line: a photograph kept elsewhere (the path
//                                   relative to the source folder), imported the same way
//   STEM.boxes                      the image set's boxes as `boxes` reads them: STEM.dat
//   intro.txt, STEM.hlp, BOX.que    the title, help and questions in UTF-8: the same names in
//                                   code page 850 with CR LF; help and question lines too long
//                                   for their area are wrapped
//   STEM.pic, STEM.pal, STEM.dat    made elsewhere: copied unchanged
// README.txt is the teacher's; names starting with "." or ending with "~" are passed over;
// anything else is named and left out.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "content/lesson_format.h"
#include "kit/box_text.h"
#include "kit/commands.h"
#include "kit/diagnostics.h"
#include "kit/kit_files.h"
#include "kit/lesson_build.h"
#include "kit/lesson_check.h"
#include "kit/picture_import.h"
#include "kit/text_convert.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only; the bytes of an accented UTF-8 letter stay as they are, so names
// differing in the case of such a letter count as different.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string count_text(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a source becomes.
enum class making { text, boxes, photograph, copy };

// One source and the files it becomes. find_sources and read_picture_list fill it in; up_to_date
// compares the times of `depends_on` and `outputs`, and produce turns `source` into bytes. The
// order of `outputs` matters: a photograph's .pic comes first and its .pal second, as produce
// pairs them by index.
struct job {
    making what = making::copy;
    fs::path source;                   // the file read
    std::string label;                 // the source as messages name it
    std::vector<fs::path> depends_on;  // what its outputs must be newer than
    std::vector<std::string> outputs;  // names in the lesson folder
    // Read for text jobs only; it decides the conversion and whether lines are wrapped.
    text_kind kind = text_kind::plain;
    // Read for box jobs, where it becomes the name in record 0.
    std::string stem;
};

// A file made for the lesson folder, before it is compared with what is there.
struct made_file {
    // Taken from the job's `outputs`, so it is a bare name inside the lesson folder, not a path.
    std::string name;
    std::string bytes;
};

// Builds one lesson in a single call of run(). find_sources turns the source folder into jobs_,
// with makers_ keeping two jobs from claiming one output. make then takes each job in turn: it
// skips one that is up to date, has produce build the files in memory, and writes those that
// differ from what is there. The finished folder is checked into the same report_, so the exit
// status covers both building and checking, and tell_written sums up from written_, unchanged_ and
// not_made_.
class lesson_builder {
public:
    lesson_builder(fs::path source, fs::path out, bool all, std::ostream& told, std::ostream& findings)
        : src_(std::move(source)), out_path_(std::move(out)), all_(all), told_(told), report_(findings) {}

    // The source and the clash of folders are tested before the lesson folder is opened, so a
    // refused call writes nothing. After that a failing source does not stop the others; its error
    // shows in the returned status.
    int run() {
        std::error_code ec;
        if (!fs::is_directory(src_, ec)) {
            report_.error(src_.string(), 0, fs::exists(src_, ec) ? "not a folder" : "no such folder");
            told_ << "Wrote nothing.\n";
            return 1;
        }
        // A lesson folder that does not exist yet cannot be the source, so it is not compared.
        // equivalent() also sees through links and different spellings of one folder.
        if (fs::exists(out_path_, ec) && fs::equivalent(src_, out_path_, ec)) {
            report_.error(out_path_.string(), 0,
                          "is the source folder itself: the lesson's code page 850 files would be written over their "
                          "UTF-8 sources; give another folder for the lesson");
            told_ << "Wrote nothing.\n";
            return 1;
        }
        if (const std::string why = out_.open(out_path_, true); !why.empty()) {
            report_.error(out_path_.string(), 0, why);
            told_ << "Wrote nothing.\n";
            return 1;
        }
        // The jobs are gathered before the first is made, so a clash of outputs is settled before
        // a file is written.
        find_sources();
        for (const job& j : jobs_) make(j);
        // The check adds to the same counts. With 2 errors here and 3 after it, the summary says
        // the check found 1.
        const int errors_before_check = report_.errors();
        const int warnings_before_check = report_.warnings();
        // Checks the folder as it now stands, even when sources failed or nothing needed writing.
        check_lesson(out_path_, report_);
        tell_written(report_.errors() - errors_before_check, report_.warnings() - warnings_before_check);
        return report_.status();
    }

private:
    std::string in_source(const std::string& name) const { return (src_ / name).string(); }

    // Takes a job unless another already makes one of its outputs; the first to claim a name keeps
    // it. With TOP.jpg and TOP.png the sorted order brings TOP.jpg first, and TOP.png is reported
    // and dropped. The names are all tested before one is recorded, so a dropped job leaves no
    // claim behind.
    void add(job j) {
        for (const std::string& name : j.outputs)
            if (const auto at = makers_.find(lower(name)); at != makers_.end()) {
                report_.error(j.label, 0, "makes " + name + ", as " + at->second + " does already: keep one of the two");
                return;
            }
        // Lower-case keys make TOP.pic and top.pic clash, though a case-sensitive file system
        // could hold both.
        for (const std::string& name : j.outputs) makers_.emplace(lower(name), j.label);
        jobs_.push_back(std::move(j));
    }

    void find_sources() {
        std::vector<fs::path> entries;
        std::error_code ec;
        // increment(ec) reports a failure where ++ would throw. A failure ends the loop, and the
        // entries read before it are still used.
        for (fs::directory_iterator it(src_, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        if (ec) report_.error(src_.string(), 0, "cannot be read (" + ec.message() + ")");
        // A directory lists its entries in no fixed order; sorting makes the order of the jobs,
        // and the winner of a clash, the same on each run.
        std::sort(entries.begin(), entries.end());
        for (const fs::path& path : entries) {
            const std::string name = path.filename().string();
            if (name.empty() || name[0] == '.' || name.back() == '~') continue;
            std::error_code kind_ec;
            if (fs::is_directory(path, kind_ec)) continue;
            const std::string low = lower(name);
            const std::string ext = lower(path.extension().string());
            const std::string stem = path.stem().string();
            job j;
            j.source = path;
            j.label = in_source(name);
            j.depends_on = {path};
            j.stem = stem;
            // The whole names are tested before the extensions, in any case of letters. Another
            // .txt file falls through to the warning at the end.
            if (low == "readme.txt") {
                continue;
            } else if (low == "pictures.txt") {
                // One list gives a job for each good line, and these were added inside the call,
                // so the entry itself adds none.
                read_picture_list(path);
                continue;
            } else if (low == "intro.txt") {
                j.what = making::text;
                j.kind = text_kind::intro;
                // The output keeps the source's own spelling, capitals included.
                j.outputs = {name};
            } else if (ext == ".hlp" || ext == ".que") {
                j.what = making::text;
                j.kind = ext == ".hlp" ? text_kind::help : text_kind::question;
                j.outputs = {name};
            } else if (ext == ".boxes") {
                j.what = making::boxes;
                // The stem keeps its case, while the new extension is lower case: "Top.boxes"
                // makes "Top.dat".
                j.outputs = {stem + ".dat"};
            } else if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") {
                j.what = making::photograph;
                j.outputs = {stem + ".pic", stem + ".pal"};
            } else if (ext == ".pic" || ext == ".pal" || ext == ".dat") {
                // A copy claims its output like a made file, so TOP.dat beside TOP.boxes is a
                // clash.
                j.what = making::copy;
                j.outputs = {name};
            } else {
                report_.warning(j.label, 0,
                                "left out: not a lesson source (build reads photographs .png and .jpg, pictures.txt, box "
                                "texts .boxes, intro.txt, help .hlp, questions .que, and .pic, .pal and .dat made elsewhere)");
                continue;
            }
            add(std::move(j));
        }
    }

    // pictures.txt: "STEM PICTURE" a line, '#' for a comment.
    void read_picture_list(const fs::path& list) {
        std::string bytes;
        const std::string label = list.string();
        if (const std::string why = read_file(list, bytes); !why.empty()) {
            report_.error(label, 0, why);
            return;
        }
        std::istringstream in(bytes);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            // STEM ends at the first blank and the picture is the rest of the line, so its path
            // may hold blanks: "TOP photos/my garden.jpg" gives "TOP" and "photos/my garden.jpg".
            const auto stem_end = line.find_first_of(" \t", first);
            // Comes out as npos both for STEM alone and for STEM followed by blanks, so one test
            // below catches both.
            const auto picture_start = stem_end == std::string::npos ? stem_end : line.find_first_not_of(" \t", stem_end);
            if (picture_start == std::string::npos) {
                report_.error(label, number, "expected STEM and the picture to import, as in: TOP photos/garden.jpg");
                continue;
            }
            const std::string stem = line.substr(first, stem_end - first);
            std::string picture = line.substr(picture_start);
            // The text begins with a character that is not blank, so the search finds one and the
            // + 1 cannot wrap round.
            picture.erase(picture.find_last_not_of(" \t") + 1);
            job j;
            j.what = making::photograph;
            // An absolute PICTURE replaces the source folder in this join, as the / of a path
            // does.
            j.source = src_ / picture;
            j.label = j.source.string();
            // The list counts as an input too: a stem pointed at another, older photograph would
            // otherwise look up to date.
            j.depends_on = {j.source, list};
            j.stem = stem;
            j.outputs = {stem + ".pic", stem + ".pal"};
            add(std::move(j));
        }
    }

    // Whether every output is newer than every file it is made from.
    bool up_to_date(const job& j) const {
        // Comparing the oldest output with each input covers every pair of them. The value is read
        // below without a test, so a job must have at least one output.
        std::optional<std::int64_t> oldest_output;
        for (const std::string& name : j.outputs) {
            struct stat st {};
            // A missing output, a link or anything else but a regular file means the job is to be
            // made. The link itself is looked at, not its target.
            if (::fstatat(out_.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                return false;
            const std::int64_t made = modified_ns(st);
            if (!oldest_output || made < *oldest_output) oldest_output = made;
        }
        for (const fs::path& input : j.depends_on) {
            // An input whose time cannot be read also makes the job stale, so that produce tries
            // to open it and reports why it fails.
            const auto when = modified_ns(AT_FDCWD, input.string());
            // Equal times count as stale, since an edit within the clock's resolution would
            // otherwise be missed: outputs at 100 and 120 are remade for a source at 100, but not
            // for one at 99.
            if (!when || *oldest_output <= *when) return false;
        }
        return true;
    }

    // The files of the job, or nothing when its source has errors. `about` tells what each is
    // made of, `notes` what was changed in making it: both are told only for a file written.
    std::optional<std::vector<made_file>> produce(const job& j, std::string& about, std::string& notes) {
        switch (j.what) {
            case making::text: {
                input_file in;
                if (const std::string why = in.open(j.source); !why.empty()) {
                    report_.error(j.label, 0, why);
                    return std::nullopt;
                }
                std::string bytes;
                text_conversion result;
                // The title, text_kind::intro, is converted without wrapping.
                const bool wrap = j.kind == text_kind::help || j.kind == text_kind::question;
                // The pieces are gathered in memory, so a text that fails halfway leaves the
                // lesson folder's file alone.
                if (!convert_to_cp850(in, j.label, j.kind, wrap, report_,
                                      [&bytes](std::string_view piece) { bytes += piece; }, result))
                    return std::nullopt;
                std::ostringstream told;
                result.replaced.tell(told, shown(j.label));
                notes = told.str();
                about = count_text(result.lines, "line", "lines");
                if (result.wrapped > 0)
                    about += ", " + count_text(result.wrapped, "break", "breaks") + " made to fit " +
                             std::to_string(wrap_width_of(j.kind)) + " characters";
                return std::vector<made_file>{{j.outputs[0], std::move(bytes)}};
            }
            case making::boxes: {
                std::string source;
                if (const std::string why = read_file(j.source, source); !why.empty()) {
                    report_.error(j.label, 0, why);
                    return std::nullopt;
                }
                int boxes = 0;
                // The parser reports its errors under the source's label, so an empty result needs
                // no further message here.
                auto records = box_records_of_text(source, j.label, j.stem, report_, boxes);
                if (!records) return std::nullopt;
                about = count_text(static_cast<std::size_t>(boxes), "box", "boxes");
                return std::vector<made_file>{{j.outputs[0], std::move(*records)}};
            }
            case making::photograph: {
                rgb_image image;
                const image_read read = read_image(j.source, image);
                if (!read.ok) {
                    report_.error(j.label, 0, read.error);
                    return std::nullopt;
                }
                // A warning does not stop the import; only a failed read does.
                if (!read.warning.empty()) report_.warning(j.label, 0, read.warning);
                const imported_picture picture = import_picture(image, import_options{});
                about = "imported from " + std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels";
                return std::vector<made_file>{{j.outputs[0], pictutor::encode_bitmap(picture.picture)},
                                              {j.outputs[1], pictutor::encode_palette(picture.palette)}};
            }
            case making::copy: {
                std::string bytes;
                read_rules rules;
                // The size limit follows from the output's name, as the three kinds of copied file
                // share this branch.
                rules.max_bytes = largest_lesson_file(j.outputs[0]);
                if (const std::string why = read_file(j.source, bytes, rules); !why.empty()) {
                    report_.error(j.label, 0, why);
                    return std::nullopt;
                }
                about = "copied";
                return std::vector<made_file>{{j.outputs[0], std::move(bytes)}};
            }
        }
        // Reached only if `what` holds none of the values above; make then treats the source as
        // not made.
        return std::nullopt;
    }

    // Makes one job's files. Each file is compared and written by itself, so a photograph may get
    // a new .pal while its .pic stays as it was.
    void make(const job& j) {
        if (!all_ && up_to_date(j)) return;
        std::string about, notes;
        const auto files = produce(j, about, notes);
        if (!files) {
            not_made_.push_back(j.label);
            return;
        }
        for (const made_file& f : *files) {
            std::string before;
            read_rules rules;
            // Compares with the folder's own entry, not with a file that a link there points to.
            rules.follow_link = false;
            // A file longer than the new bytes cannot equal them, so there is no need to read past
            // that size.
            rules.max_bytes = f.bytes.size();
            const fs::path target = out_path_ / f.name;
            // A file that cannot be read counts as different and is written. One with the same
            // bytes still gets a new time; without it up_to_date would find the job stale on each
            // build.
            if (read_file(target, before, rules).empty() && before == f.bytes) {
                // The same as what is there: left alone, only marked as up to date.
                ::utimensat(out_.descriptor(), f.name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
                ++unchanged_;
                continue;
            }
            if (const std::string why = write_file(out_, f.name, f.bytes); !why.empty()) {
                report_.error(target.string(), 0, why);
                // A job's files are handled one after the other, so looking at the last entry is
                // enough to list a photograph once when both its files fail.
                if (not_made_.empty() || not_made_.back() != j.label) not_made_.push_back(j.label);
                continue;
            }
            told_ << notes << shown(target) << ": from " << shown(j.label) << ", " << about << '\n';
            // The notes concern the source, so they go with its first written file and are not
            // repeated for the second.
            notes.clear();
            written_.push_back(f.name);
        }
    }

    // Joins the parts that apply into one sentence, such as "Wrote 1 file in OUT: TOP.dat; 1
    // source not made; check found 2 errors."
    void tell_written(int check_errors, int check_warnings) const {
        std::string check;
        if (check_errors > 0 || check_warnings > 0) {
            check = "check found ";
            if (check_errors > 0) check += count_text(static_cast<std::size_t>(check_errors), "error", "errors");
            if (check_errors > 0 && check_warnings > 0) check += " and ";
            if (check_warnings > 0) check += count_text(static_cast<std::size_t>(check_warnings), "warning", "warnings");
        }
        std::string not_made;
        if (!not_made_.empty())
            not_made = count_text(not_made_.size(), "source", "sources") + " not made";
        std::string out;
        if (written_.empty()) {
            out = "Wrote nothing: " + shown(out_path_) + " is up to date with " + shown(src_);
            // With a source not made the folder cannot be called up to date, so the milder wording
            // replaces it.
            if (!not_made_.empty()) out = "Wrote nothing in " + shown(out_path_);
        } else {
            out = "Wrote " + count_text(written_.size(), "file", "files") + " in " + shown(out_path_) + ":";
            for (const std::string& name : written_) out += " " + shown(name);
        }
        // When nothing was written the opening words already say so, and the files that came out
        // the same are not counted.
        if (unchanged_ > 0 && !written_.empty())
            out += "; " + count_text(unchanged_, "file", "files") + " made again came out the same";
        if (!not_made.empty()) out += "; " + not_made;
        if (!check.empty()) out += "; " + check;
        told_ << out << ".\n";
    }

    fs::path src_;
    fs::path out_path_;
    bool all_;
    std::ostream& told_;
    // Shared by building and checking, and the source of run's exit status.
    diagnostics report_;
    // Stays unopened until run() has accepted both folders; up_to_date and make then reach the
    // outputs through its descriptor.
    output_folder out_;
    std::vector<job> jobs_;
    std::map<std::string, std::string> makers_;  // output name, lower case: the source making it
    std::vector<std::string> written_;
    // Labels of sources that failed to convert or to be written, each job at most once.
    std::vector<std::string> not_made_;
    std::size_t unchanged_ = 0;
};

}  // namespace

// The builder lives for this one call and keeps references to both streams, and its lists start
// empty each time.
int build_lesson(const fs::path& source, const fs::path& out, bool all, std::ostream& told, std::ostream& findings) {
    return lesson_builder(source, out, all, told, findings).run();
}

CLI::App* add_build_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "build", "Make a lesson folder from a source folder (photographs, box texts, UTF-8 texts), then check it");
    // Static for the sake of the callback, which reads them after this function has returned.
    static fs::path source;
    static fs::path out;
    static bool all = false;
    cmd->add_option("SRC", source, "the lesson's source folder (pictutor-kit new makes one)")->required();
    cmd->add_option("OUT", out, "the lesson folder to write (made when missing); class lists in it are kept")->required();
    cmd->add_flag("--all", all, "make every file again, not only those older than their sources (still writing only "
                                "what comes out different)");
    cmd->footer(
        "In SRC: STEM.png or STEM.jpg (a photograph: STEM.pic and STEM.pal), pictures.txt (STEM PICTURE a line, for "
        "photographs kept elsewhere), STEM.boxes (the boxes, NAME LEFT TOP RIGHT BOTTOM sub|question a line: STEM.dat), "
        "intro.txt, STEM.hlp and BOX.que in UTF-8 (code page 850 with CR LF in OUT, help and question lines wrapped to "
        "their areas), and .pic, .pal or .dat files made elsewhere (copied). A file is made again when it is missing "
        "or older than its source, and written only when it comes out different. Then OUT is checked as `check` does: "
        "exit 1 on errors.");
    // The summary goes to standard output and the findings to standard error, so they can be
    // redirected apart.
    cmd->callback([&status] { status = build_lesson(source, out, all, std::cout, std::cerr); });
    return cmd;
}

}  // namespace kit
