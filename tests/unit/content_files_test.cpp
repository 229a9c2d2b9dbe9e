// The lesson folder: names matched without regard to case, plain names only, stream modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "pc/content_files.h"
#include "pc/folder_files.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a temporary folder of its own. The lesson folder is a subfolder of `root`, so
// a file put directly into `root` lies outside the lessons but next to them, where "../name" would
// reach it.
class content_files_test : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs a writable string; `pattern` holds
        // the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "con-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        lessons = root / "lessons";
        fs::create_directory(lessons);
    }
    void TearDown() override {
        // The overloads that take an error code do not throw. Only one test creates locked.pal, so
        // for the others changing its permissions fails, and that must not stop the removal of the
        // folder.
        std::error_code ec;
        fs::permissions(lessons / "locked.pal", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }

    // An existing file is truncated, which lets a test use one name again for several contents.
    // The stream closes on return, so the bytes are on the disk before the folder code opens the
    // file.
    static void write_file(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // Reads the raw bytes without the folder code, so a CR that text mode added shows up. A
    // missing file gives an empty string, just as an empty file does.
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Returns what the program would see, after any text-mode translation. `c` stays an int until
    // it has been compared with -1, because byte 255 turned into a char could look like the end.
    std::string read_all(pc::dos_stream& s) {
        std::string text;
        for (int c = s.getc(); c != -1; c = s.getc()) text += static_cast<char>(c);
        return text;
    }

    fs::path root, lessons;
    // Builds a new object at each call. A test that looks at the last failure has to keep one
    // object, because that memory belongs to the object.
    pc::content_files in_lessons() { return pc::content_files(lessons); }
};

// What keeps the program inside its folder, tested both ways the folder code opens: through
// openat2(2), and as on a kernel without it (this one never takes that way by itself).
class content_files_containment : public content_files_test, public ::testing::WithParamInterface<bool> {
protected:
    // The base class goes first because it makes the folders. The way of opening is then chosen
    // before a test builds its folder object.
    void SetUp() override {
        content_files_test::SetUp();
        pc::use_openat_fallback_for_testing(without_openat2());
    }
    // The choice is made through a free function, not on the folder object, so it would outlast
    // this test. Setting it back to false keeps later tests from running on the fallback.
    void TearDown() override {
        pc::use_openat_fallback_for_testing(false);
        content_files_test::TearDown();
    }
    static bool without_openat2() { return GetParam(); }
};

// Bool() gives false and true, so each TEST_P of this fixture runs twice. The lambda puts the way
// of opening into the test's name, and a failure then tells which of the two broke.
INSTANTIATE_TEST_SUITE_P(open_ways, content_files_containment, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "without_openat2" : "openat2"; });

// The check is a static call that needs no folder: the name alone decides. The suite cannot share
// the fixture's name, since GoogleTest refuses to mix TEST and TEST_F in one suite.
TEST(content_files, plain_names) {
    struct row_case {
        const char* name;
        // A std::string, because one row holds a NUL. Built with its length of 8 it keeps the
        // ".pal" after the NUL; taken as a C string it would end at "TOP" and pass as plain.
        std::string file_name;
        bool plain;
    };
    // One dot and two dots are refused because they name folders, while three dots are an ordinary
    // name. Separators of both systems count, the slash as well as the backslash and the colon,
    // and so do control bytes; the code page's letters above 127 must pass.
    const row_case cases[] = {
        {"stem and extension", "TOP.pal", true},
        {"class list", "stulist.txt", true},
        {"blank inside", "a b.que", true},
        {"code page 850 letter", "\x82t\x82.hlp", true},
        {"three dots", "...", true},
        {"empty", "", false},
        {"parent folder", "..", false},
        {"this folder", ".", false},
        {"climbs out", "../x", false},
        {"sub-folder", "a/b", false},
        {"absolute", "/etc/passwd", false},
        {"DOS separator", "a\\b", false},
        {"drive letter", "C:TOP.pal", false},
        {"NUL inside", std::string("TOP\0.pal", 8), false},
        {"line feed inside", "TOP\n.pal", false},
        {"control character", "\x01TOP.pal", false},
        {"delete character", "TOP\x7F.pal", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pc::content_files::is_plain_name(c.file_name), c.plain);
    }
}

