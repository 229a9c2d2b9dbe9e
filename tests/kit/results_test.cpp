// `results`: a class list as the program and its earlier runs left it, as a table and as CSV.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit_run.h"

namespace {

using kit_testing::scratch;

// Line ends mixed, blank lines, names with spaces, a run without a mouse, a torn line, garbage,
// a name in code page 850 ("Émile Dupré"), and a list that ends without a line end.
const std::string messy_list =
    "Ann Lee  3.00, 2.00, 66.67 \r\n"
    "\r\n"
    "   0.00, 0.00, 0.00 \r\n"
    "Mary Ann van Dyke  4.00, 4.00, 100.00 \n"
    "\n"
    "   \t \n"
    "\x90mile Dupr\x82  2.00, 1.00, 50.00 \r\n"
    "Bob Jones  3.00, 2.\r\n"
    "#@!~ garbage\r\n"
    "Jo O'Neil, Jr  10.00, 1.00, 10.00 \r\n"
    "Kim \"KC\" Cho  2.00, 0.00, 0.00";

// One list is read twice, once for the table and once for `--csv`, so both forms are held to the
// same reading: six results in one order, with the same warnings. The 11 lines come to 6 results,
// 2 skipped and 3 blank. The exit status stays 0, since a line that cannot be read does not fail
// the run.
TEST(KitResults, MessyClassListAsTableAndCsv) {
    scratch dir("results");
    dir.write("stulist.txt", messy_list);

    const auto table = dir.kit({"results"});
    EXPECT_EQ(table.status, 0);
    // The names' column is as wide as the longest name, 17 characters for "Mary Ann van Dyke", and
    // two spaces part it from the next. Width goes by characters, not bytes: "Émile Dupré" is 13
    // bytes in UTF-8 but is padded as 11. The class average pools the answers, 8 of 21 or 38.10;
    // the mean of the five single averages would be 45.33.
    EXPECT_EQ(table.out,
              "Results in stulist.txt\n"
              "\n"
              "Name               Answered  Correct  Average\n"
              "Ann Lee                   3        2    66.67\n"
              "(no name)                 0        0     0.00\n"
              "Mary Ann van Dyke         4        4   100.00\n"
              "\xC3\x89mile Dupr\xC3\xA9               2        1    50.00\n"
              "Jo O'Neil, Jr            10        1    10.00\n"
              "Kim \"KC\" Cho              2        0     0.00\n"
              "\n"
              "Class average (all correct answers / all answers): 38.10 (8 of 21 answers)\n"
              "\n"
              "Averages of the 5 results with answers (1 without answers left out):\n"
              "  0- 9.99 |# 1\n"
              " 10-19.99 |# 1\n"
              " 20-29.99 |\n"
              " 30-39.99 |\n"
              " 40-49.99 |\n"
              " 50-59.99 |# 1\n"
              " 60-69.99 |# 1\n"
              " 70-79.99 |\n"
              " 80-89.99 |\n"
              " 90-100   |# 1\n");
    const std::string warnings =
        "stulist.txt:8: warning: not a result line (FIRST LAST  ANSWERED, CORRECT, AVERAGE)\n"
        "stulist.txt:9: warning: not a result line (FIRST LAST  ANSWERED, CORRECT, AVERAGE)\n"
        "Read 11 lines of stulist.txt: 6 results, 2 skipped, 3 blank.\n";
    EXPECT_EQ(table.err, warnings);

    const auto csv = dir.kit({"results", "--csv"});
    EXPECT_EQ(csv.status, 0);
    // Lines end in CR LF here. A field holding a comma or a quote is put in quotes with its own
    // quotes doubled, so the last name "KC" Cho starts with three of them. The run without a name
    // keeps its row, with two empty fields where the table says "(no name)".
    EXPECT_EQ(csv.out,
              "first name,last name,answered,correct,average\r\n"
              "Ann,Lee,3,2,66.67\r\n"
              ",,0,0,0.00\r\n"
              "Mary,Ann van Dyke,4,4,100.00\r\n"
              "\xC3\x89mile,Dupr\xC3\xA9,2,1,50.00\r\n"
              "Jo,\"O'Neil, Jr\",10,1,10.00\r\n"
              "Kim,\"\"\"KC\"\" Cho\",2,0,0.00\r\n");
    // The warnings go to standard error in this form as well, so standard output holds nothing but
    // the CSV.
    EXPECT_EQ(csv.err, warnings);
}

// Every case is a single line placed after a good one. It has one of three ends: skipped with a
// reason, read with a warning, or read quietly.
TEST(KitResults, LinesItCannotReadAreReportedAndPassedOver) {
    struct row {
        const char* name;
        std::string line;
        std::string report;  // after "stulist.txt:2: warning: "; empty when the line is read quietly
        // Separate from the report, because a line can be warned of and still count, as one with a
        // wrong average does.
        bool read;           // the line counts as a result
    };
    // A line of the wrong shape gets this one message whichever part of it fails. The more exact
    // messages below belong to lines whose three numbers could be read.
    const std::string form = "not a result line (FIRST LAST  ANSWERED, CORRECT, AVERAGE)";
    // One right of three is 33.3333, so 33.33 is off by 0.0033 and passes, while 33.34 is off by
    // 0.0067 and is warned of. One of seven is 14.2857, so 14.29 passes too, off by 0.0043. Two
    // spaces part the name from the numbers, so a single one spoils the form. In the glued line
    // the last group of three numbers counts, and all that stands before it becomes the name.
    const row rows[] = {
        {"torn in its numbers", "Bob Jones  3.00, 2.", form, false},
        {"torn in its name", "Bob Jo", form, false},
        {"one space before the numbers", "Bob Jones 3.00, 2.00, 66.67 ", form, false},
        {"a number that is not one", "Bob Jones  3.00, x.00, 66.67 ", form, false},
        {"a number with two points", "Bob Jones  3.0.0, 2.00, 66.67 ", form, false},
        {"more correct than answered", "Bob Jones  2.00, 3.00, 100.00 ",
         "impossible numbers (counts must be whole, correct at most answered, average at most 100)", false},
        {"an average over 100", "Bob Jones  2.00, 2.00, 101.00 ",
         "impossible numbers (counts must be whole, correct at most answered, average at most 100)", false},
        {"an average that does not match", "Bob Jones  4.00, 2.00, 75.00 ",
         "the average 75.00 is not correct / answered (50.00); the line's own average is shown", true},
        // The program's float average rounded to two decimals is within 0.005 of the true one.
        {"an average a hundredth off the rounding", "Bob Jones  3.00, 1.00, 33.34 ",
         "the average 33.34 is not correct / answered (33.33); the line's own average is shown", true},
        {"an average three hundredths off", "Bob Jones  3.00, 1.00, 33.30 ",
         "the average 33.30 is not correct / answered (33.33); the line's own average is shown", true},
        {"a third as the program rounds it", "Bob Jones  3.00, 1.00, 33.33 ", "", true},
        {"two thirds as the program rounds it", "Bob Jones  3.00, 2.00, 66.67 ", "", true},
        {"one seventh as the program rounds it", "Bob Jones  7.00, 1.00, 14.29 ", "", true},
        {"a name longer than the program writes", "Bartholomew-Jon Smith  1.00, 1.00, 100.00 ",
         "the name 'Bartholomew-Jon Smith' is longer than the program writes (14 characters each); read as it is", true},
        {"two lines glued by a torn write, read by the second's numbers", "Bob Jones  3.00, 2.Al Lee  1.00, 1.00, 100.00 ",
         "the name 'Bob Jones  3.00, 2.Al Lee' holds numbers: a torn line ran into this one; read by the last numbers", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("results-bad");
        dir.write("stulist.txt", "Ann Lee  1.00, 1.00, 100.00 \r\n" + r.line + "\r\n");
        const auto result = dir.kit({"results", "--csv"});
        EXPECT_EQ(result.status, 0);
        // Warnings come before the summary. The summary mentions skipped lines only when there are
        // some, and says "result" in the singular for one.
        EXPECT_EQ(result.err, (r.report.empty() ? "" : "stulist.txt:2: warning: " + r.report + "\n") +
                                  (r.read ? "Read 2 lines of stulist.txt: 2 results.\n"
                                          : "Read 2 lines of stulist.txt: 1 result, 1 skipped.\n"));
        // Line ends are counted in place of rows: the heading, Ann Lee and, if it was read, the
        // case itself, so 3 or else 2.
        const auto rows_out = std::count(result.out.begin(), result.out.end(), '\n');
        EXPECT_EQ(rows_out, r.read ? 3 : 2) << result.out;
    }
}

// The line holds first and last name joined by a space, with nothing to tell which space that was.
// In these cases the split falls at the first space that leaves a first name that is not empty and
// a last name of at most 14 characters.
TEST(KitResults, NamesSplitWhereTheFourteenCharacterLimitsAllow) {
    struct row {
        std::string name;   // as on the line
        std::string first;  // in the CSV
        std::string last;
    };
    // For "Anna Maria Louisa Smith" the first space would leave 18 characters for the last name,
    // so the second is taken and leaves 12. The apostrophe against formulas is decided for each
    // field by itself, so "+1 -2" gets two. It is put in before the quoting, which is why it
    // stands inside the quotes in the =CMD case.
    const row rows[] = {
        {"Ann Lee", "Ann", "Lee"},
        {"Ann van Dyke", "Ann", "van Dyke"},                     // no rule can tell: the space goes to the last name
        {"Anna Maria Louisa Smith", "Anna Maria", "Louisa Smith"},  // "Maria Louisa Smith" would be too long
        {"Ann Mary Christopherson", "Ann Mary", "Christopherson"},  // a last name of just 14 characters
        {" Ann Lee", " Ann", "Lee"},                                // no name is typed empty
        {"Ann  Lee", "Ann", " Lee"},                             // a first name typed with a trailing space
        {"Cher ", "Cher", ""},
        {"Prince", "Prince", ""},
        // Typed names a spreadsheet would run as formulas open as text.
        {"=CMD(\"x\") Lee", "\"'=CMD(\"\"x\"\")\"", "Lee"},
        {"+1 -2", "'+1", "'-2"},
        {"@SUM Lee", "'@SUM", "Lee"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("results-names");
        // Two spaces are added after the name, so "Cher " has three before its first number, and
        // the extra one must not end up in a field.
        dir.write("stulist.txt", r.name + "  1.00, 1.00, 100.00 \r\n");
        const auto result = dir.kit({"results", "--csv"});
        EXPECT_EQ(result.status, 0);
        // Nothing but the summary: no name here may bring the warning about names over 14
        // characters. "Ann Mary Christopherson" passes because the split makes it 8 and 14.
        EXPECT_EQ(result.err, "Read 1 line of stulist.txt: 1 result.\n");
        EXPECT_EQ(result.out, "first name,last name,answered,correct,average\r\n" + r.first + "," + r.last + ",1,1,100.00\r\n");
    }
}

// These cases are about the file as a whole. A path that cannot be read as a list gives status 1,
// one error and no output, while an empty file is a list without results and gives status 0.
TEST(KitResults, ClassListFileItself) {
    struct row {
        const char* name;
        // An empty string makes an empty file, which is not the same case as "-", where there is
        // none.
        std::string bytes;  // of stulist.txt; "-" for no file at all, "/" for a folder in its place, "|" a FIFO
        // The full arguments, so that a case can name a path other than the default stulist.txt.
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // All ten groups are printed even with nothing to count, and an empty one has neither marks
    // nor a number after its bar.
    const std::string empty_histogram =
        "  0- 9.99 |\n 10-19.99 |\n 20-29.99 |\n 30-39.99 |\n 40-49.99 |\n"
        " 50-59.99 |\n 60-69.99 |\n 70-79.99 |\n 80-89.99 |\n 90-100   |\n";
    // Opening a FIFO that has no writer blocks, and /dev/zero has no end, so the kind of file must
    // be known before reading starts. Ctrl-Z ends the list both at the start of a line and right
    // after a line's numbers. It is passed over silently unless something follows; then there is a
    // warning, and what follows is not counted as a line. That literal is split after \x1A because
    // the C of "Cy" is a hex digit and would be taken into the escape.
    const row rows[] = {
        {"missing",
         "-",
         {"results"},
         1,
         "",
         "stulist.txt: error: no such file (the program makes it when the first student finishes)\n"},
        {"missing, named",
         "-",
         {"results", "class.txt"},
         1,
         "",
         "class.txt: error: no such file (the program makes it when the first student finishes)\n"},
        {"a folder", "/", {"results"}, 1, "", "stulist.txt: error: a folder, not a file\n"},
        // Neither may wait for a writer nor fill the memory: refused before a byte is read.
        {"a FIFO",
         "|",
         {"results"},
         1,
         "",
         "stulist.txt: error: not a regular file (a device, a FIFO or the like), which is not read\n"},
        {"an endless device",
         "-",
         {"results", "/dev/zero"},
         1,
         "",
         "/dev/zero: error: not a regular file (a device, a FIFO or the like), which is not read\n"},
        {"empty",
         "",
         {"results"},
         0,
         "Results in stulist.txt\n\nName  Answered  Correct  Average\n\n"
         "Class average (all correct answers / all answers): none (no answers)\n\n"
         "Averages of the 0 results with answers:\n" +
             empty_histogram,
         "Read 0 lines of stulist.txt.\n"},
        {"ended by Ctrl-Z as DOS editors did",
         "Al Bo  1.00, 0.00, 0.00 \r\n\x1A",
         {"results", "--csv"},
         0,
         "first name,last name,answered,correct,average\r\nAl,Bo,1,0,0.00\r\n",
         "Read 1 line of stulist.txt: 1 result.\n"},
        {"Ctrl-Z right after a line's numbers",
         "Al Bo  1.00, 0.00, 0.00 \x1A",
         {"results", "--csv"},
         0,
         "first name,last name,answered,correct,average\r\nAl,Bo,1,0,0.00\r\n",
         "Read 1 line of stulist.txt: 1 result.\n"},
        {"something after Ctrl-Z",
         "Al Bo  1.00, 0.00, 0.00 \r\n\x1A" "Cy Do  1.00, 1.00, 100.00 \r\n",
         {"results", "--csv"},
         0,
         "first name,last name,answered,correct,average\r\nAl,Bo,1,0,0.00\r\n",
         "stulist.txt: warning: what follows the end-of-file mark (Ctrl-Z) is not read\n"
         "Read 1 line of stulist.txt: 1 result.\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("results-file");
        // "-" matches none of the branches and leaves the folder without the file. A FIFO that
        // cannot be made stops the test, since the case would then be testing a missing file.
        if (r.bytes == "/")
            std::filesystem::create_directory(dir.path() / "stulist.txt");
        else if (r.bytes == "|")
            ASSERT_EQ(mkfifo((dir.path() / "stulist.txt").c_str(), 0600), 0);
        else if (r.bytes != "-")
            dir.write("stulist.txt", r.bytes);
        const auto result = dir.kit(r.args);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
    }
}

TEST(KitResults, LongClassListIsPrintedAsItIsRead) {
    // More rows than are measured for the names' column: every row printed once, the totals whole.
    scratch dir("results-many");
    std::string list;
    for (int i = 0; i < 1000; ++i) list += "A B  2.00, 2.00, 100.00 \r\n";
    for (int i = 0; i < 250; ++i) list += "C D  2.00, 1.00, 50.00 \r\n";
    // The long name comes last, when the rows before it are already laid out, so their width must
    // not depend on it.
    list += "Ann Mary Christopherson  3.00, 1.00, 33.33 \r\n";
    dir.write("stulist.txt", list);
    const auto result = dir.kit({"results"});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Read 1251 lines of stulist.txt: 1251 results.\n");
    // The text searched for starts and ends with a line end, so only whole rows match.
    // Neighbouring rows share that line end, so the search goes on one character after a hit;
    // stepping over the whole hit would miss every second row.
    const auto count = [&](const std::string& row) {
        std::size_t n = 0;
        for (auto at = result.out.find(row); at != std::string::npos; at = result.out.find(row, at + 1)) ++n;
        return n;
    };
    // "A B" is shorter than the heading "Name", so the column is 4 wide. The 23 characters of the
    // last name then push its numbers 19 places to the right.
    EXPECT_EQ(count("\nA B          2        2   100.00\n"), 1000u);
    EXPECT_EQ(count("\nC D          2        1    50.00\n"), 250u);
    // Longer than the first thousand names: its row is pushed out, not cut.
    EXPECT_EQ(count("\nAnn Mary Christopherson         3        1    33.33\n"), 1u);
    // The rows give 2000 of 2000, 250 of 500 and 1 of 3 answers, which makes 2251 of 2503, or
    // 89.93.
    EXPECT_NE(result.out.find("\nClass average (all correct answers / all answers): 89.93 (2251 of 2503 answers)\n"),
              std::string::npos);
    // Taken to the end of the output, so the comparison also shows that nothing follows the
    // histogram.
    const auto histogram = result.out.substr(result.out.find("  0- 9.99"));
    // The longest bar has 50 marks, so one mark stands for 20 results here. 250 results would be
    // 12.5 marks and get 13, and the single result gets one mark rather than none.
    EXPECT_EQ(histogram,
              "  0- 9.99 |\n 10-19.99 |\n 20-29.99 |\n 30-39.99 |# 1\n 40-49.99 |\n"
              " 50-59.99 |" + std::string(13, '#') + " 250\n 60-69.99 |\n 70-79.99 |\n 80-89.99 |\n"
              " 90-100   |" + std::string(50, '#') + " 1000\n");
}

// CR LF, LF and a lone CR all end a line, and CR LF counts as one end. The first three cases hold
// the same two results under different ends and must give the same rows and the same summary.
TEST(KitResults, LinesEndAsTheProgramsReaderEndsThem) {
    struct row {
        const char* name;
        std::string bytes;
        std::string csv_rows;  // after the heading
        std::string err;
    };
    const std::string al = "Al Bo  1.00, 0.00, 0.00 ";
    const std::string cy = "Cy Do  1.00, 1.00, 100.00 ";
    const std::string both = "Al,Bo,1,0,0.00\r\nCy,Do,1,1,100.00\r\n";
    // A CR LF whose CR ends the first piece the list is read in, and whose LF starts the next.
    std::string across;
    while (across.size() + 26 + 41 <= 65536) across += "A B  1.00, 1.00, 100.00 \r\n";
    // The loop stops at 65494 bytes, 2519 lines of 26. The 24 characters of this line and 17
    // spaces make 65535, which puts the CR at index 65535 and the LF at 65536. The loop's bound
    // leaves room for the 24 characters; without it the unsigned number of spaces would wrap
    // around.
    across += "C D  1.00, 1.00, 100.00 " + std::string(65535 - across.size() - 24, ' ') + "\r\n" + al + "\r\n";
    const row rows[] = {
        {"CR LF", al + "\r\n" + cy + "\r\n", both, "Read 2 lines of stulist.txt: 2 results.\n"},
        {"LF", al + "\n" + cy + "\n", both, "Read 2 lines of stulist.txt: 2 results.\n"},
        {"a lone CR", al + "\r" + cy + "\r", both, "Read 2 lines of stulist.txt: 2 results.\n"},
        {"CR CR LF: a blank line between", al + "\r\r\n" + cy + "\r\r\n", both,
         "Read 4 lines of stulist.txt: 2 results, 2 blank.\n"},
        {"a lone CR inside a name", "Bob\rJones  3.00, 2.00, 66.67 \r\n", "Jones,,3,2,66.67\r\n",
         "stulist.txt:1: warning: not a result line (FIRST LAST  ANSWERED, CORRECT, AVERAGE)\n"
         "Read 2 lines of stulist.txt: 1 result, 1 skipped.\n"},
        // è, Ì and Ü: their low seven bits are LF, CR and Ctrl-Z, and they end nothing.
        {"code page 850 letters that are line ends in seven bits", "Mich\x8Ale M\xDE\x9Aller  1.00, 1.00, 100.00 \r\n",
         "Mich\xC3\xA8le,M\xC3\x8C\xC3\x9Cller,1,1,100.00\r\n", "Read 1 line of stulist.txt: 1 result.\n"},
        {"CR LF across two pieces read", across, "",
         "Read " + std::to_string(std::count(across.begin(), across.end(), '\n')) + " lines of stulist.txt: " +
             std::to_string(std::count(across.begin(), across.end(), '\n')) + " results.\n"},
    };
    // Checks the list built above: with the CR anywhere else, that case would pass without testing
    // a line end split between pieces.
    ASSERT_EQ(across[65535], '\r');
    ASSERT_EQ(across[65536], '\n');
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("results-ends");
        dir.write("stulist.txt", r.bytes);
        const auto result = dir.kit({"results", "--csv"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, r.err);
        // The case with the long list gives no rows here and is judged by its status and summary
        // alone.
        if (!r.csv_rows.empty()) {
            EXPECT_EQ(result.out, "first name,last name,answered,correct,average\r\n" + r.csv_rows);
        }
    }
}

TEST(KitResults, AHundredMegabyteLineIsPassedOverWithItsLength) {
    scratch dir("results-long");
    const std::string first = "Ann Lee  1.00, 1.00, 100.00 \r\n";
    // This is 104857600, the length the warning must give: the zeros are counted, the CR LF added
    // after them is not.
    constexpr std::uintmax_t long_line = 100u * 1024 * 1024;
    dir.write("stulist.txt", first);
    // Zeros without a line end, made without writing them.
    std::filesystem::resize_file(dir.path() / "stulist.txt", first.size() + long_line);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the program runs. The CR LF ends the long line, and Bob Ray shows that reading goes
    // on properly after it.
    std::ofstream(dir.path() / "stulist.txt", std::ios::binary | std::ios::app) << "\r\nBob Ray  2.00, 1.00, 50.00 \r\n";
    const auto result = dir.kit({"results", "--csv"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "first name,last name,answered,correct,average\r\nAnn,Lee,1,1,100.00\r\nBob,Ray,2,1,50.00\r\n");
    EXPECT_EQ(result.err,
              "stulist.txt:2: warning: a line of 104857600 bytes, far longer than any the program writes: not a result "
              "line, left out\n"
              "Read 3 lines of stulist.txt: 2 results, 1 skipped.\n");
}

TEST(KitResults, ControlCharactersInNamesAreShownEscaped) {
    struct row {
        const char* name;
        std::string typed;  // as on the line
        std::string first;  // in the CSV and the table
        std::string last;
    };
    // The NUL case passes its length, 8, because a string made from the bare literal would stop at
    // the NUL. A tab does not part first from last name, so that case has one name only. In the
    // UTF-8 name é stays as it is, while the two bytes of U+009B are escaped one by one.
    const row rows[] = {
        {"a terminal's escape sequence", "\x1B[2JAnn Lee", "\\x1B[2JAnn", "Lee"},
        {"DEL", "Ann\x7F Lee", "Ann\\x7F", "Lee"},
        {"a NUL", std::string("A\0nn Lee", 8), "A\\x00nn", "Lee"},
        {"a tab", "Ann\tLee", "Ann\\x09Lee", ""},
        {"a bell in code page 850", "\x90mile\x07 Lee", "\xC3\x89mile\\x07", "Lee"},
        {"C1 (CSI, U+009B) in a UTF-8 name", "Ren\xC3\xA9\xC2\x9B Lee", "Ren\xC3\xA9\\xC2\\x9B", "Lee"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("results-control");
        dir.write("stulist.txt", r.typed + "  1.00, 1.00, 100.00 \r\n");
        const auto csv = dir.kit({"results", "--csv"});
        EXPECT_EQ(csv.status, 0);
        EXPECT_EQ(csv.out, "first name,last name,answered,correct,average\r\n" + r.first + "," + r.last + ",1,1,100.00\r\n");
        const auto table = dir.kit({"results"});
        EXPECT_EQ(table.status, 0);
        // Without a last name the table shows no joining space either.
        const std::string name = r.last.empty() ? r.first : r.first + " " + r.last;
        EXPECT_NE(table.out.find("\n" + name + "  "), std::string::npos) << table.out;
        // Both outputs are searched whole, not just at the name. The bytes are made unsigned
        // first: where char is signed, 0xC3 would be negative and fail the comparison with 0x20.
        for (const auto* out : {&csv.out, &table.out})
            for (std::size_t i = 0; i < out->size(); ++i) {
                const auto b = static_cast<unsigned char>((*out)[i]);
                EXPECT_TRUE(b >= 0x20 || b == '\r' || b == '\n') << "byte " << int(b) << " at " << i;
                EXPECT_NE(b, 0x7F);
                // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F, so a byte after C2 has to be
                // above 9F.
                if (b == 0xC2 && i + 1 < out->size()) {
                    EXPECT_GT(static_cast<unsigned char>((*out)[i + 1]), 0x9F) << "a C1 control at " << i;
                }
            }
    }
}

// Students are listed in the order they first appear, and a row shows the name as the chosen line
// spells it. That is why Ann's best result appears as "ann" and " LEE", in the place of her first
// line.
TEST(KitResults, RepeatedAttemptsGroupedByStudent) {
    scratch dir("results-best");
    dir.write("stulist.txt",
              "Ann Lee  3.00, 1.00, 33.33 \r\n"
              "Bob Ray  2.00, 2.00, 100.00 \r\n"
              "ann  LEE  3.00, 3.00, 100.00 \r\n"          // Ann again: case and a doubled space aside
              "Ann Leeds  1.00, 1.00, 100.00 \r\n"         // someone else
              "Bob Ray  4.00, 4.00, 100.00 \r\n"           // as good as before, with more answers
              "\x90mile Dupr\x82  2.00, 1.00, 50.00 \r\n"  // code page 850
              "\x90MILE DUPR\x90  2.00, 2.00, 100.00 \r\n"
              "Bob Ray  4.00, 2.00, 50.00 \r\n"
              "Ann Lee  2.00, 2.00, 100.00 \r\n"           // as good as her best, with fewer answers
              "   0.00, 0.00, 0.00 \r\n"                    // a run without a mouse
              "\x90mile Dupr\x82  2.00, 2.00, 100.00 \r\n"  // just as good as his best: the later line
    );
    struct row {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::string heading = "first name,last name,answered,correct,average\r\n";
    // The best is the highest average, then the one with more answers, then the later line. Bob's
    // 4 of 4 beats his 2 of 2, and Ann's 3 of 3 stands against her later 2 of 2. Émile's two full
    // results have the same numbers, so only the spelling of the name shows that the later was
    // taken. The last table's class average covers just the rows shown, 7 of 9 or 77.78.
    const row rows[] = {
        {{"results", "--csv", "--best"},
         heading + "ann, LEE,3,3,100.00\r\nBob,Ray,4,4,100.00\r\nAnn,Leeds,1,1,100.00\r\n"
                   "\xC3\x89mile,Dupr\xC3\xA9,2,2,100.00\r\n,,0,0,0.00\r\n",
         "Read 11 lines of stulist.txt: 11 results; shown: the best of each of 5 students.\n"},
        {{"results", "--csv", "--last"},
         heading + "Ann,Lee,2,2,100.00\r\nBob,Ray,4,2,50.00\r\nAnn,Leeds,1,1,100.00\r\n"
                   "\xC3\x89mile,Dupr\xC3\xA9,2,2,100.00\r\n,,0,0,0.00\r\n",
         "Read 11 lines of stulist.txt: 11 results; shown: the last of each of 5 students.\n"},
        {{"results", "--last"},
         "The last result of each student in stulist.txt\n"
         "\n"
         "Name         Answered  Correct  Average\n"
         "Ann Lee             2        2   100.00\n"
         "Bob Ray             4        2    50.00\n"
         "Ann Leeds           1        1   100.00\n"
         "\xC3\x89mile Dupr\xC3\xA9         2        2   100.00\n"
         "(no name)           0        0     0.00\n"
         "\n"
         "Class average (all correct answers / all answers): 77.78 (7 of 9 answers)\n"
         "\n"
         "Averages of the 4 results with answers (1 without answers left out):\n"
         "  0- 9.99 |\n 10-19.99 |\n 20-29.99 |\n 30-39.99 |\n 40-49.99 |\n"
         " 50-59.99 |# 1\n 60-69.99 |\n 70-79.99 |\n 80-89.99 |\n 90-100   |### 3\n",
         "Read 11 lines of stulist.txt: 11 results; shown: the last of each of 5 students.\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.back());
        const auto result = dir.kit(r.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
    }
}

TEST(KitResults, CsvStartsWithAByteOrderMarkWhenAsked) {
    struct row {
        std::vector<std::string> args;
        bool refused;
        std::string out_start;
    };
    // The literal is split after the mark because the f of "first" is a hex digit and would be
    // taken into the escape.
    const row rows[] = {
        {{"results", "--csv", "--bom"}, false, "\xEF\xBB\xBF" "first name,"},
        {{"results", "--csv"}, false, "first name,"},
        {{"results", "--bom"}, true, ""},  // the table is no file of its own
        {{"results", "--best", "--last"}, true, ""},
    };
    scratch dir("results-bom");
    dir.write("stulist.txt", "Ann Lee  1.00, 1.00, 100.00 \r\n");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.back());
        const auto result = dir.kit(r.args);
        EXPECT_EQ(result.status != 0, r.refused) << result.status;
        EXPECT_EQ(result.out.substr(0, r.out_start.size()), r.out_start);
        // An empty start matches whatever was printed, so the refused cases need this second check
        // that nothing was.
        if (r.out_start.empty()) {
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST(KitResults, OutputThatCannotBeWrittenIsAFailure) {
    scratch dir("results-full");
    dir.write("stulist.txt", "Ann Lee  1.00, 1.00, 100.00 \r\n");
    // Table and CSV are both tried, as either has to notice the failed write.
    for (const char* mode : {"--csv=true", "--csv=false"}) {
        SCOPED_TRACE(mode);
        // The command line is put together here because standard output has to go to /dev/full, a
        // Linux device on which writes fail as on a full disk.
        const std::string cmd = "cd '" + dir.path().string() + "' && '" PICTUTOR_KIT "' results " + mode +
                                " >/dev/full 2>kit.err";
        const int rc = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code, so it has to be unpacked. A
        // program ended by a signal fails here as well.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
        // This is all of standard error: the usual "Read 1 line" summary must not follow output
        // that was lost.
        EXPECT_EQ(dir.read("kit.err"), "standard output: error: could not be written: the table or CSV is incomplete\n");
    }
}

}  // namespace
