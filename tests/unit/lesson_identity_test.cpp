// SHA-256 and the lesson identity made with it; the record's JSON text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "content/lesson_model/lesson_identity.h"
#include "content/lesson_model/sha256.h"
#include "host/common/cp850_text.h"
#include "host/common/run_record.h"
#include "../support/lesson_builder.h"

namespace {

namespace fs = std::filesystem;

// The piece size must be above 0 or the loop would not advance. The last substr stops at the end
// of the bytes, and an empty input goes straight to finish_hex.
std::string digest_of(std::string_view bytes, std::size_t piece) {
    pictutor::sha256 h;
    for (std::size_t at = 0; at < bytes.size(); at += piece) h.add(bytes.substr(at, piece));
    return h.finish_hex();
}

// What the system's sha256sum says of the bytes.
std::string sha256sum(const fs::path& scratch, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the command reads them.
    std::ofstream(scratch, std::ios::binary) << bytes;
    const std::string cmd = "sha256sum '" + scratch.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char out[65] = {};
    // The digest is the first 64 characters of the output; the file name after it is left unread.
    // If the command cannot be started the result is empty, which equals no digest and fails the
    // comparison.
    const std::size_t got = p ? std::fread(out, 1, 64, p) : 0;
    if (p) pclose(p);
    return std::string(out, got);
}

// SHA-256 works on blocks of 64 bytes. Pieces of 1 and 63 leave blocks partly filled between
// calls, 64 fits exactly and 100000 covers many blocks in one call.
TEST(Sha256, KnownDigestsWhateverThePiecesTheBytesComeIn) {
    const struct {
        const char* name;
        std::string bytes;
        const char* digest;
    } rows[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& row : rows)
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{100000}})
            EXPECT_EQ(digest_of(row.bytes, piece), row.digest) << row.name << " in pieces of " << piece;
}

// Padding needs at least 9 bytes, one marker and eight for the length. So 55 bytes still fit one
// block, 55 + 9 = 64, and 56 need a second; 119 and 120 are the same edge one block later.
TEST(Sha256, AgreesWithSha256sumAroundThePaddingsEdges) {
    testing_support::lesson_folder scratch("sha");
    for (std::size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u}) {
        std::string bytes;
        // The multiplier is odd, so the byte values do not repeat within 256 bytes, and a
        // misplaced byte changes the digest.
        for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + 11);
        EXPECT_EQ(digest_of(bytes, 7), sha256sum(scratch.path() / "bytes", bytes)) << n << " bytes";
    }
}

// A lesson of one image set without boxes: intro.txt and TOP's four files.
struct small_lesson {
    testing_support::lesson_folder folder{"identity"};
    small_lesson() {
        // The trailing blanks and the 0x1A are there for the title test, which expects them
        // trimmed.
        folder.write("intro.txt", "Small lesson  \x1a\r\nsecond\r\n");
        folder.boxes("TOP", {});
    }
    std::string identity() const {
        // The folder is listed anew on every call, so a change made to the files beforehand is
        // seen.
        const pc::content_files files(folder.path());
        return pictutor::lesson_identity(files, files.list());
    }
};

// The identity is the digest of each file's name, a NUL, its length in 8 bytes little-endian
// and its bytes, in the byte order of the names.
TEST(LessonIdentity, IsTheDigestOfTheReachedFilesInTheWrittenForm) {
    small_lesson lesson;
    std::string stream;
    // Byte order puts capitals before small letters, so intro.txt comes last.
    for (const char* name : {"TOP.dat", "TOP.hlp", "TOP.pal", "TOP.pic", "intro.txt"}) {
        const std::string bytes = lesson.folder.read(name);
        stream += std::string(name) + '\0';
        // Shifting by 8 bits per step writes the low byte first: a length of 25 gives 0x19 and
        // then seven zero bytes.
        for (int i = 0; i < 8; ++i) stream += static_cast<char>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
        stream += bytes;
    }
    // The stream is written to a folder of its own, so it cannot become part of the lesson being
    // identified.
    testing_support::lesson_folder scratch("identity-stream");
    EXPECT_EQ(lesson.identity(), "sha256:" + sha256sum(scratch.path() / "stream", stream));
}