TEST_F(content_files_test, a_name_reaches_its_file_whatever_the_case_on_either_side) {
    write_file(lessons / "TOP.pal", "upper");
    write_file(lessons / "sub.dat", "lower");
    fs::create_directory(lessons / "dir.pic");
    auto folder = in_lessons();
    struct row_case {
        const char* asked;
        const char* found;  // nullptr: no file
    };
    // "top.pa" has nothing to cut and matches no file, so a name that is merely the beginning of
    // another is not enough. dir.pic exists but is a folder, and "../lessons/TOP.pal" would lead
    // back to a real file but is not a plain name.
    const row_case cases[] = {
        {"TOP.pal", "TOP.pal"}, {"top.pal", "TOP.pal"}, {"Top.PAL", "TOP.pal"}, {"sub.dat", "sub.dat"},
        {"SUB.DAT", "sub.dat"}, {"top.pa", nullptr},     {"top.pall", "TOP.pal"} /* cut to 3 */, {"dir.pic", nullptr},
        {"DIR.PIC", nullptr},   {"../lessons/TOP.pal", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto found = folder.find(c.asked);
        if (c.found == nullptr) {
            EXPECT_FALSE(found.has_value());
            // `find` and `open` must agree: where the first gives no name, the second gives no
            // stream in a read mode.
            EXPECT_EQ(folder.open(c.asked, "rb"), nullptr);
        } else {
            // A fatal check, because the next line dereferences the optional.
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, c.found);
            auto s = folder.open(c.asked, "rb");
            ASSERT_NE(s, nullptr);
            // The two files hold different texts, so a stream on the wrong one would be noticed.
            EXPECT_EQ(read_all(*s), read_file(lessons / c.found));
        }
    }
}

TEST_F(content_files_test, a_failed_open_is_remembered_by_the_name_dos_searched_for) {
    write_file(lessons / "TOP.pal", "x");
    auto folder = in_lessons();
    EXPECT_EQ(folder.last_refused(), "");
    struct row_case {
        const char* asked;
        const char* mode;
        const char* refused;  // last_refused() afterwards
    };
    // The rows share one folder object and depend on their order: the second succeeds and expects
    // what the first left behind. "BUTTERFLY1" has ten characters and is remembered as its first
    // eight, in capitals. A name that is not plain and a mode that is not one count as failures
    // too, although TOP.pal exists.
    const row_case cases[] = {
        {"ghost.pic", "rb", "GHOST.PIC"},
        {"top.pal", "rb", "GHOST.PIC"},  // a success leaves the last failure
        {"BUTTERFLY1.que", "r", "BUTTERFL.QUE"},
        {"\x82t\x82.hlp", "r", "\x90T\x90.HLP"},
        {"a.b.que", "r", "A.B.QUE"},  // no short form: the whole name
        {"../TOP.pal", "rb", "../TOP.PAL"},
        {"TOP.pal", "q", "TOP.PAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        (void)folder.open(c.asked, c.mode);
        EXPECT_EQ(folder.last_refused(), c.refused);
    }
    (void)folder.open("ghost.pic", "rb");
    // The failure is made afresh just before, because the last row failed through its mode and not
    // through a missing file.
    EXPECT_EQ(folder.last_refused_reason(), "No such file or directory");
}

TEST_F(content_files_test, names_that_differ_only_in_case_reach_one_file_whatever_the_spelling) {
    write_file(lessons / "top.pal", "a");
    write_file(lessons / "Top.pal", "b");
    write_file(lessons / "TOP.pal", "c");
    auto folder = in_lessons();
    // The first in byte order ('O' before 'o'), however the program spells it.
    for (const char* asked : {"top.pal", "Top.pal", "TOP.pal", "tOP.PAL"}) {
        SCOPED_TRACE(asked);
        // Even "top.pal", which exists in exactly that spelling, gives TOP.pal. An exact match has
        // no priority, so one box name cannot reach different files depending on how it was typed.
        EXPECT_EQ(folder.find(asked), "TOP.pal");
        auto s = folder.open(asked, "rb");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_all(*s), "c");
    }
}

