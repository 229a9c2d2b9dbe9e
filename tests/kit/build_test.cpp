// `build`: a lesson's source folder, made here as a teacher would keep one, becomes a lesson that
// passes `check`; a second build writes nothing, and a changed source remakes only its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "content/lesson_format.h"
#include "host/script/png_writer.h"
#include "kit_run.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::run_result;
using kit_testing::scratch;

// A photograph 642 x 552 (the picture area's shape on the monitor): four bands of colour.
void write_photo(const scratch& dir, const std::string& name, std::uint32_t shift = 0) {
    const int width = 642, height = 552;
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(width * height));
    // y * 4 / height chooses the band, so a new one starts every 138 rows. shift moves the order
    // on by that many bands, which gives a test another photograph of the same size; the right
    // half differs a little in each band.
    const std::uint32_t bands[] = {0x203080, 0x30A040, 0xE0C020, 0xF0F0F0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb[static_cast<std::size_t>(y * width + x)] = bands[(y * 4 / height + shift) % 4] ^ (x > width / 2 ? 0x101010u : 0u);
    std::string error;
    // A failed ASSERT returns from this helper only, and the test that called it goes on. It also
    // requires the function to return void.
    ASSERT_TRUE(host::write_png(dir.path() / name, width, height, rgb.data(), error)) << error;
}

// The source folder of a small lesson: TOP from a photograph, with a question box SUN and a box
// opening NEST, whose picture was made elsewhere; the texts in UTF-8 with a word processor's
// quotes, and a help paragraph longer than the help window is wide.
void write_sources(const scratch& dir) {
    fs::create_directory(dir.path() / "src");
    write_photo(dir, "src/TOP.png");
    // SUN is a question box and needs SUN.que; NEST is a sub box and needs a picture set of that
    // name. check follows these links, so removing one source makes the lesson incomplete.
    dir.write("src/TOP.boxes", "# The garden\nSUN 20 30 100 80 question\nNEST 150 40 300 180 sub\n");
    dir.write("src/TOP.hlp", "The garden\n\nClick the sun for a question, or the nest to look closer at it.\n");
    dir.write("src/SUN.que",
              "\\Q1\nIs the sun \xE2\x80\x9Chot\xE2\x80\x9D?\n1 yes   2 no   3 cold   4 wet   5 blue\n\\E\n"
              "It\xE2\x80\x99s a star \xE2\x80\x93 very hot\xE2\x80\xA6\n");
    // NEST has its picture and palette ready made, so the build copies them, while TOP's are made
    // from the photograph.
    dir.write("src/NEST.pic", scratch::blank_picture());
    dir.write("src/NEST.pal", pictutor::encode_palette(pictutor::ega_default_palette));
    dir.write("src/NEST.boxes", "EGG 100 100 200 150 question\n");
    dir.write("src/NEST.hlp", "A nest\n");
    dir.write("src/EGG.que", "\\Q2\nHow many eggs?\n1 one   2 three   3 none   4 ten   5 many\n\\E\nThree.\n");
    dir.write("src/intro.txt", "Birds\nA small lesson\nClick a picture\n");
    // Belongs to no lesson file. The build passes over it without a warning, as the empty error
    // output in the first test shows.
    dir.write("src/README.txt", "Notes for the teacher\n");
}

// Eleven files from ten sources, README.txt not counted: TOP.png makes both TOP.pic and TOP.pal.
const std::vector<std::string> lesson_files = {"EGG.que",  "NEST.dat", "NEST.hlp", "NEST.pal", "NEST.pic", "SUN.que",
                                               "TOP.dat",  "TOP.hlp",  "TOP.pic",  "TOP.pal",  "intro.txt"};

