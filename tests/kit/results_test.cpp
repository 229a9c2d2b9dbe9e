// `results`: a class list as the program and its earlier runs left it, as a table and as CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

TEST(KitResults, MessyClassListAsTableAndCsv) {
    scratch dir("results");
    dir.write("stulist.txt", messy_list);

    const auto table = dir.kit({"results"});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out,
              "stulist.txt: 6 results, 2 lines not read\n"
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
        "stulist.txt:9: warning: not a result line (FIRST LAST  ANSWERED, CORRECT, AVERAGE)\n";
    EXPECT_EQ(table.err, warnings);

    const auto csv = dir.kit({"results", "--csv"});
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out,
              "first name,last name,answered,correct,average\r\n"
              "Ann,Lee,3,2,66.67\r\n"
              ",,0,0,0.00\r\n"
              "Mary,Ann van Dyke,4,4,100.00\r\n"
              "\xC3\x89mile,Dupr\xC3\xA9,2,1,50.00\r\n"
              "Jo,\"O'Neil, Jr\",10,1,10.00\r\n"
              "Kim,\"\"\"KC\"\" Cho\",2,0,0.00\r\n");
    EXPECT_EQ(csv.err, warnings);
}

TEST(KitResults, LinesItCannotReadAreReportedAndPassedOver) {
    struct row {
        const char* name;
        std::string line;
        std::string report;  // after "stulist.txt:2: warning: "; empty when the line is read quietly
        bool read;           // the line counts as a result
    };
    const std::string form = "not a result line (FIRST LAST  ANSWERED, CORRECT, AVERAGE)";
    const row rows[] = {
        {"torn in its numbers", "Bob Jones  3.00, 2.", form, false},
        {"torn in its name", "Bob Jo", form, false},
        {"one space before the numbers", "Bob Jones 3.00, 2.00, 66.67 ", form, false},
        {"a number that is not one", "Bob Jones  3.00, x.00, 66.67 ", form, false},
        {"a number with two points", "Bob Jones  3.0.0, 2.00, 66.67 ", form, false},
        {"a lone carriage return inside", "Bob\rJones  3.00, 2.00, 66.67 ", "a carriage return inside the line: " + form,
         false},
        {"more correct than answered", "Bob Jones  2.00, 3.00, 100.00 ",
         "impossible numbers (counts must be whole, correct at most answered, average at most 100)", false},
        {"an average over 100", "Bob Jones  2.00, 2.00, 101.00 ",
         "impossible numbers (counts must be whole, correct at most answered, average at most 100)", false},
        {"an average that does not match", "Bob Jones  4.00, 2.00, 75.00 ",
         "the average 75.00 is not correct / answered (50.00); the line's own average is shown", true},
        {"a name longer than the program writes", "Bartholomew-Jon Smith  1.00, 1.00, 100.00 ",
         "the name 'Bartholomew-Jon Smith' is longer than the program writes (14 characters each); read as it is", true},
        {"a line from the program", "Bob Jones  3.00, 2.00, 66.67 ", "", true},
        {"two lines glued by a torn write, read by the second's numbers", "Bob Jones  3.00, 2.Al Lee  1.00, 1.00, 100.00 ",
         "the name 'Bob Jones  3.00, 2.Al Lee' holds numbers: a torn line ran into this one; read by the last numbers", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("results-bad");
        dir.write("stulist.txt", "Ann Lee  1.00, 1.00, 100.00 \r\n" + r.line + "\r\n");
        const auto result = dir.kit({"results", "--csv"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, r.report.empty() ? "" : "stulist.txt:2: warning: " + r.report + "\n");
        const auto rows_out = std::count(result.out.begin(), result.out.end(), '\n');
        EXPECT_EQ(rows_out, r.read ? 3 : 2) << result.out;
    }
}

TEST(KitResults, NamesSplitWhereTheFourteenCharacterLimitsAllow) {
    struct row {
        std::string name;   // as on the line
        std::string first;  // in the CSV
        std::string last;
    };
    const row rows[] = {
        {"Ann Lee", "Ann", "Lee"},
        {"Ann van Dyke", "Ann", "van Dyke"},                     // no rule can tell: the space goes to the last name
        {"Anna Maria Louisa Smith", "Anna Maria", "Louisa Smith"},  // "Maria Louisa Smith" would be too long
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
        dir.write("stulist.txt", r.name + "  1.00, 1.00, 100.00 \r\n");
        const auto result = dir.kit({"results", "--csv"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "first name,last name,answered,correct,average\r\n" + r.first + "," + r.last + ",1,1,100.00\r\n");
    }
}

TEST(KitResults, ClassListFileItself) {
    struct row {
        const char* name;
        std::string bytes;  // of stulist.txt; "-" for no file at all, "/" for a folder in its place
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string empty_histogram =
        "  0- 9.99 |\n 10-19.99 |\n 20-29.99 |\n 30-39.99 |\n 40-49.99 |\n"
        " 50-59.99 |\n 60-69.99 |\n 70-79.99 |\n 80-89.99 |\n 90-100   |\n";
    const row rows[] = {
        {"missing", "-", {"results"}, 1, "", "stulist.txt: error: cannot be read\n"},
        {"missing, named", "-", {"results", "class.txt"}, 1, "", "class.txt: error: cannot be read\n"},
        {"a folder", "/", {"results"}, 1, "", "stulist.txt: error: cannot be read\n"},
        {"empty",
         "",
         {"results"},
         0,
         "stulist.txt: 0 results\n\nName  Answered  Correct  Average\n\n"
         "Class average (all correct answers / all answers): none (no answers)\n\n"
         "Averages of the 0 results with answers:\n" +
             empty_histogram,
         ""},
        {"ended by Ctrl-Z as DOS editors did",
         "Al Bo  1.00, 0.00, 0.00 \r\n\x1A",
         {"results", "--csv"},
         0,
         "first name,last name,answered,correct,average\r\nAl,Bo,1,0,0.00\r\n",
         ""},
        {"something after Ctrl-Z",
         "Al Bo  1.00, 0.00, 0.00 \r\n\x1A" "Cy Do  1.00, 1.00, 100.00 \r\n",
         {"results", "--csv"},
         0,
         "first name,last name,answered,correct,average\r\nAl,Bo,1,0,0.00\r\n",
         "stulist.txt: warning: what follows the end-of-file mark (Ctrl-Z) is not read\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        scratch dir("results-file");
        if (r.bytes == "/")
            std::filesystem::create_directory(dir.path() / "stulist.txt");
        else if (r.bytes != "-")
            dir.write("stulist.txt", r.bytes);
        const auto result = dir.kit(r.args);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
    }
}

TEST(KitResults, HistogramBarsAreScaledToFiftyColumns) {
    scratch dir("results-many");
    std::string list;
    for (int i = 0; i < 100; ++i) list += "A B  2.00, 2.00, 100.00 \r\n";
    for (int i = 0; i < 25; ++i) list += "C D  2.00, 1.00, 50.00 \r\n";
    list += "E F  3.00, 1.00, 33.33 \r\n";
    dir.write("stulist.txt", list);
    const auto result = dir.kit({"results"});
    ASSERT_EQ(result.status, 0);
    const auto histogram = result.out.substr(result.out.find("  0- 9.99"));
    EXPECT_EQ(histogram,
              "  0- 9.99 |\n 10-19.99 |\n 20-29.99 |\n 30-39.99 |# 1\n 40-49.99 |\n"
              " 50-59.99 |" + std::string(13, '#') + " 25\n 60-69.99 |\n 70-79.99 |\n 80-89.99 |\n"
              " 90-100   |" + std::string(50, '#') + " 100\n");
}

}  // namespace
