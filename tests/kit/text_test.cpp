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

// Each row goes there and back: the author's text is converted, then the file just made is
// converted again with --to-utf8. The second step reads the tool's own output and not the expected
// bytes, so a wrong first step can fail both halves.
TEST(KitText, Utf8ToCodePage850AndBack) {
    struct row {
        const char* name;
        std::string utf8;   // the author's text
        std::string cp850;  // what the program gets
        // Kept apart from the author's text because the way back does not restore everything:
        // "one\r\ntwo" comes back as "one\ntwo\n", and a byte order mark does not come back at
        // all.
        std::string back;   // --to-utf8 of that
    };
    // The way out makes each line end CR LF, whether the source had LF, CR LF or a mix, and ends
    // an unfinished last line. An empty text gets no line end: zero bytes stay zero bytes both
    // ways.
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
        // Changed line ends, an added last one and a dropped byte order mark are all done without
        // a warning.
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
        // The line end bytes would change the line structure, and 0x1A is the end of text mark for
        // the program. None of the three is 31 modulo 32, so skipping them loses none of the line
        // breaks made below.
        if (b == '\n' || b == '\r' || b == 0x1A) continue;
        old_text += static_cast<char>(b);
        // Lines end after 31, 63, 95 and so on to 255, which makes eight lines. The fifth begins
        // at 0x80, so a byte's place on it is its value less 0x7F: 0x8A is character 11, as the
        // warnings below say.
        if (b % 32 == 31) old_text += "\r\n";
    }
    // Byte 255 has already ended its line, so this adds an empty line at the end, which must
    // survive both conversions too.
    old_text += "\r\n";
    dir.write("old.que", old_text);
    const auto back = dir.kit({"text", "--to-utf8", "old.que", "old.txt"});
    // The rest of the test reads old.txt, so it stops here if that file was not made.
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(dir.read("old.txt").find('\r'), std::string::npos);

    // The kind is given outright, so the .que ending of the output does not choose one. The three
    // warnings expected below still come, since they depend on the bytes and not on a line's
    // length.
    const auto again = dir.kit({"text", "--kind", "plain", "old.txt", "new.que"});
    EXPECT_EQ(again.status, 0);
    // Warnings leave the text alone: 0x8A, 0x8D and 0x9A are written as they were, although their
    // low seven bits are 0x0A, 0x0D and 0x1A.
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
        // The lines for single characters; the closing line with the total is built from these in
        // the loop.
        std::string err;
    };
    // Positions count characters of the source line from 1, not bytes and not what is written. In
    // the ellipsis row the bad sign is character 16; counted after replacement, with three dots
    // and no zero-width space, it would be 17.
    const row rows[] = {
        {"a rupee sign on line 3", "one\ntwo\nit costs 5 \xE2\x82\xB9\nfour\n",
         "src.txt:3: error: '\xE2\x82\xB9' (U+20B9) at character 12 has no code page 850 form\n"},
        {"two on one line, one on another", "\xE2\x88\x9Eloop\xE2\x88\x9A\r\nfine\r\nx \xE2\x89\x88" "y\r\n",
         "src.txt:1: error: '\xE2\x88\x9E' (U+221E) at character 1 has no code page 850 form\n"
         "src.txt:1: error: '\xE2\x88\x9A' (U+221A) at character 6 has no code page 850 form\n"
         "src.txt:3: error: '\xE2\x89\x88' (U+2248) at character 3 has no code page 850 form\n"},
        // A character a word processor writes is one character of the line, whatever it becomes.
        {"after an ellipsis and a zero-width space", "wait\xE2\x80\xA6 half\xE2\x80\x8Bway \xE2\x80\xBD\n",
         "src.txt:1: error: '\xE2\x80\xBD' (U+203D) at character 16 has no code page 850 form\n"},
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
        // Each expected error is one line, so the line ends give the total: three in the second
        // row make "3 errors", one elsewhere makes "1 error".
        const auto errors = std::count(r.err.begin(), r.err.end(), '\n');
        EXPECT_EQ(result.err, r.err + "src.txt: " + std::to_string(errors) + (errors == 1 ? " error" : " errors") +
                                  ", BOX.que not written\n");
        // One bad character holds back the whole output, so no half-converted file is left behind.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "BOX.que"));
    }
}