TEST_F(content_files_test, names_are_cut_to_eight_and_three_as_dos_cut_them) {
    // LONGLE~1.QUE looks like a short name with a number. "longlesson12.que" is cut to
    // "longless.que", which does not exist, so the whole name is tried next; the file with the
    // tilde must not be taken for it.
    for (const char* name : {"QUESTION.QUE", "ABCDEFGH.hlp", "longlesson12.que", "LONGLE~1.QUE", "a.b.que", "x", "sub.dat"})
        write_file(lessons / name, name);
    write_file(lessons / "KEYBOARD.pal", "short form");
    write_file(lessons / "KEYBOARD1.pal", "whole name");
    auto folder = in_lessons();
    struct row_case {
        const char* asked;
        const char* found;  // nullptr: no file
    };
    // The cut name is looked up first and the whole name after it, both without regard to case.
    // "QUESTION12" and "question1" therefore share one file. "SUBSTANCE.dat" must not fall back to
    // sub.dat, which only begins alike.
    const row_case cases[] = {
        {"QUESTION12.que", "QUESTION.QUE"},    // a 10-character box name opens its 8-character file
        {"question1.QUE", "QUESTION.QUE"},     // 9 characters, another case
        {"ABCDEFGHIJ.hlpx", "ABCDEFGH.hlp"},   // the extension is cut to 3 as well
        {"longlesson12.que", "longlesson12.que"},  // no file of the cut name: the whole name
        {"KEYBOARD1.pal", "KEYBOARD.pal"},     // both exist: DOS's file first
        {"a.b.que", "a.b.que"},                // no short form: the whole name only
        {"A.B.QUE", "a.b.que"},
        {"x.", "x"},                           // an empty extension is no extension
        {"SUBSTANCE.dat", nullptr},            // "SUBSTANC.dat" does not exist, nor the whole name
        {"QUESTION", nullptr},                 // no extension is not any extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto found = folder.find(c.asked);
        if (c.found == nullptr) {
            // The streamed `*found` is evaluated only when the check fails, which is when the
            // optional holds a name.
            EXPECT_FALSE(found.has_value()) << *found;
        } else {
            // Compares the optional itself, so an empty one fails the check and is never
            // dereferenced.
            EXPECT_EQ(found, c.found);
        }
    }
}

TEST_F(content_files_test, letters_of_code_page_850_match_without_regard_to_case) {
    // On the disk as the old PC wrote it (code page 850 bytes), and as a modern system
    // copies it (UTF-8).
    write_file(lessons / "\x90T\x90.HLP", "cp850");      // ETE with acute accents
    // The literal is split because a hex escape takes every hex digit that follows: the C of
    // "COLE" would become part of it.
    write_file(lessons / "\xC3\x89" "COLE.QUE", "utf-8");   // ECOLE, the E acute in UTF-8
    write_file(lessons / "\xFF\xFE.pal", "not UTF-8");  // bytes that are no UTF-8: taken as they are
    auto folder = in_lessons();
    struct row_case {
        const char* asked;  // as a box name holds it: code page 850
        const char* found;
    };
    // In code page 850 byte 0x82 is the small e acute and 0x90 the capital; in UTF-8 the capital
    // is 0xC3 0x89. Both box spellings reach the UTF-8 file, and `find` answers with the bytes the
    // disk holds, not with those that were asked for.
    const row_case cases[] = {
        {"\x82t\x82.hlp", "\x90T\x90.HLP"},
        {"\x90T\x90.hlp", "\x90T\x90.HLP"},
        {"\x82" "cole.que", "\xC3\x89" "COLE.QUE"},
        {"\x90" "COLE.QUE", "\xC3\x89" "COLE.QUE"},
        {"\xFF\xFE.PAL", "\xFF\xFE.pal"},
        {"ete.hlp", nullptr},  // an accent is not a letter without one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto found = folder.find(c.asked);
        if (c.found == nullptr)
            EXPECT_FALSE(found.has_value());
        else
            EXPECT_EQ(found, c.found);
    }
}

