// The outbox: records kept whole in a folder of the user's own, oldest first, within bounds;
// what the server refuses, and what the bounds push out, kept in refused/ with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/common/record_outbox.h"
#include "../support/lesson_builder.h"

namespace {

namespace fs = std::filesystem;
using host::record_outbox;

// Drives the outbox through a real folder: open prepares it, keep stores a record under its id,
// waiting lists the records by age, and sent or refuse takes one out. The tests check this from
// outside, by reading names, bytes and permission bits from the disk. Since order and bounds
// depend on modification times, files are aged by hand and not left to the clock. Every box that
// is put to use is opened first, and a failed call explains itself through the why string.
std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the zeroed struct gives mode 0 after the failure is recorded.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A folder that cannot be opened gives an empty list because of the error code. The names are
// sorted because a directory is listed in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code e;
    for (const auto& entry : fs::directory_iterator(folder, e)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Pads with zeros to the 32 digits a record id needs: id(7) is 31 zeros and a 7. Decimal digits
// are hex digits too, and the padding makes name order follow number order.
std::string id(int n) {
    std::string s = std::to_string(n);
    return std::string(32 - s.size(), '0') + s;
}

// A folder of the test's own, gone with it.
struct scratch {
    testing_support::lesson_folder folder{"outbox"};
    // Refers into folder, which must stay declared first so that it exists when this is bound.
    const fs::path& path = folder.path();
};

// Each keep's file is made a second older than the next, so that "oldest" is certain whatever
// the file system's clock grain.
void age(const fs::path& file, int seconds_ago) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(RecordOutbox, KeepsEachRecordWholeInFoldersOfTheUsersOwn) {
    scratch s;
    // None of the three folders exists yet, so open has to create them all, and the mode of each
    // is checked.
    record_outbox box(s.path / "state" / "pictutor" / "outbox");
    std::string why;
    ASSERT_TRUE(box.open(why)) << why;
    EXPECT_EQ(mode_of(s.path / "state"), 0700u);
    EXPECT_EQ(mode_of(s.path / "state" / "pictutor"), 0700u);
    EXPECT_EQ(mode_of(box.folder()), 0700u);

    // The name holds a two-byte UTF-8 letter, so a change of encoding on the way to the disk would
    // show.
    const std::string json = "{\"id\": \"" + id(7) + "\", \"student\": {\"first_name\": \"\xc3\x89mile\"}}\n";
    ASSERT_TRUE(box.keep(id(7), json, why)) << why;
    const fs::path file = box.folder() / (id(7) + ".json");
    EXPECT_EQ(read(file), json);
    EXPECT_EQ(mode_of(file), 0600u);
    // No temporary file stays behind.
    EXPECT_EQ(names_in(box.folder()), std::vector<std::string>{id(7) + ".json"});
    ASSERT_EQ(box.waiting().size(), 1u);
    EXPECT_EQ(box.read(box.waiting()[0]), json);

    box.sent(file);
    EXPECT_TRUE(box.waiting().empty());
    EXPECT_FALSE(fs::exists(file));
}

// An outbox left readable by others is made private again when the program starts.
TEST(RecordOutbox, AnOpenFolderIsMadePrivate) {
    scratch s;
    fs::create_directories(s.path / "outbox");
    // Set explicitly, because the mode create_directories gives depends on the umask.
    fs::permissions(s.path / "outbox", fs::perms(0755));
    record_outbox box(s.path / "outbox");
    std::string why;
    ASSERT_TRUE(box.open(why)) << why;
    EXPECT_EQ(mode_of(box.folder()), 0700u);
}

TEST(RecordOutbox, WhatIsNotAFolderOfItsOwnIsRefused) {
    scratch s;
    // Makes the plain file that the first row offers as a folder.
    std::ofstream(s.path / "file") << "x";
    const struct {
        const char* name;
        fs::path folder;
    } rows[] = {
        {"a file in its place", s.path / "file"},
        {"a relative folder", "outbox"},
        {"no folder at all", fs::path()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        record_outbox box(row.folder);
        std::string why;
        EXPECT_FALSE(box.open(why));
        EXPECT_FALSE(why.empty());
    }
}

// The file's name comes from the record's id: nothing but 32 lower-case hex digits is taken.
TEST(RecordOutbox, OnlyARecordIdNamesAFile) {
    scratch s;
    record_outbox box(s.path / "outbox");
    std::string why;
    ASSERT_TRUE(box.open(why)) << why;
    // In turn: a path that climbs out of the folder, upper-case digits, 31 digits, 33 digits and
    // nothing.
    for (const char* bad : {"../../../../tmp/pictutor-escape", "0123456789ABCDEF0123456789ABCDEF",
                            "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(box.keep(bad, "{}", why));
    }
    // names_in lists hidden files as well, so a refused keep must not leave a temporary file
    // either.
    EXPECT_TRUE(names_in(box.folder()).empty());
    EXPECT_FALSE(fs::exists("/tmp/pictutor-escape.json"));
}

TEST(RecordOutbox, WaitingOldestFirstAndOnlyRecords) {
    scratch s;
    record_outbox box(s.path / "outbox");
    std::string why;
    ASSERT_TRUE(box.open(why)) << why;
    // Seconds of age by id. Oldest first gives 2, 3, 1, which is neither the order of the ids nor
    // the order of keeping, so a list sorted by name would fail.
    const std::map<int, int> age_of = {{1, 10}, {2, 30}, {3, 20}};
    for (const auto& [n, seconds] : age_of) {
        ASSERT_TRUE(box.keep(id(n), "{}", why)) << why;
        age(box.folder() / (id(n) + ".json"), seconds);
    }
    std::ofstream(box.folder() / "notes.txt") << "not a record";
    // A temporary file has a dot, the record's file name and a suffix; waiting must not offer its
    // half-written contents.
    std::ofstream(box.folder() / ("." + id(4) + ".json.Ab12Cd")) << "{";  // being written
    std::vector<std::string> order;
    for (const fs::path& p : box.waiting()) order.push_back(p.filename().string());
    EXPECT_EQ(order, (std::vector<std::string>{id(2) + ".json", id(3) + ".json", id(1) + ".json"}));
}

// Over the bounds, the oldest go to refused/, each with the reason and a message.
TEST(RecordOutbox, BoundedTheOldestMovedToRefused) {
    const std::string record(1000, 'x');
    // With records of 1000 bytes, a bound of 2500 holds two, since a third would make 3000. The
    // last row fills its bounds exactly, five files and 5000 bytes, and must lose nothing.
    const struct {
        const char* name;
        host::outbox_limits limits;
        std::size_t kept;
    } rows[] = {
        {"three files at most", {3, 1u << 20}, 3},
        {"2500 bytes at most", {100, 2500}, 2},
        {"within both", {5, 5000}, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        scratch s;
        std::vector<std::string> said;
        record_outbox box(s.path / "outbox", row.limits, [&](const std::string& line) { said.push_back(line); });
        std::string why;
        ASSERT_TRUE(box.open(why)) << why;
        for (int n = 1; n <= 5; ++n) {
            ASSERT_TRUE(box.keep(id(n), record, why)) << why;
            const fs::path file = box.folder() / (id(n) + ".json");
            // Ages run from 99 s for record 1 down to 95 s for record 5, so a lower number is
            // older. The next record is newer than these when keep applies the bounds. Setting the
            // time of a file that is gone would throw, hence the check.
            if (fs::exists(file)) age(file, 100 - n);
        }
        std::vector<std::string> expected_kept, expected_refused;
        for (int n = 1; n <= 5; ++n) {
            // With three kept, 5 - 3 = 2, so records 3, 4 and 5 stay and 1 and 2 are refused.
            const bool kept = static_cast<std::size_t>(n) > 5 - row.kept;
            (kept ? expected_kept : expected_refused).push_back(id(n) + ".json");
            // A refused record leaves two files, itself and the reason.
            if (!kept) expected_refused.push_back(id(n) + ".answer.txt");
        }
        // The record was added before its answer, but "answer" sorts before "json" in names_in.
        std::sort(expected_refused.begin(), expected_refused.end());
        EXPECT_EQ(names_in(box.folder()), expected_kept);
        EXPECT_EQ(names_in(box.refused_folder()), expected_refused);
        // One message for each record pushed out, and none when all five fit.
        EXPECT_EQ(said.size(), 5 - row.kept);
        if (row.kept < 5) {
            EXPECT_EQ(read(box.refused_folder() / (id(1) + ".json")), record);
            EXPECT_NE(read(box.refused_folder() / (id(1) + ".answer.txt")).find("full"), std::string::npos);
            EXPECT_EQ(mode_of(box.refused_folder()), 0700u);
            EXPECT_NE(said[0].find(id(1)), std::string::npos) << said[0];
        }
    }
}

// Bounds that were lowered, or a folder filled by hand, are kept at the next start too.
TEST(RecordOutbox, BoundsHoldAtOpen) {
    scratch s;
    fs::create_directories(s.path / "outbox");
    // The files are written before the box exists, so open is what must apply the bounds. Record 1
    // is the oldest at 99 s; with room for two, 1 and 2 are moved out.
    for (int n = 1; n <= 4; ++n) {
        std::ofstream(s.path / "outbox" / (id(n) + ".json")) << "{}";
        age(s.path / "outbox" / (id(n) + ".json"), 100 - n);
    }
    record_outbox box(s.path / "outbox", {2, 1u << 20});
    std::string why;
    ASSERT_TRUE(box.open(why)) << why;
    EXPECT_EQ(names_in(box.folder()), (std::vector<std::string>{id(3) + ".json", id(4) + ".json"}));
    EXPECT_TRUE(fs::exists(box.refused_folder() / (id(1) + ".json")));
    EXPECT_TRUE(fs::exists(box.refused_folder() / (id(2) + ".json")));
}

TEST(RecordOutbox, ARefusedRecordKeepsTheServersAnswerBesideIt) {
    scratch s;
    record_outbox box(s.path / "state" / "outbox");
    std::string why;
    ASSERT_TRUE(box.open(why)) << why;
    ASSERT_TRUE(box.keep(id(9), "{\"id\": 9}", why)) << why;
    // at() throws if nothing is waiting, where [] would read past the end of the list.
    ASSERT_TRUE(box.refuse(box.waiting().at(0), "HTTP 404 Not Found\n\nno such lesson"));
    // refused is a sibling of the outbox, not inside it, so refused records are not listed as
    // waiting.
    EXPECT_EQ(box.refused_folder(), s.path / "state" / "refused");
    EXPECT_TRUE(box.waiting().empty());
    EXPECT_EQ(read(box.refused_folder() / (id(9) + ".json")), "{\"id\": 9}");
    EXPECT_EQ(read(box.refused_folder() / (id(9) + ".answer.txt")), "HTTP 404 Not Found\n\nno such lesson");
    EXPECT_EQ(mode_of(box.refused_folder() / (id(9) + ".answer.txt")), 0600u);
}

// A temporary file a crash left is cleared at the next start; one that may be in the making
// (another pictutor of the same user) is left alone.
TEST(RecordOutbox, TemporariesLeftByACrashAreCleared) {
    scratch s;
    fs::create_directories(s.path / "outbox");
    const fs::path old_one = s.path / "outbox" / ("." + id(1) + ".json.aaaaaa");
    const fs::path new_one = s.path / "outbox" / ("." + id(2) + ".json.bbbbbb");
    std::ofstream(old_one) << "{\"half";
    std::ofstream(new_one) << "{\"half";
    // Two hours old against just written: age alone tells the two temporaries apart, as their
    // names have the same form.
    age(old_one, 2 * 3600);
    record_outbox box(s.path / "outbox");
    std::string why;
    ASSERT_TRUE(box.open(why)) << why;
    EXPECT_FALSE(fs::exists(old_one));
    EXPECT_TRUE(fs::exists(new_one));
    EXPECT_TRUE(box.waiting().empty());
}

TEST(RecordOutbox, AReadIsBoundedByTheLimit) {
    scratch s;
    // The byte bound of 100 for the whole outbox also limits a single read.
    record_outbox box(s.path / "outbox", {10, 100});
    std::string why;
    ASSERT_TRUE(box.open(why)) << why;
    // Written straight to the folder after open, so keep and open have no chance to apply the
    // bounds to these files. 100 bytes is still read, 101 is not, and a missing file also gives no
    // value.
    std::ofstream(box.folder() / (id(1) + ".json")) << std::string(100, 'a');
    std::ofstream(box.folder() / (id(2) + ".json")) << std::string(101, 'a');
    EXPECT_EQ(box.read(box.folder() / (id(1) + ".json")), std::string(100, 'a'));
    EXPECT_FALSE(box.read(box.folder() / (id(2) + ".json")));
    EXPECT_FALSE(box.read(box.folder() / (id(3) + ".json")));
}

TEST(RecordOutbox, TheUsersStateFolder) {
    // An absolute XDG_STATE_HOME comes first. When it is unset or relative, as "state" is in the
    // last row, the folder falls back to .local/state under HOME.
    const struct {
        std::map<std::string, std::string> env;
        const char* folder;
    } rows[] = {
        {{{"XDG_STATE_HOME", "/st"}, {"HOME", "/home/ann"}}, "/st/pictutor/outbox"},
        {{{"HOME", "/home/ann"}}, "/home/ann/.local/state/pictutor/outbox"},
        {{{"XDG_STATE_HOME", "state"}, {"HOME", "/home/ann"}}, "/home/ann/.local/state/pictutor/outbox"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        // Looks names up in the row as getenv would, with null for an unset one, so the process's
        // real environment is left alone. The pointer returned stays valid as long as the row
        // does.
        const auto env = [&](const char* name) -> const char* {
            const auto it = row.env.find(name);
            return it == row.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(record_outbox::default_folder(env), fs::path(row.folder));
    }
}

}  // namespace