TEST(KitText, LinesTheProgramWouldCutAreWarnedOfByItsReader) {
    struct row {
        const char* name;
        // The output name must come first, because the size check at the end reads the file named
        // by args[0]; options follow it.
        std::vector<std::string> args;  // after "text src.txt"
        // A negative number asks for that many accented letters in place of x, so -49 is 49
        // characters in 98 bytes of UTF-8.
        int length;                     // of line 2
        std::string err;
    };
    const std::string help_cut = "src.txt:2: warning: 50 characters: the help viewer shows the first 49 and passes over the rest\n";
    const std::string title_cut = "src.txt:2: warning: 50 characters: the title shows the first 49 and passes over the rest\n";
    // The limit comes from the output's name, in either case: 72 for .que, 49 for .hlp and for
    // intro.txt. Other names have none, and --kind overrules the name. For the first two the rows
    // stand on both sides of the limit, as an off-by-one error shows only there.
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
        // The warning cuts nothing from the file. Each "short" takes 7 bytes with its CR LF and
        // the middle line its length plus 2, so a line of 73 gives 7 + 73 + 2 + 7 = 89. An
        // accented letter is one byte here, hence the absolute value.
        EXPECT_EQ(dir.read(r.args[0]).size(), 7 + static_cast<std::size_t>(std::abs(r.length)) + 2 + 7)
            << "written with the warnings";
    }
}

TEST(KitText, HelpBeyondThreeHundredLinesIsWarnedOf) {
    // The last count that fits and the first that does not.
    for (const int lines : {300, 301}) {
        SCOPED_TRACE(lines);
        scratch dir("text-help");
        std::string text;
        for (int i = 0; i < lines; ++i) text += "line\n";
        dir.write("src.txt", text);
        const auto result = dir.kit({"text", "src.txt", "TOP.hlp"});
        EXPECT_EQ(result.status, 0);
        // This warning is about the text as a whole, so it names the file without a line number,
        // and the status stays 0.
        EXPECT_EQ(result.err, lines <= 300 ? "" : "src.txt: warning: 301 lines: the help viewer shows the first 300\n");
    }
}

