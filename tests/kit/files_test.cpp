// How the kit treats a teacher's files when they are not what they should be: a FIFO or a
// device read as a file, a folder named like a text, a link at the path to be written, a disk
// that takes no more, a site and a lesson inside each other, a line too long to count in 16 bits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/script/png_writer.h"
#include "kit_run.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::run_result;
using kit_testing::scratch;

const std::vector<std::string> player_files = {"index.html",         "pictutor.js",          "pictutor-scorm.js",
                                               "pictutor-engine.js", "pictutor-engine.wasm", "machine-fonts.bin",
                                               "pictutor-player-files.js", "pictutor-send.js"};

// pictutor-kit in the scratch folder, stopped after 60 s, so that a read that waits for ever
// fails the test (status 124) instead of hanging it; `shell_before` runs first in the same shell
// (a file size limit).
run_result kit_bounded(const scratch& dir, const std::vector<std::string>& args, const std::string& shell_before = "") {
    std::string cmd = "cd '" + dir.path().string() + "' && " + shell_before + " timeout 60 '" PICTUTOR_KIT "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >kit.out 2>kit.err";
    const int rc = std::system(("sh -c \"" + cmd + "\"").c_str());
    run_result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = dir.read("kit.out");
    r.err = dir.read("kit.err");
    return r;
}

// The tests' lesson (tools/make_test_lesson), which check passes, copied to `name`.
void copy_lesson(const scratch& dir, const std::string& name) {
    fs::create_directories((dir.path() / name).parent_path());
    fs::copy(PICTUTOR_TEST_LESSON, dir.path() / name, fs::copy_options::recursive);
}

void make_player(const scratch& dir) {
    fs::create_directory(dir.path() / "player");
    for (const auto& name : player_files) dir.write("player/" + name, "player file " + name + "\n");
}

// A small PNG to import.
void write_picture(const scratch& dir, const std::string& name) {
    std::vector<std::uint32_t> pixels(64 * 40, 0x336699);
    std::string error;
    ASSERT_TRUE(host::write_png(dir.path() / name, 64, 40, pixels.data(), error)) << error;
}

// Names left in a folder that are not what the command was to write: its new files given up.
std::vector<std::string> hidden_files(const fs::path& folder) {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(folder, fs::directory_options::none))
        if (e.path().filename().string().front() == '.') left.push_back(e.path().string());
    return left;
}

// Every reader, given a FIFO nobody writes to or an endless device, says so at once.
TEST(KitFiles, ReadersRefuseAFifoOrADeviceAtOnce) {
    struct row {
        const char* name;
        std::vector<std::string> args;  // IN stands for the path read
        std::string in_name;            // the FIFO's name when it is one
    };
    const row rows[] = {
        {"boxes", {"boxes", "IN", "-o", "OUT.dat"}, "fifo.txt"},
        {"boxes --print", {"boxes", "--print", "IN"}, "fifo.dat"},
        {"text", {"text", "IN", "OUT.que"}, "fifo.txt"},
        {"text --to-utf8", {"text", "--to-utf8", "IN", "out.txt"}, "fifo.que"},
        {"results", {"results", "IN"}, "stulist.txt"},
        {"import", {"import", "IN", "OUT"}, "fifo.png"},
        {"import --palette", {"import", "photo.png", "OUT", "--palette", "IN"}, "fifo.pal"},
    };
    for (const char* device : {"fifo", "/dev/zero"}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " of " + device);
            scratch dir("files-fifo");
            write_picture(dir, "photo.png");
            std::string in = device;
            if (in == "fifo") {
                in = r.in_name;
                ASSERT_EQ(mkfifo((dir.path() / in).c_str(), 0600), 0);
            }
            std::vector<std::string> args = r.args;
            for (auto& a : args)
                if (a == "IN") a = in;
            const auto result = kit_bounded(dir, args);
            EXPECT_EQ(result.status, 1) << result.err;  // not 124: it did not wait
            EXPECT_NE(result.err.find(in + ": error: "), std::string::npos) << result.err;
            EXPECT_FALSE(dir.exists("OUT.dat") || dir.exists("OUT.que") || dir.exists("out.txt") || dir.exists("OUT.pic"));
        }
    }
}

