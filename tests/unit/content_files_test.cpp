// The lesson folder: names matched without regard to case, plain names only, stream modes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/content_files.h"

namespace {

namespace fs = std::filesystem;

class content_files_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "con-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        lessons = root / "lessons";
        fs::create_directory(lessons);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(lessons / "locked.pal", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }

    static void write_file(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string read_all(pc::dos_stream& s) {
        std::string text;
        for (int c = s.getc(); c != -1; c = s.getc()) text += static_cast<char>(c);
        return text;
    }

    fs::path root, lessons;
    pc::content_files in_lessons() { return pc::content_files(lessons); }
};

TEST(content_files, plain_names) {
    struct row_case {
        const char* name;
        std::string file_name;
        bool plain;
    };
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
    const row_case cases[] = {
        {"TOP.pal", "TOP.pal"}, {"top.pal", "TOP.pal"}, {"Top.PAL", "TOP.pal"}, {"sub.dat", "sub.dat"},
        {"SUB.DAT", "sub.dat"}, {"top.pa", nullptr},     {"top.pall", nullptr}, {"dir.pic", nullptr},
        {"DIR.PIC", nullptr},   {"../lessons/TOP.pal", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto found = folder.find(c.asked);
        if (c.found == nullptr) {
            EXPECT_FALSE(found.has_value());
            EXPECT_EQ(folder.open(c.asked, "rb"), nullptr);
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->filename().string(), c.found);
            auto s = folder.open(c.asked, "rb");
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(read_all(*s), read_file(lessons / c.found));
        }
    }
}

TEST_F(content_files_test, names_that_differ_only_in_case_exact_first_then_sorted) {
    write_file(lessons / "top.pal", "a");
    write_file(lessons / "Top.pal", "b");
    write_file(lessons / "TOP.pal", "c");
    auto folder = in_lessons();
    EXPECT_EQ(folder.find("top.pal")->filename(), "top.pal");
    EXPECT_EQ(folder.find("Top.pal")->filename(), "Top.pal");
    EXPECT_EQ(folder.find("TOP.pal")->filename(), "TOP.pal");
    EXPECT_EQ(folder.find("tOP.PAL")->filename(), "TOP.pal");  // byte order: 'O' before 'o'
}

TEST_F(content_files_test, names_that_are_not_plain_open_nothing_even_when_the_file_exists) {
    write_file(root / "x", "outside");
    fs::create_directory(lessons / "a");
    write_file(lessons / "a" / "b", "inside a folder");
    auto folder = in_lessons();
    for (const char* name : {"../x", "a/b", "..", "C:x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(folder.open(name, "rb"), nullptr);
        EXPECT_EQ(folder.open(name, "at"), nullptr);
        EXPECT_EQ(folder.open(name, "wb"), nullptr);
    }
    EXPECT_EQ(read_file(root / "x"), "outside");
}

TEST_F(content_files_test, modes_that_are_not_modes_open_nothing) {
    write_file(lessons / "TOP.pal", "x");
    auto folder = in_lessons();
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
        s->write_text("Ann Lee  3.00, 2.00, 66.67 \n");
    }
    {
        auto s = folder.open("STULIST.TXT", "at");  // another case reaches the same file
        ASSERT_NE(s, nullptr);
        s->write_text("   0.00, 0.00, 0.00 \n");
        EXPECT_EQ(s->close(), 0);
    }
    EXPECT_FALSE(fs::exists(lessons / "STULIST.TXT"));
    EXPECT_EQ(read_file(lessons / "stulist.txt"), "Ann Lee  3.00, 2.00, 66.67 \r\n   0.00, 0.00, 0.00 \r\n");
}

TEST_F(content_files_test, binary_writes_are_raw_and_w_truncates) {
    write_file(lessons / "Data.bin", "old contents");
    auto folder = in_lessons();
    {
        auto s = folder.open("data.bin", "wb");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->write("a\nb\r\n", 1, 5), 5u);
    }
    {
        auto s = folder.open("DATA.BIN", "ab");
        ASSERT_NE(s, nullptr);
        s->write_text("\n");
    }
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
    write_file(lessons / "TOP.pal", std::string("\x01\x00\x3F\x00", 4));
    auto folder = in_lessons();
    {
        auto s = folder.open("top.pal", "r+b");
        ASSERT_NE(s, nullptr);
        std::int16_t words[2] = {};
        unsigned char bytes[4];
        EXPECT_EQ(s->read(bytes, 2, 2), 2u);
        words[0] = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
        words[1] = static_cast<std::int16_t>(bytes[2] | bytes[3] << 8);
        EXPECT_EQ(words[0], 1);
        EXPECT_EQ(words[1], 63);
    }
    if (geteuid() == 0) GTEST_SKIP() << "root may write to a read-only file";
    write_file(lessons / "locked.pal", "x");
    fs::permissions(lessons / "locked.pal", fs::perms::owner_read);
    EXPECT_EQ(folder.open("LOCKED.pal", "r+b"), nullptr);
    EXPECT_NE(folder.open("LOCKED.pal", "rb"), nullptr);
}

TEST_F(content_files_test, read_counts_whole_items_and_takes_a_pushed_back_byte_first) {
    write_file(lessons / "box.dat", "ABCDE");
    auto folder = in_lessons();
    {
        auto s = folder.open("box.dat", "rb");
        char items[8] = {};
        EXPECT_EQ(s->read(items, 2, 3), 2u) << "the fifth byte is half an item";
        EXPECT_EQ(std::string(items, 4), "ABCD");
        EXPECT_EQ(s->getc(), -1) << "the partial item was consumed";
    }
    {
        auto s = folder.open("box.dat", "rb");
        EXPECT_EQ(s->getc(), 'A');
        EXPECT_EQ(s->ungetc('A'), 'A');
        char items[4] = {};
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
    EXPECT_EQ(s->ungetc(-1), -1);
    EXPECT_EQ(s->ungetc('q'), 'q');
    EXPECT_EQ(s->ungetc('r'), -1) << "one byte of push-back";
    EXPECT_EQ(s->getc(), 'q');
    EXPECT_EQ(s->getc(), 0x00);
    EXPECT_EQ(s->getc(), 'Z');
    EXPECT_EQ(s->getc(), -1);
    EXPECT_EQ(s->ungetc('\n'), '\n');
    EXPECT_EQ(s->getc(), '\n');
    EXPECT_EQ(s->getc(), -1);
}

TEST_F(content_files_test, text_reads_join_cr_lf_and_stop_at_ctrl_z) {
    write_file(lessons / "intro.txt", std::string("a\r\nb\rc\n\x1A" "after", 13));
    auto folder = in_lessons();
    auto text = folder.open("INTRO.TXT", "rt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(read_all(*text), "a\nb\rc\n");
    auto binary = folder.open("intro.txt", "rb");
    EXPECT_EQ(read_all(*binary), std::string("a\r\nb\rc\n\x1A" "after", 13));
}

TEST_F(content_files_test, append_creates_a_missing_file_under_the_name_given) {
    auto folder = in_lessons();
    auto s = folder.open("New.Txt", "a");
    ASSERT_NE(s, nullptr);
    s->write_text("1\n");
    s.reset();
    EXPECT_EQ(read_file(lessons / "New.Txt"), "1\r\n");
}

}  // namespace