// Each row changes one thing and says whether the identity must follow. Files that no box reaches
// and the class list must not matter; contents and the case of names must.
TEST(LessonIdentity, ChangesWithWhatAStudentMeetsOnly) {
    const struct {
        const char* name;
        void (*change)(const testing_support::lesson_folder&);
        bool changes;
    } rows[] = {
        {"nothing", [](const testing_support::lesson_folder&) {}, false},
        {"a class list", [](const testing_support::lesson_folder& f) { f.write("stulist.txt", "Ann Lee  0.00, 0.00, 0.00 \r\n"); }, false},
        {"a file no box reaches", [](const testing_support::lesson_folder& f) { f.write("OTHER.pic", "x"); }, false},
        {"a byte of the help", [](const testing_support::lesson_folder& f) { f.write("TOP.hlp", "Help for TOQ\r\n"); }, true},
        {"the title", [](const testing_support::lesson_folder& f) { f.write("intro.txt", "Small lesson 2\r\n"); }, true},
        {"a name's case", [](const testing_support::lesson_folder& f) { fs::rename(f.path() / "TOP.pic", f.path() / "top.pic"); }, true},
        {"a byte moved between files",
         [](const testing_support::lesson_folder& f) {
             f.write("TOP.hlp", "Help for TO");
             // The added P makes this file 26 bytes instead of 25, so its length field changes
             // along with its bytes.
             f.write("intro.txt", "PSmall lesson  \x1a\r\nsecond\r\n");
         },
         true},
    };
    const std::string before = small_lesson().identity();
    // Seven characters of prefix and 64 hex digits.
    EXPECT_TRUE(before.starts_with("sha256:") && before.size() == 7 + 64) << before;
    for (const auto& row : rows) {
        // A fresh lesson per row keeps one change from carrying over into the next comparison.
        small_lesson lesson;
        row.change(lesson.folder);
        EXPECT_EQ(lesson.identity() != before, row.changes) << row.name;
    }
}

// A missing intro.txt gives an empty title rather than an error.
TEST(LessonIdentity, TheTitleIsIntrosFirstLineTrimmed) {
    small_lesson lesson;
    EXPECT_EQ(pictutor::lesson_title(pc::content_files(lesson.folder.path())), "Small lesson");
    fs::remove(lesson.folder.path() / "intro.txt");
    EXPECT_EQ(pictutor::lesson_title(pc::content_files(lesson.folder.path())), "");
}

// Texts of code page 850 go into the JSON as the characters they are, every byte of them.
TEST(RecordJson, TextsComeBackAsTheProgramsBytes) {
    // The clock stands still at the epoch, which makes the started time below predictable.
    host::record_keeper keeper(small_lesson().folder.path(), [] { return std::chrono::system_clock::time_point{}; });
    const std::string name = std::string("Zo\x89 \"Q\" \\ \x01\x7f\xff", 11);
    keeper.answer_scored({name, "A.que", 1, 2, 2, true});
    keeper.result_formed({"Zo\x89 L  1.00, 1.00, 100.00 \n", 1.0f, 1.0f, 100.0f, true});
    keeper.run_ended({name, "L", {{"TOP", 100.0f}, {"", 0.0f}}});
    keeper.finish(0);
    // Parsing the text back proves that the quotes, backslash and control character in the name
    // were escaped as JSON requires.
    const nlohmann::json r = nlohmann::json::parse(host::record_json(keeper.record()));
    const auto back = host::utf8_to_cp850(r["student"]["first_name"].get<std::string>());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, name);
    // The same bytes were passed in as image set and as first name, so both paths must convert
    // them alike.
    EXPECT_EQ(r["student"]["first_name"], r["answers"][0]["image_set"]);
    // Byte 0x89 is e with diaeresis in code page 850, U+00EB in the JSON.
    EXPECT_EQ(r["summary"]["line"], "Zo\u00eb L  1.00, 1.00, 100.00 \n");
    EXPECT_EQ(r["started"], "1970-01-01T00:00:00.000Z");
    // The section with an empty name must be kept, in its place.
    EXPECT_EQ(r["subscores"], nlohmann::json::parse(R"([{"section": "TOP", "percent": 100.0}, {"section": "", "percent": 0.0}])"));
    EXPECT_EQ(r["end"], "finished");
}

TEST(RecordJson, TimestampsInUtcToTheMillisecond) {
    using namespace std::chrono;
    EXPECT_EQ(host::utc_timestamp(system_clock::time_point(milliseconds(1767225600123))), "2026-01-01T00:00:00.123Z");
    // The year 2000 is divisible by 400 and so has a 29 February; the 999 milliseconds must not
    // round up to the next second.
    EXPECT_EQ(host::utc_timestamp(system_clock::time_point(milliseconds(951782400999))), "2000-02-29T00:00:00.999Z");
}

}  // namespace
