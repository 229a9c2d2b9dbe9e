// `web`: the site holds the player and the lesson's files byte for byte (what a student can
// reach from TOP, intro.txt, and what --include names), files.json names exactly them, and a
// lesson with errors or a missing player writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "kit_run.h"

namespace {

namespace fs = std::filesystem;
using kit_testing::scratch;

const std::vector<std::string> player_files = {"index.html",         "pictutor.js",          "pictutor-scorm.js",
                                               "pictutor-engine.js", "pictutor-engine.wasm", "machine-fonts.bin",
                                               "pictutor-player-files.js", "pictutor-send.js"};

// files.js as the page reads it: each `pictutorFiles["KEY"] = "BASE64";` line, decoded.
std::map<std::string, std::string> files_in_script(const std::string& script) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const std::string head = "pictutorFiles[", middle = "] = \"", tail = "\";";
    std::map<std::string, std::string> files;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.rfind(middle);
        if (line.rfind(head, 0) != 0 || at == std::string::npos || line.size() < at + middle.size() + tail.size() ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string text = line.substr(at + middle.size(), line.size() - tail.size() - at - middle.size());
        std::string bytes;
        std::uint32_t bits = 0;
        int count = 0;
        for (const char c : text) {
            if (c == '=') break;
            bits = bits << 6 | static_cast<std::uint32_t>(digits.find(c));
            if ((count += 6) >= 8) bytes += static_cast<char>((bits >> (count -= 8)) & 0xFF);
        }
        files[line.substr(head.size(), at - head.size())] = bytes;
    }
    return files;
}