// A lesson file that is a FIFO counts as not there for the program: check says so and goes on,
// and web, forced, leaves it out.
TEST(KitFiles, ALessonFileThatIsAFifoStopsNothing) {
    scratch dir("files-lesson-fifo");
    make_player(dir);
    copy_lesson(dir, "lesson");
    fs::remove(dir.path() / "lesson" / "TOP.hlp");
    ASSERT_EQ(mkfifo((dir.path() / "lesson" / "TOP.hlp").c_str(), 0600), 0);
    const auto checked = kit_bounded(dir, {"check", "lesson"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("TOP.hlp"), std::string::npos) << checked.out;
    const auto site = kit_bounded(dir, {"web", "lesson", "site", "--player", "player", "--force"});
    EXPECT_EQ(site.status, 0) << site.err;
    EXPECT_FALSE(dir.exists("site/lesson/TOP.hlp"));
    EXPECT_TRUE(dir.exists("site/lesson/TOP.pic"));
}

TEST(KitFiles, BoxesFromAFolderNamedLikeATextWritesNothing) {
    scratch dir("files-boxes-folder");
    fs::create_directory(dir.path() / "X.txt");
    dir.write("X.dat", "the boxes written before");
    const auto result = dir.kit({"boxes", "X.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "X.txt: error: a folder, not a file\n");
    EXPECT_EQ(dir.read("X.dat"), "the boxes written before");
}

// A symbolic link where a command writes is never written through, and nothing outside the
// folder written into changes.
TEST(KitFiles, WritersNeverWriteThroughALinkAtTheirTarget) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::string target;  // made a link to the file outside
    };
    const row rows[] = {
        {"boxes", {"boxes", "TOP.txt"}, "TOP.dat"},
        {"boxes -o", {"boxes", "TOP.txt", "-o", "lesson/NEW.dat"}, "lesson/NEW.dat"},
        {"text", {"text", "help.txt", "TOP.hlp"}, "TOP.hlp"},
        {"text --to-utf8", {"text", "--to-utf8", "lesson/TOP.hlp", "help-again.txt"}, "help-again.txt"},
        {"import's palette", {"import", "photo.png", "PHOTO"}, "PHOTO.pal"},
        {"import's picture", {"import", "photo.png", "PHOTO"}, "PHOTO.pic"},
        {"render's page", {"render", "lesson", "--out", "shown"}, "shown/index.html"},
        {"render's picture", {"render", "lesson", "--out", "shown"}, "shown/00-TOP.png"},
        {"render's map", {"render", "lesson", "--out", "shown"}, "shown/map.svg"},
        {"web's page", {"web", "lesson", "site", "--player", "player"}, "site/index.html"},
        {"web's lesson folder", {"web", "lesson", "site", "--player", "player"}, "site/lesson"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("files-links");
        make_player(dir);
        copy_lesson(dir, "lesson");
        write_picture(dir, "photo.png");
        dir.write("TOP.txt", "HOUSE 110 70 210 165 question\n");
        dir.write("help.txt", "Help\n");
        fs::create_directories(dir.path() / "shown");
        fs::create_directories(dir.path() / "site");
        fs::create_directories(dir.path() / "outside" / "folder");
        dir.write("outside/victim", "not the kit's");
        dir.write("outside/folder/victim", "not the kit's");
        const bool folder = r.target == "site/lesson";
        fs::create_symlink(dir.path() / "outside" / (folder ? "folder" : "victim"), dir.path() / r.target);

        const auto result = dir.kit(r.args);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find(r.target + ": error: a symbolic link"), std::string::npos) << result.err;
        EXPECT_EQ(dir.read("outside/victim"), "not the kit's");
        EXPECT_EQ(dir.read("outside/folder/victim"), "not the kit's");
        EXPECT_EQ(fs::directory_iterator(dir.path() / "outside" / "folder")->path().filename(), "victim");
        EXPECT_TRUE(fs::is_symlink(dir.path() / r.target));
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
}

// A write that fails part-way (a file size limit stands in for a full disk) leaves the old
// file whole and says so; no new file is left half-written beside it.
TEST(KitFiles, AFailedWriteLeavesTheOldFileWhole) {
    std::string long_help;
    for (int i = 0; i < 60; ++i) long_help += "A line of help, written again and again.\n";
    std::string many_boxes;
    for (int i = 0; i < 30; ++i) many_boxes += "B" + std::to_string(i) + " 10 10 40 40 question\n";
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::string target;
    };
    const row rows[] = {
        {"text", {"text", "help.txt", "TOP.hlp"}, "TOP.hlp"},
        {"text --to-utf8", {"text", "--to-utf8", "long.hlp", "long.txt"}, "long.txt"},
        {"boxes", {"boxes", "TOP.txt"}, "TOP.dat"},
        {"render", {"render", "lesson", "--out", "shown"}, "shown/00-TOP.png"},
        {"web", {"web", "lesson", "site", "--player", "player"}, "site/lesson/files.js"},
        // The player's small files fit; the site's player stays the old one all the same.
        {"web's player", {"web", "lesson", "site", "--player", "player"}, "site/index.html"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("files-full");
        make_player(dir);
        copy_lesson(dir, "lesson");
        dir.write("long.hlp", "\r\n" + std::string(long_help.size(), 'h') + "\r\n");
        dir.write("help.txt", long_help);
        dir.write("TOP.txt", many_boxes);
        fs::create_directories(dir.path() / "shown");
        fs::create_directories(dir.path() / "site" / "lesson");
        dir.write("site/lesson/files.json", "{}");
        dir.write(r.target, "the old file");
        // 2 blocks of 512 bytes; SIGXFSZ ignored, so a write past them fails with EFBIG.
        const auto result = kit_bounded(dir, r.args, "trap '' XFSZ; ulimit -f 2;");
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
        EXPECT_EQ(dir.read(r.target), "the old file");
        EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    }
}

// The site is written over, the lesson read from: the kit refuses either inside the other
// before it touches anything.
TEST(KitFiles, WebRefusesASiteAndALessonInsideEachOther) {
    struct row {
        const char* name;
        std::string lesson, site;
        std::string err;
    };
    const row rows[] = {
        {"the lesson inside the site", "site/lesson", "site",
         "site/lesson: error: is inside the site's folder site, which writing the site would empty: copy the lesson "
         "elsewhere first\n"},
        {"the site inside the lesson", "lesson", "lesson/site",
         "lesson/site: error: is inside the lesson folder lesson: the site goes in a folder of its own, outside the lesson\n"},
        {"one folder for both", "lesson", "lesson/.",
         "lesson/.: error: is inside the lesson folder lesson: the site goes in a folder of its own, outside the lesson\n"},
        {"the site through a link into the lesson", "lesson", "link/deeper",
         "link/deeper: error: is inside the lesson folder lesson: the site goes in a folder of its own, outside the "
         "lesson\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("files-nested");
        make_player(dir);
        copy_lesson(dir, r.lesson);
        fs::create_symlink(dir.path() / "lesson", dir.path() / "link");
        std::vector<std::string> before;
        for (const auto& e : fs::directory_iterator(dir.path() / r.lesson)) before.push_back(dir.read(r.lesson + "/" + e.path().filename().string()));
        const auto result = dir.kit({"web", r.lesson, r.site, "--player", "player"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.err);
        std::vector<std::string> after;
        for (const auto& e : fs::directory_iterator(dir.path() / r.lesson)) after.push_back(dir.read(r.lesson + "/" + e.path().filename().string()));
        EXPECT_EQ(after, before) << "the lesson is as it was";
        EXPECT_FALSE(dir.exists(r.site + "/index.html"));
    }
}

// A lesson file larger than its kind can be is left out of the site, however large.
TEST(KitFiles, WebLeavesOutAFileLargerThanItsKindCanBe) {
    scratch dir("files-web-large");
    make_player(dir);
    copy_lesson(dir, "lesson");
    // Sparse: 2 GB that take no room on the disk.
    {
        std::ofstream(dir.path() / "lesson" / "video.txt");
    }
    fs::resize_file(dir.path() / "lesson" / "video.txt", std::uintmax_t{2} << 30);
    const auto result = kit_bounded(dir, {"web", "lesson", "site", "--player", "player", "--include", "video.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("lesson/video.txt: warning: 2147483648 bytes, more than the 256 MiB such a file can be: not "
                              "read: left out of the site"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(dir.exists("site/lesson/video.txt"));
    EXPECT_LT(fs::file_size(dir.path() / "site" / "lesson" / "files.js"), 1u << 20);
    EXPECT_EQ(result.out.substr(result.out.rfind("Wrote")), "Wrote site (the player, and 12 lesson files with files.json and files.js in site/lesson).\n");
}

// Each command that writes ends with one line saying what it wrote.
TEST(KitFiles, EachCommandSaysWhatItWrote) {
    scratch dir("files-wrote");
    make_player(dir);
    copy_lesson(dir, "lesson");
    dir.write("TOP.txt", "HOUSE 110 70 210 165 question\nTREE 10 10 60 60 sub\n");
    dir.write("help.txt", "one\ntwo\nthree\n");
    struct row {
        std::vector<std::string> args;
        std::string last_line;
    };
    const row rows[] = {
        {{"boxes", "TOP.txt"}, "Wrote TOP.dat (2 boxes)."},
        {{"text", "help.txt", "TOP.hlp"}, "Wrote TOP.hlp (3 lines)."},
        {{"text", "--to-utf8", "TOP.hlp", "back.txt"}, "Wrote back.txt (3 lines)."},
        {{"render", "lesson", "--out", "shown"}, "Wrote shown (17 screens as PNG, map.svg and index.html)."},
        {{"web", "lesson", "site", "--player", "player"},
         "Wrote site (the player, and 12 lesson files with files.json and files.js in site/lesson)."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[0]);
        const auto result = dir.kit(r.args);
        EXPECT_EQ(result.status, 0) << result.err;
        ASSERT_FALSE(result.out.empty());
        const std::size_t start = result.out.rfind('\n', result.out.size() - 2);
        EXPECT_EQ(result.out.substr(start == std::string::npos ? 0 : start + 1), r.last_line + "\n");
    }
}

// Bytes that are not UTF-8, and control characters, reach the terminal escaped, never raw.
TEST(KitFiles, MessagesShowRawBytesEscaped) {
    scratch dir("files-escaped");
    dir.write("bad\xFF\x1B[31m.txt", "N\xE9\x1B 10 10 40 40 question\n");
    const auto result = dir.kit({"boxes", "bad\xFF\x1B[31m.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "bad\\xFF\\x1B[31m.txt:1: error: 'N\\xE9\\x1B' has characters code page 850 lacks\n");
}

// Code points that are no characters are named as such, not taken for characters.
TEST(KitText, SurrogatesAndCodePointsPastTheLastAreNotCharacters) {
    struct row {
        const char* name;
        std::string utf8;
        std::string err;
    };
    const row rows[] = {
        {"a surrogate", "a\xED\xA0\x80z\n",
         "src.txt:1: error: U+D800 at character 2 is a surrogate, half of a UTF-16 pair: not a character\n"},
        {"past U+10FFFF", "a\xF4\x90\x80\x80z\n",
         "src.txt:1: error: U+110000 at character 2 is beyond U+10FFFF, the last code point: not a character\n"},
        {"overlong", "a\xE0\x80\xAFz\n",
         "src.txt:1: error: byte 0xE0 at character 2 is not UTF-8 (for a text in code page 850, use --to-utf8 to make it "
         "UTF-8 first)\n"
         "src.txt:1: error: byte 0x80 at character 3 is not UTF-8 (for a text in code page 850, use --to-utf8 to make it "
         "UTF-8 first)\n"
         "src.txt:1: error: byte 0xAF at character 4 is not UTF-8 (for a text in code page 850, use --to-utf8 to make it "
         "UTF-8 first)\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("files-not-characters");
        dir.write("src.txt", r.utf8);
        const auto result = dir.kit({"text", "src.txt", "A.que"});
        EXPECT_EQ(result.status, 1);
        const auto errors = std::count(r.err.begin(), r.err.end(), '\n');
        EXPECT_EQ(result.err, r.err + "src.txt: " + std::to_string(errors) + (errors == 1 ? " error" : " errors") +
                                  ", A.que not written\n");
        EXPECT_FALSE(dir.exists("A.que"));
    }
}

// A line far longer than 32767 characters is told with its whole length, by text and by check.
TEST(KitText, AHundredMillionCharacterLineIsCountedWhole) {
    scratch dir("files-long-line");
    const std::size_t length = 100'000'000;
    {
        std::ofstream source(dir.path() / "src.txt", std::ios::binary);
        source << "short\n";
        const std::string block(1 << 20, 'x');
        for (std::size_t done = 0; done < length; done += block.size())
            source.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), length - done)));
        source << "\n\xC3\xA9t\xC3\xA9\n";
    }
    const auto made = dir.kit({"text", "src.txt", "TOP.hlp"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.err,
              "src.txt:2: warning: 100000000 characters: the help viewer shows the first 49 and passes over the rest\n");
    EXPECT_EQ(fs::file_size(dir.path() / "TOP.hlp"), 7 + length + 2 + 5);

    copy_lesson(dir, "lesson");
    fs::rename(dir.path() / "TOP.hlp", dir.path() / "lesson" / "TOP.hlp");
    const auto checked = dir.kit({"check", "lesson"});
    EXPECT_NE(checked.out.find("TOP.hlp:2: warning: line of 100000000 characters"), std::string::npos) << checked.out;
}

// text reads its source in pieces of 64 KiB: a character, a CR LF or a byte order mark cut
// between two pieces is read as if whole.
TEST(KitText, WhatIsCutBetweenTwoPiecesIsReadWhole) {
    const std::size_t piece = 64 * 1024;
    struct row {
        const char* name;
        std::string utf8;
        std::string cp850;
    };
    const std::string before(piece - 1, 'a');
    const row rows[] = {
        {"a two-byte character", before + "\xC3\xA9\n", before + "\x82\r\n"},
        {"a three-byte character", std::string(piece - 2, 'a') + "\xE2\x96\x88\n", std::string(piece - 2, 'a') + "\xDB\r\n"},
        {"CR LF", before + "\r\nb\n", before + "\r\nb\r\n"},
        {"a character broken there", before + "\xC3z\n", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("files-pieces");
        dir.write("src.txt", r.utf8);
        const auto result = dir.kit({"text", "--kind", "plain", "src.txt", "OUT.TXT"});
        if (r.cp850.empty()) {
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("src.txt:1: error: byte 0xC3 at character 65536 is not UTF-8"), std::string::npos)
                << result.err;
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(dir.read("OUT.TXT"), r.cp850);
        }
    }
}

// What the program never shows after a Ctrl-Z is not dropped unsaid.
TEST(KitText, TextAfterACtrlZIsNotDroppedUnsaid) {
    scratch dir("files-ctrl-z");
    dir.write("OLD.HLP", "shown\r\nalso shown\r\n\x1Ahidden\r\nnotes\r\n");
    const auto back = dir.kit({"text", "--to-utf8", "OLD.HLP", "old.txt"});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.err,
              "OLD.HLP:3: warning: a Ctrl-Z (byte 0x1A) ends the text here, as it does for the program: the 15 bytes after "
              "it, which no student sees, are not converted\n");
    EXPECT_EQ(dir.read("old.txt"), "shown\nalso shown\n");
    // A Ctrl-Z as the last byte, as DOS editors ended a file, is nothing to tell.
    dir.write("END.HLP", "shown\r\n\x1A");
    const auto end = dir.kit({"text", "--to-utf8", "END.HLP", "end.txt"});
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(dir.read("end.txt"), "shown\n");
}

}  // namespace