// Works with or without a final newline. For "a\nb\n" end is 3, the newline before the line is at
// 1, and the result is "b"; an empty text gives an empty line.
std::string last_line(const std::string& out) {
    const auto end = out.size() > 0 && out.back() == '\n' ? out.size() - 1 : out.size();
    const auto start = out.rfind('\n', end == 0 ? 0 : end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// Each file of the lesson by its inode: a file written again is a new file renamed over the old.
std::map<std::string, ino_t> inodes(const scratch& dir) {
    std::map<std::string, ino_t> out;
    for (const auto& e : fs::directory_iterator(dir.path() / "lesson")) {
        // The word struct is needed because a function is called stat as well. lstat describes a
        // link itself, not the file it points to.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out[e.path().filename().string()] = st.st_ino;
    }
    return out;
}

// Gives the names that are new or have another inode. A file that has disappeared is not reported.
std::set<std::string> rewritten(const std::map<std::string, ino_t>& before, const std::map<std::string, ino_t>& after) {
    std::set<std::string> out;
    for (const auto& [name, inode] : after)
        if (!before.count(name) || before.at(name) != inode) out.insert(name);
    return out;
}

// Every source an hour older than the lesson made from it, so that only what a test changes
// afterwards is newer.
void age_sources(const scratch& dir) {
    // Goes through the files directly in src, so a photograph kept elsewhere has to be aged by the
    // test itself.
    for (const auto& e : fs::directory_iterator(dir.path() / "src"))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(KitBuild, ASourceFolderBecomesALessonThatPassesCheck) {
    scratch dir("build");
    write_sources(dir);
    const run_result built = dir.kit({"build", "src", "lesson"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    EXPECT_EQ(last_line(built.out),
              "Wrote 11 files in lesson: EGG.que NEST.dat NEST.hlp NEST.pal NEST.pic SUN.que TOP.dat TOP.hlp TOP.pic "
              "TOP.pal intro.txt.");
    // A character replaced by a plainer one is told on standard output. It is no warning, so the
    // error output can be empty.
    EXPECT_NE(built.out.find("src/SUN.que: 2 curly double quotes (\xE2\x80\x9C \xE2\x80\x9D) became \"\n"), std::string::npos)
        << built.out;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "lesson")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>(lesson_files.begin(), lesson_files.end()));

    // The texts in code page 850 with CR LF, the help wrapped to the window's 38 characters.
    EXPECT_EQ(dir.read("lesson/SUN.que"),
              "\\Q1\r\nIs the sun \"hot\"?\r\n1 yes   2 no   3 cold   4 wet   5 blue\r\n\\E\r\nIt's a star - very hot...\r\n");
    // The first line has 36 characters, and "nest" would bring it to 41, past the 38 that fit.
    EXPECT_EQ(dir.read("lesson/TOP.hlp"),
              "The garden\r\n\r\nClick the sun for a question, or the\r\nnest to look closer at it.\r\n");
    EXPECT_EQ(dir.read("lesson/intro.txt"), "Birds\r\nA small lesson\r\nClick a picture\r\n");
    // The pictures made elsewhere as they were; the photograph as `import` makes it; the boxes as
    // `boxes` makes them.
    EXPECT_EQ(dir.read("lesson/NEST.pic"), dir.read("src/NEST.pic"));
    EXPECT_EQ(dir.read("lesson/NEST.pal"), dir.read("src/NEST.pal"));
    // The same photograph goes through the single command, so the test holds build and import to
    // the same bytes without keeping a copy of the expected picture.
    ASSERT_EQ(dir.kit({"import", "src/TOP.png", "ALONE"}).status, 0);
    EXPECT_EQ(dir.read("lesson/TOP.pic"), dir.read("ALONE.pic"));
    EXPECT_EQ(dir.read("lesson/TOP.pal"), dir.read("ALONE.pal"));
    ASSERT_EQ(dir.kit({"boxes", "src/TOP.boxes", "-o", "TOP.dat"}).status, 0);
    EXPECT_EQ(dir.read("lesson/TOP.dat"), dir.read("TOP.dat"));

    // Run as a command of its own, to show that the finished folder passes outside the build as
    // well.
    const run_result checked = dir.kit({"check", "lesson"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, "Checked lesson: no problems found.\n");
}

TEST(KitBuild, ABuildWithNothingChangedWritesNothing) {
    scratch dir("build-again");
    write_sources(dir);
    ASSERT_EQ(dir.kit({"build", "src", "lesson"}).status, 0);
    // The class list has no source. It is written before the inodes are taken, so the loop also
    // notices if a build replaces it.
    dir.write("lesson/stulist.txt", "Ann Lee  1.00, 1.00, 100.00 \r\n");
    const auto before = inodes(dir);
    // The plain build may skip files by their times, but --all makes each one again. It must then
    // find the bytes equal and leave the file in place, so both runs report the same.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"build", "src", "lesson"}, std::vector<std::string>{"build", "--all", "src", "lesson"}}) {
        SCOPED_TRACE(args[1]);
        const run_result again = dir.kit(args);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(again.out, "Wrote nothing: lesson is up to date with src.\n");
        EXPECT_EQ(rewritten(before, inodes(dir)), std::set<std::string>{});
    }
    EXPECT_EQ(dir.read("lesson/stulist.txt"), "Ann Lee  1.00, 1.00, 100.00 \r\n");
}

TEST(KitBuild, AChangedSourceRemakesOnlyItsFiles) {
    struct row {
        const char* name;
        std::function<void(const scratch&)> change;
        std::set<std::string> written;
    };
    const std::vector<row> rows = {
        {"a help text", [](const scratch& d) { d.write("src/TOP.hlp", "The garden, in the sun\n"); }, {"TOP.hlp"}},
        {"a question file", [](const scratch& d) { d.write("src/EGG.que", "\\Q3\nWhich?\n\\E\nThat one.\n"); }, {"EGG.que"}},
        {"a box text", [](const scratch& d) { d.write("src/NEST.boxes", "EGG 110 100 200 150 question\n"); }, {"NEST.dat"}},
        {"a photograph", [](const scratch& d) { write_photo(d, "src/TOP.png", 1); }, {"TOP.pic", "TOP.pal"}},
        {"a picture made elsewhere",
         [](const scratch& d) {
             // Two entries change places: the file keeps its size and its values stay valid, but
             // its bytes differ.
             auto palette = pictutor::ega_default_palette;
             std::swap(palette[1], palette[2]);
             d.write("src/NEST.pal", pictutor::encode_palette(palette));
         },
         {"NEST.pal"}},
        {"the title", [](const scratch& d) { d.write("src/intro.txt", "Birds\nA lesson\nClick\n"); }, {"intro.txt"}},
        // Newer, but the same: nothing is written.
        {"a source saved again unchanged", [](const scratch& d) { d.write("src/SUN.que", d.read("src/SUN.que")); }, {}},
        // Moved away rather than deleted, so that its inode is not given to the new file.
        {"a file of the lesson gone", [](const scratch& d) { fs::rename(d.path() / "lesson" / "NEST.hlp", d.path() / "NEST.hlp"); },
         {"NEST.hlp"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("build-change");
        write_sources(dir);
        ASSERT_EQ(dir.kit({"build", "src", "lesson"}).status, 0);
        // The order matters: build, age the sources, note the inodes, then change one thing.
        // Without the ageing, sources and lesson files could have nearly the same time, and what
        // counts as newer would depend on the clock.
        age_sources(dir);
        const auto before = inodes(dir);
        r.change(dir);
        const run_result again = dir.kit({"build", "src", "lesson"});
        EXPECT_EQ(rewritten(before, inodes(dir)), r.written);
        // Only the start of the line is compared, up to the colon. The names after it are checked
        // through the inodes, whatever their order.
        std::string told = r.written.empty() ? "Wrote nothing: lesson is up to date with src."
                                             : "Wrote " + std::to_string(r.written.size()) +
                                                   (r.written.size() == 1 ? " file" : " files") + " in lesson:";
        EXPECT_EQ(last_line(again.out).substr(0, told.size()), told) << again.out;
        // Then it is up to date again, a file made the same as before marked so too.
        for (const auto& [name, inode] : inodes(dir)) {
            // Finds sources with the same name as the file they make. TOP.pic, TOP.pal and the
            // .dat files have none and are passed over.
            const fs::path source = dir.path() / "src" / name;
            if (fs::exists(source)) {
                // A file that came out the same is not replaced but still gets a newer time.
                // Otherwise each later build would make it again.
                EXPECT_GE(fs::last_write_time(dir.path() / "lesson" / name), fs::last_write_time(source)) << name;
            }
        }
        const auto after = inodes(dir);
        EXPECT_EQ(dir.kit({"build", "src", "lesson"}).out, "Wrote nothing: lesson is up to date with src.\n");
        EXPECT_EQ(rewritten(after, inodes(dir)), std::set<std::string>{});
    }
}

// pictures.txt names photographs kept outside the source folder, as the sample lesson's are.
TEST(KitBuild, APictureListNamesPhotographsKeptElsewhere) {
    scratch dir("build-list");
    write_sources(dir);
    fs::create_directory(dir.path() / "photos");
    // Moved and not copied, because a TOP.png left in src would be a second source of TOP.pic.
    fs::rename(dir.path() / "src" / "TOP.png", dir.path() / "photos" / "garden.png");
    // The path is read from the folder of the list, src, so ../photos is next to it.
    dir.write("src/pictures.txt", "# STEM and the photograph\nTOP ../photos/garden.png\n");
    const run_result built = dir.kit({"build", "src", "lesson"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    ASSERT_EQ(dir.kit({"import", "photos/garden.png", "ALONE"}).status, 0);
    EXPECT_EQ(dir.read("lesson/TOP.pic"), dir.read("ALONE.pic"));
    EXPECT_EQ(dir.read("lesson/TOP.pal"), dir.read("ALONE.pal"));

    // The photograph changed: TOP is made again.
    age_sources(dir);
    // The photograph is outside src, where age_sources does not reach.
    fs::last_write_time(dir.path() / "photos" / "garden.png", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto before = inodes(dir);
    write_photo(dir, "photos/garden.png", 2);
    const run_result again = dir.kit({"build", "src", "lesson"});
    EXPECT_EQ(last_line(again.out), "Wrote 2 files in lesson: TOP.pic TOP.pal.") << again.out << again.err;
    EXPECT_EQ(rewritten(before, inodes(dir)), (std::set<std::string>{"TOP.pic", "TOP.pal"}));

    dir.write("src/pictures.txt", "TOP ../photos/garden.png\nNEST\nOWL ../photos/none.png\n");
    const run_result broken = dir.kit({"build", "src", "lesson"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("src/pictures.txt:2: error: expected STEM and the picture to import"), std::string::npos)
        << broken.err;
    EXPECT_NE(broken.err.find("src/../photos/none.png: error: "), std::string::npos) << broken.err;
}

// A file of the lesson edited after its source is kept, as make keeps it, until the source
// changes or --all is given.
TEST(KitBuild, ALessonFileNewerThanItsSourceIsKeptUntilTheSourceChanges) {
    scratch dir("build-newer");
    write_sources(dir);
    ASSERT_EQ(dir.kit({"build", "src", "lesson"}).status, 0);
    age_sources(dir);
    // Written after the build and after the sources were aged, so it is the newer of the two and
    // the plain build keeps it.
    dir.write("lesson/NEST.hlp", "Edited here\r\n");
    EXPECT_EQ(dir.kit({"build", "src", "lesson"}).out, "Wrote nothing: lesson is up to date with src.\n");
    EXPECT_EQ(dir.read("lesson/NEST.hlp"), "Edited here\r\n");
    const auto all = dir.kit({"build", "--all", "src", "lesson"});
    // All eleven are made again; ten match what is there, and the edited one is replaced by what
    // its source gives.
    EXPECT_EQ(last_line(all.out), "Wrote 1 file in lesson: NEST.hlp; 10 files made again came out the same.");
    EXPECT_EQ(dir.read("lesson/NEST.hlp"), "A nest\r\n");
}

TEST(KitBuild, ProblemsAreNamedAndNothingIsWrittenForABrokenSource) {
    struct row {
        const char* name;
        std::function<void(const scratch&)> change;
        std::vector<std::string> args;
        int status;
        std::string err;        // found in the reports
        std::string last_line;  // what the build says it wrote
    };
    // Each row starts from a finished lesson, makes one change and builds again. The expected
    // texts are parts of the output, not the whole of it. In the first row the character is the
    // tenth because "How many " takes nine.
    const std::vector<row> rows = {
        {"a character the old PC lacks", [](const scratch& d) { d.write("src/EGG.que", "\\Q2\nHow many \xE2\x88\x9E?\n\\E\nThree.\n"); },
         {"build", "src", "lesson"}, 1,
         "src/EGG.que:2: error: '\xE2\x88\x9E' (U+221E) at character 10 has no code page 850 form\n",
         "Wrote nothing in lesson; 1 source not made."},
        // Every text made again after the broken one comes out whole.
        {"a broken source before the others, all made again",
         [](const scratch& d) { d.write("src/EGG.que", "\\Q2\nHow many \xE2\x88\x9E?\n\\E\nThree.\n"); },
         {"build", "--all", "src", "lesson"}, 1, "src/EGG.que:2: error:", "Wrote nothing in lesson; 1 source not made."},
        {"two sources of one file", [](const scratch& d) { d.write("src/TOP.pic", scratch::blank_picture()); },
         {"build", "src", "lesson"}, 1,
         "src/TOP.png: error: makes TOP.pic, as src/TOP.pic does already: keep one of the two\n", ""},
        {"a file build does not read", [](const scratch& d) { d.write("src/TOP.txt", "SUN 1 1 9 9 question\n"); },
         {"build", "src", "lesson"}, 0, "src/TOP.txt: warning: left out: not a lesson source", "Wrote nothing: lesson is up to date with src."},
        {"check finds a box without its questions", [](const scratch& d) { d.write("src/NEST.boxes", "OWL 100 100 200 150 question\n"); },
         {"build", "src", "lesson"}, 1, "lesson/NEST.dat: error: box 1 'OWL' needs OWL.que",
         "Wrote 1 file in lesson: NEST.dat; check found 1 error"},
        {"a link in the lesson folder",
         [](const scratch& d) {
             d.write("outside.txt", "mine\n");
             // A link cannot be made while a file of that name exists, so the real one is removed
             // first.
             fs::remove(d.path() / "lesson" / "NEST.hlp");
             fs::create_symlink(d.path() / "outside.txt", d.path() / "lesson" / "NEST.hlp");
         },
         {"build", "src", "lesson"}, 1, "lesson/NEST.hlp: error: a symbolic link", "Wrote nothing in lesson; 1 source not made"},
        {"the source folder as the lesson folder", [](const scratch&) {}, {"build", "src", "src"}, 1,
         "src: error: is the source folder itself", "Wrote nothing."},
        {"no source folder", [](const scratch&) {}, {"build", "nothere", "lesson"}, 1, "nothere: error: no such folder\n",
         "Wrote nothing."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("build-problem");
        write_sources(dir);
        ASSERT_EQ(dir.kit({"build", "src", "lesson"}).status, 0);
        age_sources(dir);
        const auto before = inodes(dir);
        // Read before the change, for comparison with what the second build leaves.
        const std::string egg = dir.read("lesson/EGG.que");
        const std::string sun = dir.read("lesson/SUN.que");
        r.change(dir);
        const run_result built = dir.kit(r.args);
        EXPECT_EQ(built.status, r.status) << built.out << built.err;
        EXPECT_NE(built.err.find(r.err), std::string::npos) << built.err;
        // Empty where the row makes no claim about the last line, as for two sources of one file.
        if (!r.last_line.empty()) {
            EXPECT_EQ(last_line(built.out).substr(0, r.last_line.size()), r.last_line) << built.out;
        }
        EXPECT_EQ(dir.read("lesson/EGG.que"), egg) << "a source with errors leaves its file as it was";
        // With --all this text is made again after the broken EGG.que, so a failure that carried
        // over to the next source would show here.
        EXPECT_EQ(dir.read("lesson/SUN.que"), sun);
        // The file exists only in the row with the link. Its text must be unchanged, which shows
        // that the build did not follow the link.
        if (dir.exists("outside.txt")) {
            EXPECT_EQ(dir.read("outside.txt"), "mine\n") << "written through a link";
        }
        // The build may not alter its sources. This counts most when src is given as the lesson
        // folder too, where the wrapped help text would replace the author's.
        EXPECT_EQ(dir.read("src/TOP.hlp"), "The garden\n\nClick the sun for a question, or the nest to look closer at it.\n");
    }
}

}  // namespace