// A stand-in player: each file holds its own name, so a swapped or missing copy shows.
void make_player(const scratch& dir) {
    fs::create_directory(dir.path() / "player");
    for (const auto& name : player_files) dir.write("player/" + name, "player file " + name + "\n");
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

TEST(KitWeb, TheSiteHoldsThePlayerAndEveryLessonFileByteForByte) {
    scratch dir("web");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    // The title is intro.txt's first line, from code page 850 ("Grüße" here).
    std::string intro = dir.read("lesson/intro.txt");
    intro = "Gr\x81\xE1" "e \"im\" Garten\r\n" + intro.substr(intro.find('\n') + 1);
    dir.write("lesson/intro.txt", intro);
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    dir.write("lesson/bytes.bin", all_bytes);
    dir.write("lesson/say \"hi\".txt", "quoted");
    dir.write("lesson/one.txt", "a");  // base64's two kinds of padding
    dir.write("lesson/two.txt", "ab");
    dir.write("lesson/Notiz-\xC3\xBC.txt", "utf-8 name");
    dir.write("lesson/raw-\xE9.txt", "latin-1 name");
    fs::create_directory(dir.path() / "lesson" / "drafts");
    dir.write("lesson/drafts/old.pic", "not part of the lesson");
    // A link inside the folder is a file of the lesson; one leading out of it is not published.
    fs::create_symlink("bytes.bin", dir.path() / "lesson" / "same-bytes.bin");
    dir.write("private.txt", "outside the lesson");
    fs::create_symlink(dir.path() / "private.txt", dir.path() / "lesson" / "outside.txt");

    const std::vector<std::string> strays = {"bytes.bin", "say \"hi\".txt", "one.txt", "two.txt",
                                             "Notiz-\xC3\xBC.txt", "raw-\xE9.txt", "same-bytes.bin", "outside.txt"};
    std::vector<std::string> args = {"web", "lesson", "site", "--player", "player"};
    for (const auto& name : strays) args.insert(args.end(), {"--include", name});
    const auto made = dir.kit(args);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_NE(made.err.find("raw-\\xE9.txt: warning: its name is not UTF-8"), std::string::npos) << made.err;

    for (const auto& name : player_files) EXPECT_EQ(dir.read("site/" + name), dir.read("player/" + name)) << name;

    EXPECT_NE(made.err.find("outside.txt: warning: leads outside the lesson folder: left out of the site"),
              std::string::npos) << made.err;
    EXPECT_FALSE(dir.exists("site/lesson/outside.txt"));

    std::vector<std::string> lesson_files;
    for (const auto& e : fs::directory_iterator(dir.path() / "lesson"))
        // Not the link leading out, nor a box source.
        if (e.is_regular_file() && e.path().filename() != "outside.txt" && e.path().filename() != "TOP.txt")
            lesson_files.push_back(e.path().filename().string());
    std::sort(lesson_files.begin(), lesson_files.end());
    std::set<std::string> expected_entries(lesson_files.begin(), lesson_files.end());
    expected_entries.insert("files.json");
    expected_entries.insert("files.js");
    EXPECT_EQ(entries(dir.path() / "site" / "lesson"), expected_entries);
    for (const auto& name : lesson_files)
        EXPECT_EQ(dir.read("site/lesson/" + name), dir.read("lesson/" + name)) << name;

    // Names in byte order; a quote escaped, UTF-8 kept, a byte that is not UTF-8 read as Latin-1.
    std::string files;
    for (const auto& name : lesson_files) {
        std::string quoted;
        if (name == "say \"hi\".txt")
            quoted = "\"say \\\"hi\\\".txt\"";
        else if (name == "raw-\xE9.txt")
            quoted = "\"raw-\\u00e9.txt\"";
        else
            quoted = "\"" + name + "\"";
        files += (files.empty() ? "" : ", ") + quoted;
    }
    EXPECT_EQ(dir.read("site/lesson/files.json"),
              "{\"title\": \"Gr\xC3\xBC\xC3\x9F" "e \\\"im\\\" Garten\", \"files\": [" + files + "]}\n");

    // files.js, for a page opened from a disk: the list and every file again, under the same
    // (JSON-quoted) names.
    const auto in_script = files_in_script(dir.read("site/lesson/files.js"));
    EXPECT_EQ(in_script.size(), lesson_files.size() + 1);
    EXPECT_EQ(in_script.at("\"lesson/files.json\""), dir.read("site/lesson/files.json"));
    for (const auto& name : lesson_files) {
        std::string key = name == "say \"hi\".txt" ? "\"lesson/say \\\"hi\\\".txt\""
                          : name == "raw-\xE9.txt"   ? "\"lesson/raw-\\u00e9.txt\""
                                                      : "\"lesson/" + name + "\"";
        ASSERT_TRUE(in_script.count(key)) << key;
        EXPECT_EQ(in_script.at(key), dir.read("lesson/" + name)) << name;
    }
}

// A folder as teachers keep one: the class list, printed reports, a box source, a stray file
// whose name is not UTF-8, and an image set no box leads to.
TEST(KitWeb, TheSiteHasWhatTheWalkReachesAndIntroTxtUnlessMoreIsNamed) {
    scratch dir("web-published");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    // What a student reaches of the lesson `new` and `build` make; a box source TOP.txt is not among them.
    const std::set<std::string> reached = {"HOUSE.que", "TOP.dat", "TOP.hlp", "TOP.pal", "TOP.pic", "intro.txt"};
    dir.write("lesson/TOP.txt", dir.read("lesson-source/TOP.boxes"));
    dir.write("lesson/stulist.txt", "Ann Lee 100.00\r\n");
    dir.write("lesson/printer-output.txt", "report\r\n");
    dir.write("lesson/stray-\xFF.bin", "stray");
    for (const char* ext : {".pal", ".dat", ".pic", ".hlp"})
        fs::copy_file(dir.path() / "lesson" / (std::string("TOP") + ext), dir.path() / "lesson" / (std::string("OLD") + ext));

    struct run {
        std::vector<std::string> extra;
        int status;
        std::set<std::string> added;  // to what the walk reaches
        std::string err;              // in the report, when refused
    };
    const std::vector<run> runs = {
        {{}, 0, {}, ""},
        {{"--include", "printer-output.txt", "--include", "stray-\xFF.bin"}, 0, {"printer-output.txt", "stray-\xFF.bin"}, ""},
        {{"--include", "top.txt"}, 0, {"TOP.txt"}, ""},
        {{"--include", "stulist.txt"}, 1, {}, "stulist.txt: error: is the class list"},
        {{"--include", "stulist.txt", "--include-results"}, 0, {"stulist.txt"}, ""},
        {{"--include", "nothing.txt"}, 1, {}, "nothing.txt: error: --include names no file of the lesson folder"},
    };
    for (const run& r : runs) {
        SCOPED_TRACE(testing::PrintToString(r.extra));
        fs::remove_all(dir.path() / "site");
        std::vector<std::string> args = {"web", "lesson", "site", "--player", "player"};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        const auto made = dir.kit(args);
        ASSERT_EQ(made.status, r.status) << made.err;
        if (r.status != 0) {
            EXPECT_NE(made.err.find(r.err), std::string::npos) << made.err;
            EXPECT_FALSE(dir.exists("site/lesson"));
            continue;
        }
        std::set<std::string> expected = reached;
        expected.insert(r.added.begin(), r.added.end());
        expected.insert({"files.json", "files.js"});
        EXPECT_EQ(entries(dir.path() / "site" / "lesson"), expected);
        EXPECT_EQ(dir.read("site/lesson/files.json").find("OLD."), std::string::npos);
        EXPECT_EQ(dir.read("site/lesson/files.js").find("OLD."), std::string::npos);
    }
}

TEST(KitWeb, ASecondSiteOfTheLessonKeepsNoFileOfTheFirst) {
    scratch dir("web-again");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);
    dir.write("lesson/notes.txt", "first");
    // Published only when asked for.
    // An intro.txt whose first line is empty leaves the folder's name as the title.
    const std::string intro = dir.read("lesson/intro.txt");
    dir.write("lesson/intro.txt", "\r\n" + intro.substr(intro.find('\n') + 1));
    ASSERT_EQ(dir.kit({"web", "lesson", "site", "--player", "player", "--include", "notes.txt"}).status, 0);
    ASSERT_TRUE(dir.exists("site/lesson/notes.txt"));
    fs::remove(dir.path() / "lesson" / "notes.txt");
    const auto again = dir.kit({"web", "lesson", "site", "--player", "player"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(dir.exists("site/lesson/notes.txt"));
    EXPECT_EQ(dir.read("site/lesson/files.json").find("notes.txt"), std::string::npos);
    EXPECT_EQ(dir.read("site/lesson/files.json").rfind("{\"title\": \"lesson\", \"files\": [", 0), 0u)
        << dir.read("site/lesson/files.json");
}

TEST(KitWeb, ALessonWithErrorsOrNoPlayerWritesNothing) {
    scratch dir("web-refused");
    make_player(dir);
    ASSERT_EQ(dir.new_lesson("lesson").status, 0);

    const auto no_player = dir.kit({"web", "lesson", "site", "--player", "nowhere"});
    EXPECT_EQ(no_player.status, 1);
    EXPECT_NE(no_player.err.find("nowhere: error: no browser player here (index.html is missing)"), std::string::npos)
        << no_player.err;
    EXPECT_FALSE(dir.exists("site"));

    fs::remove(dir.path() / "lesson" / "TOP.pic");
    const auto broken = dir.kit({"web", "lesson", "site", "--player", "player"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("TOP.pic"), std::string::npos) << "check's report is shown: " << broken.out;
    EXPECT_NE(broken.out.find("error"), std::string::npos) << broken.out;
    EXPECT_NE(broken.err.find("lesson: error: the lesson has errors (above): no site written"), std::string::npos)
        << broken.err;
    EXPECT_FALSE(dir.exists("site"));

    // Asked to, it writes the broken lesson as it is: the student meets the program's own message.
    const auto forced = dir.kit({"web", "--force", "lesson", "site", "--player", "player"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("lesson: warning: the lesson has errors (above): written as --force asks"),
              std::string::npos) << forced.err;
    EXPECT_TRUE(dir.exists("site/lesson/TOP.dat"));
    EXPECT_FALSE(dir.exists("site/lesson/TOP.pic"));
    fs::remove_all(dir.path() / "site");

    const auto not_a_folder = dir.kit({"web", "missing", "site", "--player", "player"});
    EXPECT_EQ(not_a_folder.status, 1);
    EXPECT_EQ(not_a_folder.err, "missing: error: not a folder\n");
}

}  // namespace
