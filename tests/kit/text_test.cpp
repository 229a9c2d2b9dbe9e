// `text`: texts written today become the code page 850 bytes the program shows, and back; what
// the author is told about characters and lines the program cannot show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit_run.h"

namespace {

using kit_testing::scratch;

TEST(KitText, Utf8ToCodePage850AndBack) {
    struct row {
        const char* name;
        std::string utf8;   // the author's text
        std::string cp850;  // what the program gets
        std::string back;   // --to-utf8 of that
    };
    const row rows[] = {
        {"plain lines", "\\Q2\nWhich one?\n", "\\Q2\r\nWhich one?\r\n", "\\Q2\nWhich one?\n"},
        {"letters of code page 850", "\xC3\x89t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich, \xC2\xBD \xE2\x96\x88\n",
         "\x90t\x82 \x85 Z\x81rich, \xAB \xDB\r\n", "\xC3\x89t\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich, \xC2\xBD \xE2\x96\x88\n"},
        {"CR LF in the source", "one\r\ntwo\r\n", "one\r\ntwo\r\n", "one\ntwo\n"},
        {"CR LF and LF mixed", "one\r\ntwo\nthree\r\n", "one\r\ntwo\r\nthree\r\n", "one\ntwo\nthree\n"},
        {"the last line without its end gets one", "one\ntwo", "one\r\ntwo\r\n", "one\ntwo\n"},
        {"blank lines are kept", "\n\none\n\n", "\r\n\r\none\r\n\r\n", "\n\none\n\n"},
        {"a byte order mark is dropped", "\xEF\xBB\xBFone\n", "one\r\n", "one\n"},
        {"empty", "", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("text");
        dir.write("source.txt", r.utf8);
        const auto made = dir.kit({"text", "source.txt", "TEXT.HLP"});
        EXPECT_EQ(made.status, 0);
        EXPECT_EQ(made.err, "");
        EXPECT_EQ(dir.read("TEXT.HLP"), r.cp850);

        const auto back = dir.kit({"text", "--to-utf8", "TEXT.HLP", "again.txt"});
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.err, "");
        EXPECT_EQ(dir.read("again.txt"), r.back);
    }
}

// Every byte an old lesson's text can hold on its lines comes back the same through UTF-8.
TEST(KitText, EveryCodePage850ByteComesBackTheSame) {
    scratch dir("text-all");
    std::string old_text;
    for (int b = 1; b < 256; ++b) {
        if (b == '\n' || b == '\r' || b == 0x1A) continue;
        old_text += static_cast<char>(b);
        if (b % 32 == 31) old_text += "\r\n";
    }
    old_text += "\r\n";
    dir.write("old.que", old_text);
    const auto back = dir.kit({"text", "--to-utf8", "old.que", "old.txt"});
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(dir.read("old.txt").find('\r'), std::string::npos);

    const auto again = dir.kit({"text", "--kind", "plain", "old.txt", "new.que"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(dir.read("new.que"), old_text);
    // The program's reader looks at a byte's low seven bits, so three letters break or end its text.
    EXPECT_EQ(again.err,
              "old.txt:5: warning: '\xC3\xA8' (byte 0x8A) at character 11 is a line end for the program: the line breaks there\n"
              "old.txt:5: warning: '\xC3\xAC' (byte 0x8D) at character 14 is a line end for the program: the line breaks there\n"
              "old.txt:5: warning: '\xC3\x9C' (byte 0x9A) at character 27 ends the text for the program: nothing after it is shown\n");
}

TEST(KitText, CharactersWithoutACodePage850FormAreErrorsByLine) {
    struct row {
        const char* name;
        std::string utf8;
        std::string err;
    };
    const row rows[] = {
        {"a euro sign on line 3", "one\ntwo\nit costs 5 \xE2\x82\xAC\nfour\n",
         "src.txt:3: error: '\xE2\x82\xAC' (U+20AC) at character 12 has no code page 850 form\n"},
        {"two on one line, one on another", "\xE2\x80\x9Cquoted\xE2\x80\x9D\r\nfine\r\nem\xE2\x80\x94" "dash\r\n",
         "src.txt:1: error: '\xE2\x80\x9C' (U+201C) at character 1 has no code page 850 form\n"
         "src.txt:1: error: '\xE2\x80\x9D' (U+201D) at character 8 has no code page 850 form\n"
         "src.txt:3: error: '\xE2\x80\x94' (U+2014) at character 3 has no code page 850 form\n"},
        {"beyond the basic plane", "ok\nsmile \xF0\x9F\x99\x82\n",
         "src.txt:2: error: '\xF0\x9F\x99\x82' (U+1F642) at character 7 has no code page 850 form\n"},
        {"a text that is not UTF-8", "ok\ncaf\x82\n",
         "src.txt:2: error: byte 0x82 at character 4 is not UTF-8 (for a text in code page 850, use --to-utf8 to make "
         "it UTF-8 first)\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("text-bad");
        dir.write("src.txt", r.utf8);
        const auto result = dir.kit({"text", "src.txt", "BOX.que"});
        EXPECT_EQ(result.status, 1);
        const auto errors = std::count(r.err.begin(), r.err.end(), '\n');
        EXPECT_EQ(result.err, r.err + "src.txt: " + std::to_string(errors) + (errors == 1 ? " error" : " errors") +
                                  ", BOX.que not written\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "BOX.que"));
    }
}

TEST(KitText, LinesTheProgramWouldCutAreWarnedOfByItsReader) {
    struct row {
        const char* name;
        std::vector<std::string> args;  // after "text src.txt"
        int length;                     // of line 2
        std::string err;
    };
    const std::string help_cut = "src.txt:2: warning: 50 characters: the help viewer shows the first 49 and passes over the rest\n";
    const std::string title_cut = "src.txt:2: warning: 50 characters: the title shows the first 49 and passes over the rest\n";
    const row rows[] = {
        {"question line at the limit", {"A.que"}, 72, ""},
        {"question line over it", {"A.que"}, 73,
         "src.txt:2: warning: 73 characters: the question dialogue shows the first 72 and passes over the rest\n"},
        {"help line at the limit", {"A.hlp"}, 49, ""},
        {"help line over it", {"A.hlp"}, 50, help_cut},
        {"help file named in capitals", {"A.HLP"}, 50, help_cut},
        {"intro line over it", {"intro.txt"}, 50, title_cut},
        {"intro named in capitals", {"INTRO.TXT"}, 50, title_cut},
        {"any other name has no limit", {"notes.txt"}, 200, ""},
        {"--kind over the name", {"notes.txt", "--kind", "hlp"}, 50, help_cut},
        {"--kind plain", {"A.que", "--kind", "plain"}, 200, ""},
        // Accented letters count one character each, as the program's bytes.
        {"counted in characters, not UTF-8 bytes", {"A.hlp"}, -49, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("text-long");
        const std::string line2 = r.length > 0 ? std::string(static_cast<std::size_t>(r.length), 'x')
                                               : [&] {
                                                     std::string s;
                                                     for (int i = 0; i < -r.length; ++i) s += "\xC3\xA9";
                                                     return s;
                                                 }();
        dir.write("src.txt", "short\n" + line2 + "\nshort\n");
        std::vector<std::string> args{"text", "src.txt"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto result = dir.kit(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(dir.read(r.args[0]).size(), 7 + static_cast<std::size_t>(std::abs(r.length)) + 2 + 7)
            << "written with the warnings";
    }
}

TEST(KitText, HelpBeyondThreeHundredLinesIsWarnedOf) {
    for (const int lines : {300, 301}) {
        SCOPED_TRACE(lines);
        scratch dir("text-help");
        std::string text;
        for (int i = 0; i < lines; ++i) text += "line\n";
        dir.write("src.txt", text);
        const auto result = dir.kit({"text", "src.txt", "TOP.hlp"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, lines <= 300 ? "" : "src.txt: warning: 301 lines: the help viewer shows the first 300\n");
    }
}

TEST(KitText, FilesThatCannotBeReadOrWritten) {
    scratch dir("text-files");
    dir.write("src.txt", "one\n");
    const auto missing = dir.kit({"text", "nothere.txt", "A.que"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "nothere.txt: error: no such file\n");
    const auto missing_back = dir.kit({"text", "--to-utf8", "nothere.que", "a.txt"});
    EXPECT_EQ(missing_back.status, 1);
    EXPECT_EQ(missing_back.err, "nothere.que: error: no such file\n");
    std::filesystem::create_directory(dir.path() / "folder.txt");
    const auto folder = dir.kit({"text", "folder.txt", "A.que"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "folder.txt: error: a folder, not a file\n");
    const auto unwritable = dir.kit({"text", "src.txt", "no/such/folder/A.que"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "no/such/folder/A.que: error: cannot be written (its folder no/such/folder: no such folder)\n");
    const auto no_out = dir.kit({"text", "src.txt"});
    EXPECT_NE(no_out.status, 0);
    const auto bad_kind = dir.kit({"text", "--kind", "poem", "src.txt", "A.que"});
    EXPECT_NE(bad_kind.status, 0);
}

TEST(KitText, BackFromATextThatIsUtf8AlreadyIsWarnedOf) {
    scratch dir("text-twice");
    dir.write("src.txt", "\xC3\xA9t\xC3\xA9\n");
    const auto result = dir.kit({"text", "--to-utf8", "src.txt", "out.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "src.txt: warning: reads as UTF-8 already; converted as code page 850 all the same\n");
    EXPECT_EQ(dir.read("out.txt"), "\xE2\x94\x9C\xC2\xAEt\xE2\x94\x9C\xC2\xAE\n");  // as code page 850: "├®t├®"
}

}  // namespace