TEST(KitText, FilesThatCannotBeReadOrWritten) {
    scratch dir("text-files");
    dir.write("src.txt", "one\n");
    const auto missing = dir.kit({"text", "nothere.txt", "A.que"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "nothere.txt: error: no such file\n");
    // The way back has its own run of the same check, with the same message.
    const auto missing_back = dir.kit({"text", "--to-utf8", "nothere.que", "a.txt"});
    EXPECT_EQ(missing_back.status, 1);
    EXPECT_EQ(missing_back.err, "nothere.que: error: no such file\n");
    // A folder with a text file's name exists but cannot be read as one, so it needs a message
    // other than "no such file".
    std::filesystem::create_directory(dir.path() / "folder.txt");
    const auto folder = dir.kit({"text", "folder.txt", "A.que"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "folder.txt: error: a folder, not a file\n");
    // The source is good here, so the failure is the output's: the message names the output path
    // and the folder that is not there.
    const auto unwritable = dir.kit({"text", "src.txt", "no/such/folder/A.que"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "no/such/folder/A.que: error: cannot be written (its folder no/such/folder: no such folder)\n");
    const auto no_out = dir.kit({"text", "src.txt"});
    // A wrong command line, here without an output name and below with an unknown kind, has to
    // fail, but neither its exact status nor its wording is fixed. The file errors above are held
    // to status 1.
    EXPECT_NE(no_out.status, 0);
    const auto bad_kind = dir.kit({"text", "--kind", "poem", "src.txt", "A.que"});
    EXPECT_NE(bad_kind.status, 0);
}

TEST(KitText, BackFromATextThatIsUtf8AlreadyIsWarnedOf) {
    scratch dir("text-twice");
    // The two accented letters are four bytes, and each of those is also a character of code page
    // 850. The tool can therefore warn of a likely mistake but cannot be sure of one, so it
    // converts and returns 0.
    dir.write("src.txt", "\xC3\xA9t\xC3\xA9\n");
    const auto result = dir.kit({"text", "--to-utf8", "src.txt", "out.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "src.txt: warning: reads as UTF-8 already; converted as code page 850 all the same\n");
    EXPECT_EQ(dir.read("out.txt"), "\xE2\x94\x9C\xC2\xAEt\xE2\x94\x9C\xC2\xAE\n");  // as code page 850: "├®t├®"
}

// What a word processor writes becomes what code page 850 has, and the author is told each kind
// with its count.
TEST(KitText, WordProcessorCharactersBecomePlainAndAreCounted) {
    struct row {
        const char* name;
        std::string utf8;
        std::string cp850;
        // Empty when nothing was replaced, as for the no-break space, which has a byte of its own.
        std::string told;  // standard output before the line saying what was written
    };
    // Within a kind, the characters are listed once each in the order they first appear: four
    // quotes of three sorts give "4" and three signs. The kinds keep their own order, so dashes
    // come before an ellipsis that the text has first. Literals such as "\x9E" "drei" are split
    // because the d would otherwise be read as part of the hex escape.
    const row rows[] = {
        {"curly double quotes", "\xE2\x80\x9Chot\xE2\x80\x9D, \xE2\x80\x9E" "drei\xE2\x80\x9C\n", "\"hot\", \"drei\"\r\n",
         "src.txt: 4 curly double quotes (\xE2\x80\x9C \xE2\x80\x9D \xE2\x80\x9E) became \"\n"},
        {"apostrophes and single quotes", "it\xE2\x80\x99s \xE2\x80\x98so\xE2\x80\x99\n", "it's 'so'\r\n",
         "src.txt: 3 curly single quotes and apostrophes (\xE2\x80\x99 \xE2\x80\x98) became '\n"},
        {"one en dash", "1\xE2\x80\x93" "5\n", "1-5\r\n", "src.txt: 1 en dash (\xE2\x80\x93) became -\n"},
        {"em dashes", "yes\xE2\x80\x94no\xE2\x80\x94maybe\n", "yes--no--maybe\r\n",
         "src.txt: 2 em dashes (\xE2\x80\x94) became --\n"},
        {"an ellipsis", "and so\xE2\x80\xA6\n", "and so...\r\n", "src.txt: 1 ellipsis (\xE2\x80\xA6) became ...\n"},
        {"narrow and thin spaces", "5\xE2\x80\xAFkg, 3\xE2\x80\x89%\n", "5 kg, 3 %\r\n",
         "src.txt: 2 special spaces (U+202F U+2009) became plain spaces\n"},
        {"zero-width spaces are left out", "photo\xE2\x80\x8Bsyn\xE2\x80\x8Bthesis\n", "photosynthesis\r\n",
         "src.txt: 2 zero-width characters (U+200B) left out\n"},
        // Code page 850 has these two, and an old text's bytes come back from UTF-8 unchanged.
        {"the no-break space and the soft hyphen are kept", "5\xC2\xA0kg half\xC2\xADway\n", "5\xFF" "kg half\xF0way\r\n",
         ""},
        {"bullets", "\xE2\x80\xA2 roots\n\xE2\x80\xA2 leaves\n", "* roots\r\n* leaves\r\n",
         "src.txt: 2 bullets (\xE2\x80\xA2) became *\n"},
        {"each kind its own line, in a fixed order", "\xE2\x80\xA6\xE2\x80\x9C\xE2\x80\x93\xE2\x80\x9D\n", "...\"-\"\r\n",
         "src.txt: 2 curly double quotes (\xE2\x80\x9C \xE2\x80\x9D) became \"\n"
         "src.txt: 1 en dash (\xE2\x80\x93) became -\n"
         "src.txt: 1 ellipsis (\xE2\x80\xA6) became ...\n"},
        {"letters code page 850 has stay as they are", "\xC2\xAB\xC3\xA9\xC2\xBB\n", "\xAE\x82\xAF\r\n", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("text-typography");
        dir.write("src.txt", r.utf8);
        const auto made = dir.kit({"text", "src.txt", "A.HLP"});
        EXPECT_EQ(made.status, 0);
        // Replacements are told on standard output; they are not warnings, so standard error stays
        // empty.
        EXPECT_EQ(made.err, "");
        EXPECT_EQ(dir.read("A.HLP"), r.cp850);
        const std::size_t lines = static_cast<std::size_t>(std::count(r.cp850.begin(), r.cp850.end(), '\n'));
        // The whole of standard output is compared, so a kind reported without cause fails the row
        // as well as a missing one.
        EXPECT_EQ(made.out, r.told + "Wrote A.HLP (" + std::to_string(lines) + (lines == 1 ? " line" : " lines") + ").\n");
    }
}

// --wrap breaks long lines at spaces to the area the file is shown in: 72 characters of a question
// file's line, 38 in the help window's frame.
TEST(KitText, WrapBreaksLongLinesToTheAreaOfTheirFile) {
    // A word has no space in it, so the places where a row's line may break are just the spaces
    // the row puts there.
    const auto word = [](std::size_t n, char c = 'x') { return std::string(n, c); };
    struct row {
        const char* name;
        const char* out;
        std::string utf8;
        std::string cp850;
        // Line ends put in by the wrapping, one fewer than the pieces: three words of 30 make
        // three lines and 2 breaks. Dropping spaces at the end of a line is not a break.
        int breaks;
        std::string err = "";
    };
    // A line breaks at the last space that lets it fit, so 18 + 1 + 19 = 38 stays and 18 + 1 + 20
    // = 39 becomes 18 and 20. Without a space it is cut at the width: 50 becomes 38 and 12. The
    // ellipsis row has 37 characters in the source but 41 once each ellipsis is three dots, so it
    // breaks.
    const row rows[] = {
        {"a help line of 38 stays whole", "A.hlp", word(18) + " " + word(19) + "\n", word(18) + " " + word(19) + "\r\n", 0},
        {"a help line of 39 breaks at its last space", "A.hlp", word(18) + " " + word(20) + "\n",
         word(18) + "\r\n" + word(20) + "\r\n", 1},
        {"a paragraph becomes lines of the frame's width", "A.hlp",
         "Leaves use sunlight, water and air to make sugar: the food of the plant.\n",
         "Leaves use sunlight, water and air to\r\nmake sugar: the food of the plant.\r\n", 1},
        {"spaces at a break are dropped, inner ones kept", "A.hlp", word(30) + "  a" + "     " + word(10) + "   z\n",
         word(30) + "  a\r\n" + word(10) + "   z\r\n", 1},
        {"trailing spaces past the width make no empty line", "A.hlp", word(38) + "      \nnext\n",
         word(38) + "\r\nnext\r\n", 0},
        {"a word longer than the width is cut at it", "A.hlp", word(50) + "\n", word(38) + "\r\n" + word(12) + "\r\n", 1},
        {"the indent of a line is kept", "A.hlp", "    " + word(30) + " " + word(10) + "\n",
         "    " + word(30) + "\r\n" + word(10) + "\r\n", 1},
        {"a question line of 72 stays whole", "A.que", "\\Q1\n" + word(35) + " " + word(36) + "\n",
         "\\Q1\r\n" + word(35) + " " + word(36) + "\r\n", 0},
        {"a question line of 73 breaks", "A.que", "\\Q1\n" + word(35) + " " + word(37) + "\n",
         "\\Q1\r\n" + word(35) + "\r\n" + word(37) + "\r\n", 1},
        {"control lines are never broken", "A.que", "\\Q1 " + word(40) + " " + word(40) + "\n",
         "\\Q1 " + word(40) + " " + word(40) + "\r\n", 0,
         "src.txt:1: warning: 85 characters: the question dialogue shows the first 72 and passes over the rest\n"},
        {"a line that breaks twice", "A.hlp", word(30) + " " + word(30) + " " + word(30) + "\n",
         word(30) + "\r\n" + word(30) + "\r\n" + word(30) + "\r\n", 2},
        // The replacement's characters are counted, as the program shows them.
        {"an ellipsis counts three", "A.hlp", word(34) + " \xE2\x80\xA6\xE2\x80\xA6\n", word(34) + "\r\n......\r\n", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("text-wrap");
        dir.write("src.txt", r.utf8);
        const auto made = dir.kit({"text", "--wrap", "src.txt", r.out});
        EXPECT_EQ(made.status, 0);
        EXPECT_EQ(made.err, r.err);
        EXPECT_EQ(dir.read(r.out), r.cp850);
        // The closing line starts at the last "Wrote"; anything told before it, such as the
        // ellipsis count, stays out of the search.
        const std::string tail = made.out.substr(made.out.rfind("Wrote"));
        // The number of breaks is mentioned only when there are some, with the width used: 72 for
        // A.que, 38 for the help rows.
        if (r.breaks == 0)
            EXPECT_EQ(tail.find("made to fit"), std::string::npos) << tail;
        else
            EXPECT_NE(tail.find(std::to_string(r.breaks) + (r.breaks == 1 ? " break" : " breaks") + " made to fit " +
                                (std::string(r.out) == "A.que" ? "72" : "38") + " characters"),
                      std::string::npos)
                << tail;
        // Without --wrap the line stays as the author wrote it.
        const auto kept = dir.kit({"text", "src.txt", "B" + std::string(r.out).substr(1)});
        // The second output differs from the first in its first letter only, so its ending still
        // picks the same kind and the wrapped file is not overwritten.
        EXPECT_EQ(kept.status, 0);
        // Rows without a break are passed over, because there both runs may write the same bytes,
        // as with the help line of 38.
        if (r.breaks > 0) {
            EXPECT_NE(dir.read("B" + std::string(r.out).substr(1)), r.cp850);
        }
    }
}

// Reports name the author's lines, however many lines the wrapping made before them.
TEST(KitText, ProblemsAfterAWrappedLineNameTheSourceLine) {
    scratch dir("text-wrap-lines");
    dir.write("src.txt", std::string(100, 'x').insert(50, " ") + "\nfine\nbad \xE2\x80\xBD\n");
    const auto made = dir.kit({"text", "--wrap", "src.txt", "A.hlp"});
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "src.txt:3: error: '\xE2\x80\xBD' (U+203D) at character 5 has no code page 850 form\n"
                        "src.txt: 1 error, A.hlp not written\n");

    // A line the program's reader ends early (0x8A, '\xC3\xA8', is a line feed by its low seven bits)
    // is not counted against the width past that point.
    dir.write("src.txt", std::string(30, 'x') + "\xC3\xA8" + std::string(30, 'y') + "\n");
    // The line has 61 characters and no space, so counted whole it would be cut at 38. Only the 30
    // before 0x8A count, and it stays in one piece.
    const auto early = dir.kit({"text", "--wrap", "src.txt", "A.hlp"});
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(dir.read("A.hlp"), std::string(30, 'x') + "\x8A" + std::string(30, 'y') + "\r\n");
}

TEST(KitText, WrapIsRefusedWhereLinesHavePlacesOfTheirOwn) {
    scratch dir("text-wrap-refused");
    // The text is far shorter than any width, so the refusal comes from the kind of file and not
    // from a line that needs breaking.
    dir.write("src.txt", "Title\n");
    for (const char* out : {"intro.txt", "notes.txt"}) {
        SCOPED_TRACE(out);
        const auto refused = dir.kit({"text", "--wrap", "src.txt", out});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(std::string(out) + ": error: --wrap is for question"), std::string::npos) << refused.err;
        // Refusal is settled before any output: standard output says so and the file must not
        // exist.
        EXPECT_EQ(refused.out, "Wrote nothing.\n");
        EXPECT_FALSE(dir.exists(out));
    }
}

}  // namespace
