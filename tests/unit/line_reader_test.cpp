// The text line reader over the run time's streams: line ends, the end of the text, long lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/lesson_builder.h"
#include "../support/machines.h"
#include "content/line_reader.h"
#include "pc/machine.h"
#include "screen/platform.h"

namespace {

// Outcome of one getln call. Both buffers are read back as C strings, so text stops at its first
// NUL; that is why the case of 30000 NULs expects a result of 30000 beside an empty text.
struct line {
    int result;
    std::string text;
    std::string eol;
};

// The lesson folder is declared before the machine because members are built in that order and the
// machine is bound to the folder's path.
class LineReader : public ::testing::Test {
protected:
    LineReader() : lesson("getln"), bound(lesson.path()) {}

    // Every line of `bytes` up to the first -1, then one more call that must give -1 again.
    std::vector<line> read_all(const std::string& bytes, std::uint8_t lim = 10) {
        lesson.write("t.txt", bytes);
        pictutor::stream* fp = pictutor::fopen("t.txt", "rb");
        EXPECT_NE(fp, nullptr);
        std::vector<line> lines;
        // Twenty calls are more than the longest case needs. A reader that never gave -1 would
        // fall out of the loop and fail the checks instead of hanging.
        for (int guard = 0; guard < 20; ++guard) {
            unsigned char bfr[256] = {};
            // Filled with non-zero bytes, so an expected empty eol passes only if getln stores the
            // NUL itself. Three bytes hold CR, LF and the NUL.
            unsigned char eol[3] = {0xEE, 0xEE, 0xEE};
            const int r = pictutor::getln(bfr, lim, eol, fp);
            lines.push_back({r, reinterpret_cast<char*>(bfr), reinterpret_cast<char*>(eol)});
            if (r == -1) break;
        }
        unsigned char bfr[256];
        unsigned char eol[3];
        EXPECT_EQ(pictutor::getln(bfr, lim, eol, fp), -1) << "the end of the text stays the end";
        pictutor::fclose(fp);
        return lines;
    }

    testing_support::lesson_folder lesson;
    testing_support::bound_machine bound;
};

TEST_F(LineReader, LineEndsAndTheEndOfTheText) {
    struct reader_case {
        const char* name;
        std::string bytes;
        std::vector<line> lines;
    };
    const std::string z(1, '\x1A');
    // With the default lim of 10, nine characters and the NUL fit. A line of 20 therefore gives
    // this text while its result still counts 20.
    const std::string nine(9, 'y');
    // Bytes match line ends with their top bit dropped: 141 is 0x8D, and 0x8D less 0x80 is 0x0D, a
    // CR. The eol keeps the byte as it stood in the file. Ctrl-Z is not passed over, so the -1
    // after it reports it in eol again.
    const reader_case cases[] = {
        {"CR LF", "abc\r\n", {{3, "abc", "\r\n"}, {-1, "", ""}}},
        {"LF", "abc\n", {{3, "abc", "\n"}, {-1, "", ""}}},
        {"lone CR then more", "abc\rdef\n", {{3, "abc", "\r"}, {3, "def", "\n"}, {-1, "", ""}}},
        {"CR, CR LF", "\r\r\n", {{0, "", "\r"}, {0, "", "\r\n"}, {-1, "", ""}}},
        {"LF, CR LF", "\n\r\n", {{0, "", "\n"}, {0, "", "\r\n"}, {-1, "", ""}}},
        {"end of file after text", "abc", {{3, "abc", ""}, {-1, "", ""}}},
        {"Ctrl-Z ends the text", "abc" + z + "more\n", {{3, "abc", z}, {-1, "", z}}},
        {"CR at the end of the file", "abc\r", {{3, "abc", "\r"}, {-1, "", ""}}},
        {"empty file", "", {{-1, "", ""}}},
        {"nine characters fit", "123456789\n", {{9, "123456789", "\n"}, {-1, "", ""}}},
        {"twelve are cut to nine", "123456789ABC\nx\n", {{12, "123456789", "\n"}, {1, "x", "\n"}, {-1, "", ""}}},
        {"byte 141 is a CR", "ab\x8D\n", {{2, "ab", "\x8D\n"}, {-1, "", ""}}},
        {"byte 154 is a Ctrl-Z", "ab\x9Axy", {{2, "ab", "\x9A"}, {-1, "", "\x9A"}}},
        {"byte 138 is a LF", "ab\x8A" "cd", {{2, "ab", "\x8A"}, {2, "cd", ""}, {-1, "", ""}}},
        // The passed-over rest of a long line ends where a short line would.
        {"long line ended by byte 141", std::string(20, 'y') + "\x8D\n", {{20, nine, "\x8D\n"}, {-1, "", ""}}},
        {"long line ended by Ctrl-Z", std::string(20, 'y') + z + "x", {{20, nine, z}, {-1, "", z}}},
        {"long line to the end of the file", std::string(20, 'y'), {{20, nine, ""}, {-1, "", ""}}},
        {"longer than one read from the disk", std::string(100000, 'y') + "\r\nx\n",
         {{32767, nine, "\r\n"}, {1, "x", "\n"}, {-1, "", ""}}},  // the count stops at 32767
        {"a long line of NULs", std::string(30000, '\0') + "\n", {{30000, "", "\n"}, {-1, "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<line> got = read_all(c.bytes);
        // Stops here on a mismatch, because the loop below indexes the expected lines by the
        // positions of the lines read.
        ASSERT_EQ(got.size(), c.lines.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("line " + std::to_string(i));
            EXPECT_EQ(got[i].result, c.lines[i].result);
            EXPECT_EQ(got[i].text, c.lines[i].text);
            EXPECT_EQ(got[i].eol, c.lines[i].eol);
        }
    }
}

// Works on the raw buffer, since read_all turns it into a C string and would lose what follows the
// NUL.
TEST_F(LineReader, ANulInsideALineIsStoredAndCounted) {
    // The explicit 6 keeps the bytes after the NUL, which would otherwise end the string at "ab".
    lesson.write("t.txt", std::string("ab\0cd\n", 6));
    pictutor::stream* fp = pictutor::fopen("t.txt", "rb");
    unsigned char bfr[10];
    unsigned char eol[3];
    EXPECT_EQ(pictutor::getln(bfr, 10, eol, fp), 5);
    // Six bytes are compared: the five counted ones and the terminator getln puts where the LF
    // was.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bfr), 6), std::string("ab\0cd\0", 6));
    pictutor::fclose(fp);
}

// With lim at 1 there is room for the NUL alone. The two results are the line, counted as 3, and
// the closing -1.
TEST_F(LineReader, CapacityOfOneStoresNothingButCountsTheLine) {
    const std::vector<line> got = read_all("abc\n", 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].result, 3);
    EXPECT_EQ(got[0].text, "");
}

}  // namespace