TEST_F(content_files_test, names_that_are_not_plain_open_nothing_even_when_the_file_exists) {
    write_file(root / "x", "outside");
    fs::create_directory(lessons / "a");
    write_file(lessons / "a" / "b", "inside a folder");
    auto folder = in_lessons();
    // "../x" and "a/b" lead to files that exist, so only the check of the name can make them fail.
    for (const char* name : {"../x", "a/b", "..", "C:x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(folder.open(name, "rb"), nullptr);
        // The append and write modes could create or empty a file, so they are tried along with
        // reading.
        EXPECT_EQ(folder.open(name, "at"), nullptr);
        EXPECT_EQ(folder.open(name, "wb"), nullptr);
    }
    // Shows that "wb" on "../x" did not truncate the file before it was refused.
    EXPECT_EQ(read_file(root / "x"), "outside");
}

TEST_F(content_files_test, modes_that_are_not_modes_open_nothing) {
    write_file(lessons / "TOP.pal", "x");
    auto folder = in_lessons();
    // TOP.pal exists, so the mode alone causes the failure. "rbt" asks for binary and text at
    // once, "r++" and "bb" repeat a letter, and "rw" names two basic modes.
    for (const char* mode : {"", "x", "rbt", "r++", "bb", "rw"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(folder.open("TOP.pal", mode), nullptr);
    }
}

TEST_F(content_files_test, the_class_list_gets_cr_lf_lines_appended_across_runs) {
    auto folder = in_lessons();
    EXPECT_EQ(folder.open("stulist.txt", "rb"), nullptr) << "read modes need an existing file";
    {
        auto s = folder.open("stulist.txt", "at");
        ASSERT_NE(s, nullptr);
        // There is no call of `close` in this block: the stream writes its text when it is
        // destroyed at the closing brace. The final check of the file relies on that.
        s->write_text("Ann Lee  3.00, 2.00, 66.67 \n");
    }
    {
        auto s = folder.open("STULIST.TXT", "at");  // another case reaches the same file
        ASSERT_NE(s, nullptr);
        s->write_text("   0.00, 0.00, 0.00 \n");
        EXPECT_EQ(s->close(), 0);
    }
    // A file under the second spelling would mean that the append had started a second class list.
    EXPECT_FALSE(fs::exists(lessons / "STULIST.TXT"));
    EXPECT_EQ(read_file(lessons / "stulist.txt"), "Ann Lee  3.00, 2.00, 66.67 \r\n   0.00, 0.00, 0.00 \r\n");
}

TEST_F(content_files_test, binary_writes_are_raw_and_w_truncates) {
    write_file(lessons / "Data.bin", "old contents");
    auto folder = in_lessons();
    {
        auto s = folder.open("data.bin", "wb");
        ASSERT_NE(s, nullptr);
        // Arguments are the item size and the number of items, as in fwrite, and the result counts
        // items: five of one byte each. The CR already in the data must not be doubled.
        EXPECT_EQ(s->write("a\nb\r\n", 1, 5), 5u);
    }
    {
        auto s = folder.open("DATA.BIN", "ab");
        ASSERT_NE(s, nullptr);
        s->write_text("\n");
    }
    // The old contents are gone, the five bytes are as given, and the appended LF got no CR
    // because "ab" is binary.
    EXPECT_EQ(read_file(lessons / "Data.bin"), "a\nb\r\n\n");
    EXPECT_FALSE(fs::exists(lessons / "data.bin"));
    {
        auto s = folder.open("new.txt", "w");  // no 'b': text mode
        ASSERT_NE(s, nullptr);
        s->write_text("x\n");
    }
    EXPECT_EQ(read_file(lessons / "new.txt"), "x\r\n");
}

TEST_F(content_files_test, read_update_mode_reads_and_fails_on_a_read_only_file) {
    // The length is given because the data holds NUL bytes; without it the string would end after
    // the first byte.
    write_file(lessons / "TOP.pal", std::string("\x01\x00\x3F\x00", 4));
    auto folder = in_lessons();
    {
        auto s = folder.open("top.pal", "r+b");
        ASSERT_NE(s, nullptr);
        std::int16_t words[2] = {};
        unsigned char bytes[4];
        // Two items of two bytes each: the result is the number of items, not of bytes.
        EXPECT_EQ(s->read(bytes, 2, 2), 2u);
        // Puts the words together low byte first, whatever the host's byte order: 0x3F and 0x00
        // give 63.
        words[0] = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
        words[1] = static_cast<std::int16_t>(bytes[2] | bytes[3] << 8);
        EXPECT_EQ(words[0], 1);
        EXPECT_EQ(words[1], 63);
    }
    // The skip leaves the test here, so root still runs the part above. File permissions do not
    // bind root, and the refusal below would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "root may write to a read-only file";
    write_file(lessons / "locked.pal", "x");
    fs::permissions(lessons / "locked.pal", fs::perms::owner_read);
    // Update mode needs the right to write, so it fails on the file that the next line can still
    // open for reading.
    EXPECT_EQ(folder.open("LOCKED.pal", "r+b"), nullptr);
    EXPECT_NE(folder.open("LOCKED.pal", "rb"), nullptr);
}

TEST_F(content_files_test, read_counts_whole_items_and_takes_a_pushed_back_byte_first) {
    write_file(lessons / "box.dat", "ABCDE");
    auto folder = in_lessons();
    {
        auto s = folder.open("box.dat", "rb");
        char items[8] = {};
        // Five bytes make two whole items of two.
        EXPECT_EQ(s->read(items, 2, 3), 2u) << "the fifth byte is half an item";
        EXPECT_EQ(std::string(items, 4), "ABCD");
        EXPECT_EQ(s->getc(), -1) << "the partial item was consumed";
    }
    {
        auto s = folder.open("box.dat", "rb");
        EXPECT_EQ(s->getc(), 'A');
        EXPECT_EQ(s->ungetc('A'), 'A');
        char items[4] = {};
        // The pushed-back 'A' is the first byte of the first item and the disk continues with
        // "BCD", so the items are "AB" and "CD".
        EXPECT_EQ(s->read(items, 2, 2), 2u);
        EXPECT_EQ(std::string(items, 4), "ABCD");
    }
}

TEST_F(content_files_test, getc_gives_bytes_0_to_255_and_one_pushed_back_byte) {
    write_file(lessons / "bytes.bin", std::string("\xFF\x00Z", 3));
    auto folder = in_lessons();
    auto s = folder.open("bytes.bin", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getc(), 0xFF) << "byte 255 is not the end";
    // -1 is no byte: pushing it back is refused and takes up no room, as the next push shows.
    EXPECT_EQ(s->ungetc(-1), -1);
    EXPECT_EQ(s->ungetc('q'), 'q');
    EXPECT_EQ(s->ungetc('r'), -1) << "one byte of push-back";
    EXPECT_EQ(s->getc(), 'q');
    // A NUL is data like any other byte and does not end the reading.
    EXPECT_EQ(s->getc(), 0x00);
    EXPECT_EQ(s->getc(), 'Z');
    EXPECT_EQ(s->getc(), -1);
    // A byte can be pushed back even after the end was reached; once it is read, the end is
    // reported again.
    EXPECT_EQ(s->ungetc('\n'), '\n');
    EXPECT_EQ(s->getc(), '\n');
    EXPECT_EQ(s->getc(), -1);
}

TEST_F(content_files_test, text_reads_join_cr_lf_and_stop_at_ctrl_z) {
    // Thirteen bytes: seven of text with its line ends, the Ctrl-Z and the five letters of
    // "after". The literal is split so that the 'a' is not read as a hex digit.
    write_file(lessons / "intro.txt", std::string("a\r\nb\rc\n\x1A" "after", 13));
    auto folder = in_lessons();
    auto text = folder.open("INTRO.TXT", "rt");
    ASSERT_NE(text, nullptr);
    // Only the pair CR LF becomes LF. The single CR stays, and neither the Ctrl-Z nor what follows
    // it is delivered.
    EXPECT_EQ(read_all(*text), "a\nb\rc\n");
    auto binary = folder.open("intro.txt", "rb");
    EXPECT_EQ(read_all(*binary), std::string("a\r\nb\rc\n\x1A" "after", 13));
}

TEST_F(content_files_test, append_creates_a_missing_file_under_the_name_given) {
    auto folder = in_lessons();
    auto s = folder.open("New.Txt", "a");
    ASSERT_NE(s, nullptr);
    s->write_text("1\n");
    // Destroys the stream so that its text is on the disk before the file is read back.
    s.reset();
    EXPECT_EQ(read_file(lessons / "New.Txt"), "1\r\n");
}

TEST_P(content_files_containment, symbolic_links_work_inside_the_folder_and_reach_nothing_outside) {
    write_file(root / "secret", "outside the lesson");
    write_file(lessons / "real.hlp", "inside");
    fs::create_symlink("real.hlp", lessons / "TOP.hlp");
    fs::create_symlink("real.txt", lessons / "stulist.txt");  // dangling, but inside
    // Links that lead out come in several kinds: absolute, relative with "..", through another
    // link, and dangling. The dangling ones matter for writing, since opening them could create a
    // file outside.
    fs::create_symlink(root / "secret", lessons / "intro.txt");
    fs::create_symlink("../secret", lessons / "A.hlp");
    fs::create_symlink("A.hlp", lessons / "chain.hlp");  // a plain name, then out
    fs::create_symlink("../class.txt", lessons / "list.txt");  // dangling, outside
    fs::create_symlink(root / "report.txt", lessons / "printer-output.txt");
    auto folder = in_lessons();

    auto inside = folder.open("top.hlp", "rb");
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(read_all(*inside), "inside");
    {
        auto s = folder.open("stulist.txt", "at");
        ASSERT_NE(s, nullptr) << folder.last_error();
        s->write_text("line\n");
        EXPECT_EQ(s->close(), 0);
    }
    // The append went through the dangling link and created its target, which lies inside the
    // folder.
    EXPECT_EQ(read_file(lessons / "real.txt"), "line\r\n");

    for (const char* name : {"intro.txt", "A.hlp", "chain.hlp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(folder.open(name, "rb"), nullptr);
        // The reason tells this refusal apart from a missing file; a null stream alone would not.
        EXPECT_EQ(folder.last_error(), "Leads outside the lesson folder");
    }
    for (const char* name : {"list.txt", "printer-output.txt", "intro.txt", "chain.hlp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(folder.open(name, "at"), nullptr);
        EXPECT_EQ(folder.open(name, "wb"), nullptr);
        // The report goes through another function than the streams and needs the same
        // containment. It returns the reason as text, and an empty text means success.
        EXPECT_EQ(pc::append_to_folder_file(folder.files(), name, "report"), "Leads outside the lesson folder");
    }
    // The dangling links must not have created their targets, and the secret below must be neither
    // emptied nor added to.
    EXPECT_FALSE(fs::exists(root / "class.txt"));
    EXPECT_FALSE(fs::exists(root / "report.txt"));
    EXPECT_EQ(read_file(root / "secret"), "outside the lesson");
}

// Without openat2 only a link to a plain name can be checked to stay inside; one into a
// subfolder is refused. This also tells that the tests really take the way they name.
TEST_P(content_files_containment, a_link_into_a_subfolder_is_followed_only_where_it_can_be_checked) {
    fs::create_directory(lessons / "pictures");
    write_file(lessons / "pictures" / "real.hlp", "inside");
    fs::create_symlink("pictures/real.hlp", lessons / "TOP.hlp");
    auto folder = in_lessons();
    auto s = folder.open("TOP.hlp", "rb");
    // The same link gives opposite results in the two runs, so a run that silently took the other
    // way would fail here.
    if (without_openat2()) {
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(folder.last_error(), "Leads outside the lesson folder");
    } else {
        ASSERT_NE(s, nullptr) << folder.last_error();
        EXPECT_EQ(read_all(*s), "inside");
    }
}

TEST_P(content_files_containment, what_is_not_a_regular_file_is_refused_without_waiting) {
    // A FIFO would block the open for good, waiting for a reader or a writer that never comes.
    ASSERT_EQ(mkfifo((lessons / "stulist.txt").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((lessons / "TOP.pal").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((lessons / "printer-output.txt").c_str(), 0644), 0);
    // This folder's name differs from the FIFO's only in case and comes first in byte order. The
    // checks below still expect the FIFO's reason, so the folder must not be taken for the class
    // list.
    fs::create_directory(lessons / "STULIST.TXT");
    auto folder = in_lessons();
    EXPECT_FALSE(folder.find("top.pal").has_value());
    // For reading, a FIFO counts as no file at all, hence the reason of a missing file.
    for (const char* mode : {"rb", "r+b", "r"}) {
        EXPECT_EQ(folder.open("TOP.pal", mode), nullptr) << mode;
        EXPECT_EQ(folder.last_error(), "No such file or directory");
    }
    // The modes that may create a file do reach the FIFO under the name given, and name what is
    // wrong with it.
    for (const char* mode : {"at", "ab", "wb"}) {
        EXPECT_EQ(folder.open("stulist.txt", mode), nullptr) << mode;
        EXPECT_EQ(folder.last_error(), "Not a regular file");
    }
    EXPECT_EQ(pc::append_to_folder_file(folder.files(), "printer-output.txt", "report"), "Not a regular file");
    // With a reader at the other end the open itself would succeed: still refused.
    const int reader = ::open((lessons / "stulist.txt").c_str(), O_RDONLY | O_NONBLOCK);
    // A FIFO opened for reading without blocking succeeds at once, even with no writer, so this
    // check does not wait either.
    ASSERT_GE(reader, 0);
    EXPECT_EQ(folder.open("stulist.txt", "at"), nullptr);
    EXPECT_EQ(folder.last_error(), "Not a regular file");
    ::close(reader);

    // Puts a folder where the FIFO was, under the very name asked for, so the reason changes.
    fs::remove(lessons / "stulist.txt");
    fs::create_directory(lessons / "stulist.txt");
    EXPECT_EQ(folder.open("stulist.txt", "at"), nullptr);
    EXPECT_EQ(folder.last_error(), "Is a directory");
}

TEST_F(content_files_test, skipping_to_the_line_end_stops_at_every_line_end_byte) {
    struct row_case {
        const char* name;
        std::string bytes;
        std::size_t skipped;
        int next;  // the byte read after the skip
    };
    const std::string long_text(200000, '\0');  // longer than one read from the disk
    // The skip returns how many bytes it passed and leaves the line end unread for the next
    // `getc`. The top bit is ignored in the comparison: 0x8A without it is 0x0A, an LF, and 0x8D
    // and 0x9A match CR and Ctrl-Z likewise. 0x8B becomes 0x0B, which ends no line, so it is
    // passed over.
    const row_case cases[] = {
        {"LF", "abc\ndef", 3, '\n'},
        {"CR", "abc\rdef", 3, '\r'},
        {"Ctrl-Z", "ab\x1A" "c", 2, 0x1A},
        {"LF with the top bit", "a\x8A", 1, 0x8A},
        {"CR with the top bit", "a\x8D", 1, 0x8D},
        {"Ctrl-Z with the top bit", "a\x9A", 1, 0x9A},
        {"other bytes with the top bit are text", "\x80\x8B\xFF\n", 3, '\n'},
        {"to the end", "abc", 3, -1},
        {"a line end first", "\nabc", 0, '\n'},
        {"nothing", "", 0, -1},
        {"a long line of NULs", long_text + "\r\n", long_text.size(), '\r'},
        {"a long line to the end", long_text, long_text.size(), -1},
    };
    auto folder = in_lessons();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(lessons / "line.txt", c.bytes);
        auto s = folder.open("line.txt", "rb");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->skip_to_line_end(), c.skipped);
        EXPECT_EQ(s->getc(), c.next);
    }
    write_file(lessons / "line.txt", "bc\n");
    auto s = folder.open("line.txt", "rb");
    // The pushed-back 'a' counts with the "bc" from the disk, which makes three.
    s->ungetc('a');
    EXPECT_EQ(s->skip_to_line_end(), 3u) << "a pushed-back byte is passed over first";
    // Pushes a second LF in front of the one that stopped the skip. The skip has to look at the
    // pushed-back byte before the file's own.
    s->ungetc('\n');
    EXPECT_EQ(s->skip_to_line_end(), 0u) << "a pushed-back line end stops the skip";
    EXPECT_EQ(s->getc(), '\n');
}

TEST_F(content_files_test, reading_asks_before_each_read_from_the_disk) {
    write_file(lessons / "big.txt", std::string(300000, 'x'));
    int reads = 0;
    // The second argument is called before each read from the disk and may throw. Throwing at the
    // second call shows that 300000 bytes take more than one read and that the question is asked
    // again between them.
    pc::content_files folder(lessons, [&] {
        if (++reads == 2) throw std::runtime_error("switched off");
    });
    auto s = folder.open("big.txt", "rb");
    ASSERT_NE(s, nullptr);
    // The exception has to pass through the skip to its caller.
    EXPECT_THROW(s->skip_to_line_end(), std::runtime_error) << "a long skip still notices switching off";
    EXPECT_EQ(reads, 2);
}

// An append that fails part-way (a full disk; here the process's file size limit) is taken
// back whole and reported, so that the class list never holds a torn line.
TEST_F(content_files_test, an_append_that_fails_part_way_leaves_no_torn_line) {
    write_file(lessons / "stulist.txt", "Ann Lee  1.00, 1.00, 100.00 \r\n");
    const auto before = fs::file_size(lessons / "stulist.txt");
    auto folder = in_lessons();
    auto s = folder.open("stulist.txt", "at");
    ASSERT_NE(s, nullptr);
    // The text is accepted while there is still room. The limit is set afterwards and `close` is
    // expected to fail, so the bytes must reach the disk only there.
    s->write_text("Bob Roe  2.00, 1.00, 50.00 \n");

    struct sigaction ignore {}, old {};
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with an error code
    // instead, which the folder code can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    // The list holds 30 bytes, so the limit is 40. The new line has 29 with its CR LF, and only
    // its first ten, "Bob Roe  2", would fit. Only the soft limit is lowered, so it can be raised
    // again without special rights.
    limit.rlim_cur = before + 10;  // room for part of the line only
    setrlimit(RLIMIT_FSIZE, &limit);
    const int closed = s->close();
    // The limit and the signal's handling belong to the whole process, so both are put back before
    // the checks and the later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(closed, -1);
    EXPECT_EQ(s->error(), "File too large");
    // The bytes that did fit are gone again, and the old line is whole.
    EXPECT_EQ(read_file(lessons / "stulist.txt"), "Ann Lee  1.00, 1.00, 100.00 \r\n");
}

// Another computer holding the shared class list's lock: the append waits for it, so the
// other line goes in first and whole.
TEST_F(content_files_test, an_append_waits_for_the_lock_another_process_holds) {
    const fs::path list = lessons / "stulist.txt";
    write_file(list, "");
    // The child reports through this pipe that it holds the lock. Otherwise the append could run
    // before the lock was taken and prove nothing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // These locks belong to a process, so a second holder within the test's own process would not
    // make the append wait.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so it never runs the fixture's TearDown, which would
    // delete the folder under the parent.
    if (child == 0) {
        const int fd = ::open(list.c_str(), O_WRONLY | O_APPEND);
        // The start and the length stay zero; counted from SEEK_SET, a length of zero locks the
        // whole file, however far it grows.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLKW, &whole) != 0) _exit(1);
        if (::write(ready[1], "L", 1) != 1) _exit(1);
        // Holds the lock for 0.3 seconds before writing. An append that ignored the lock would get
        // its line in first, and the order in the file would show it.
        usleep(300000);
        const char line[] = "other computer\r\n";
        if (::write(fd, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) _exit(1);
        _exit(0);  // the lock goes with the process
    }
    char byte = 0;
    // Blocks until the child has the lock.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // This text carries its own CR LF; the line in the file is compared with exactly these bytes.
    EXPECT_EQ(pc::append_to_folder_file(pc::folder_files(lessons), "stulist.txt", "this computer\r\n"), "");
    int status = 0;
    waitpid(child, &status, 0);
    // The child ends with 1 if its open, its lock or one of its writes failed, and the order of
    // the lines would then mean nothing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(list), "other computer\r\nthis computer\r\n");
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
