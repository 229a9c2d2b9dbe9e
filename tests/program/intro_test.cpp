// The title screen and the sign-in, run whole with typed keys.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control/state.h"
#include "host/script/png_writer.h"
#include "pc/machine.h"
#include "program_fixture.h"

namespace {

using testing_support::box;

// Cursor expectations in the tests follow from these lengths. Both name prompts are 26 characters,
// so one written from column 18 leaves the cursor at 18 + 26 = 44. The question prompt has 33 and
// leaves it at 51. The double space in the last-name prompt is what keeps the two name prompts
// equal.
constexpr const char* first_prompt = "What is Your first name : ";
constexpr const char* last_prompt = "What is Your last name  : ";
constexpr const char* question_prompt = "Do you want to answer question : ";
// 34 characters of 8 pixels: drawn from x 110, the text covers columns 110 to 381.
constexpr const char* footer = "Type information then Press Return";

// Title lines without descenders below their 8 x 8 rows, so each line's rows are its own.
constexpr const char* title = "HEART AND LUNGS";
constexpr const char* second = "SECOND ROW";
constexpr const char* third = "THIRD ROW";

// The last line gets its CR LF too, and an empty string becomes a bare CR LF. A file without a
// final line end has to be spelled out by the test itself.
std::string dos_lines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    return bytes;
}

class Intro : public testing_support::program_test {
protected:
    void SetUp() override {
        // TOP carries both kinds of box the tests click: A leads to a box list of its own, while
        // QBOX has a question file. QBOX spans (220,100) to (300,150), so the click at (250,125)
        // in the question-mode test lands inside it.
        lesson.boxes("TOP", {{"A", 100, 100, 200, 150, 1}, {"QBOX", 220, 100, 300, 150, 0}});
        lesson.boxes("A", {});
        lesson.write("QBOX.que", "\\Q2\r\nA question?\r\n\\E\r\nBecause.\r\n");
        // Starting from an empty file lets a test compare the whole of stulist.txt with the result
        // line it expects.
        lesson.write("stulist.txt", "");
    }

    // Starts with this intro.txt; the program waits at the first-name prompt.
    void start_with_intro(const std::string& bytes) {
        // The file must be in place before start(), because the program opens it on its way to the
        // first prompt.
        lesson.write("intro.txt", bytes);
        start();
        // A failed ASSERT here leaves this helper but not the test that called it, so the test's
        // own expectations still run and may fail as well.
        ASSERT_TRUE(session->wait_idle()) << console();
    }
    // Types the text, presses Return and waits until the program is idle again, so the rows,
    // cursor and globals read next already show its response. An empty string stands for Return
    // alone.
    void type_line(const std::string& text) {
        ASSERT_TRUE(session->type(text));
        ASSERT_TRUE(session->key(pc::key::enter));
        ASSERT_TRUE(session->wait_idle()) << console();
    }

    // Rows count from 1 and are 14 pixels high, so row 10 covers y 126 to 139.
    std::string row(int r) { return session->machine().con.row_text(r); }
    // Keeps the output in the order it was written, including prompts that a later one has
    // overwritten on the screen. That is how a repeated prompt can be told from one that stayed
    // put.
    std::string transcript() { return session->machine().con.transcript(); }
    // A console row holding `text` from column 18 on, blanks elsewhere.
    static std::string prompt_row(const std::string& text) {
        // Offset 17 in the string is column 18 on the screen. The row keeps its full width as long
        // as the text fits in the 63 columns left; the longest used here is a 26-character prompt
        // with a 14-character name.
        std::string r(pc::console_columns, ' ');
        r.replace(17, text.size(), text);
        return r;
    }
    void expect_text_cursor(int column, int row_number) {
        EXPECT_EQ(session->machine().con.wherex(), column);
        EXPECT_EQ(session->machine().con.wherey(), row_number);
    }

    // Pixels of colour 4 in the rectangle, both corners included.
    int red_in(int x1, int y1, int x2, int y2) {
        // Colour 4 is the one the title and footer are drawn in, so a count above zero means text
        // is present and zero means the area is free of it.
        int n = 0;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) n += pixel(x, y) == 4;
        return n;
    }
};

TEST_F(Intro, TitleScreenBackgroundAndBox) {
    start_with_intro(dos_lines({title, second, third}));
    struct point_case {
        const char* name;
        int x, y;
        int colour;
    };
    // The box covers (100,50) to (400,100) with both corners included. The points one pixel
    // outside, at x 99 and 401 and at y 49 and 101, must therefore still be background.
    const point_case cases[] = {
        {"top-left corner", 0, 0, 1},        {"background at (5,5)", 5, 5, 1},
        {"background at (500,300)", 500, 300, 1}, {"bottom-right corner", 639, 349, 1},
        {"left of the box", 99, 75, 1},      {"above the box", 250, 49, 1},
        {"right of the box", 401, 75, 1},    {"below the box", 250, 101, 1},
        {"box top-left corner", 100, 50, 15}, {"box bottom-right corner", 400, 100, 15},
        {"box at (105,95)", 105, 95, 15},    {"box right of the text", 395, 60, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pixel(c.x, c.y), c.colour);
    }
    EXPECT_EQ(red_in(100, 50, 400, 51), 0) << "the title starts at row 52";
    // An 8 x 8 line starting at row 52 would end at row 59. Red from row 60 on can therefore only
    // come from the taller stroked font, and stopping at row 74 keeps the second line, which
    // starts at 75, out of the count.
    EXPECT_GT(red_in(110, 60, 399, 74), 0) << "the title is stroked, taller than one 8 x 8 row";
    EXPECT_EQ(red_in(100, 50, 109, 100), 0) << "the text starts at column 110";
    // Character n of the footer, counting from 0, starts at 110 + 8n. The first cell is 110 to 117
    // and the last, n = 33, is 374 to 381, so the two checks after these expect nothing on either
    // side.
    EXPECT_GT(red_in(110, 340, 117, 347), 0) << "the footer's first character";
    EXPECT_GT(red_in(374, 340, 381, 347), 0) << "its 34th and last";
    EXPECT_EQ(red_in(382, 336, 639, 349), 0);
    EXPECT_EQ(red_in(0, 336, 109, 349), 0);
}

// Which title rows show text: line 1 in the triplex font at the top of the box, lines 2 and 3
// on consecutive 8 x 8 rows, nothing for a line the file lacks.
TEST_F(Intro, TitleRowsShowTheLinesTheFileHas) {
    struct rows_case {
        const char* name;
        std::string bytes;
        bool line1, line2, line3;
    };
    // A line's place depends on its number and not on what precedes it: with an empty second line,
    // the row at 75 stays blank and the third line still shows at 83.
    const rows_case cases[] = {
        {"three lines", dos_lines({title, second, third}), true, true, true},
        {"two lines", dos_lines({title, second}), true, true, false},
        {"one line without a line end", title, true, false, false},
        {"empty second line", dos_lines({title, "", third}), true, false, true},
        {"LF line ends", std::string(title) + "\n" + second + "\n" + third + "\n", true, true, true},
        {"empty file", "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_with_intro(c.bytes);
        // The three bands follow one another without overlap: 52 to 74 for the title, 75 to 82 and
        // 83 to 90 for the small rows. A line drawn in the wrong place shows up in another line's
        // count.
        EXPECT_EQ(red_in(110, 52, 399, 74) > 0, c.line1);
        EXPECT_EQ(red_in(110, 75, 399, 82) > 0, c.line2);
        EXPECT_EQ(red_in(110, 83, 399, 90) > 0, c.line3);
        EXPECT_EQ(red_in(100, 91, 400, 100), 0) << "nothing below the third row";
        EXPECT_EQ(pixel(105, 95), 15);
        EXPECT_EQ(row(10), prompt_row(first_prompt)) << "the sign-in follows";
        // Ends this run before the next case rewrites intro.txt and starts the program again.
        session.reset();
    }
}

// The whole title screen against the same text drawn on a machine of the test's own: lines
// beyond the third never show, however many the file has.
TEST_F(Intro, OnlyTheFirstThreeLinesEverShow) {
    // Long on purpose: 48 characters from x 110 would reach column 493, well past the box's right
    // edge at 400, so a fourth line drawn anywhere would stand out.
    const std::string line4 = "FOURTH LINE FOURTH LINE FOURTH LINE FOURTH LINE!";
    const std::string line5 = "FIFTH LINE FIFTH LINE FIFTH LINE FIFTH LINE FIFTH";
    struct file_case {
        const char* name;
        std::string bytes;
    };
    const file_case cases[] = {
        {"five lines", dos_lines({title, second, third, line4, line5})},
        {"seven lines", dos_lines({title, second, third, line4, line5, "SIXTH", "SEVENTH"})},
    };

    pc::machine ref{pc::machine_config{}};
    // In the graphics library, driver 3 with mode 1 is EGA at 640 x 350 in 16 colours.
    int d = 3, m = 1;
    ref.gfx.initgraph(&d, &m, "C:TC");
    ref.gfx.setfillstyle(1, 1);
    ref.gfx.bar(0, 0, 640, 350);
    ref.gfx.setfillstyle(1, 15);
    ref.gfx.bar(100, 50, 400, 100);
    ref.gfx.setcolor(4);
    // outtextxy uses the style in force at the time of the call. The triplex font is therefore set
    // for the title and switched back to 8 x 8 before the other lines and the footer; colour 4
    // holds for all four.
    ref.gfx.settextstyle(1, 0, 1);
    ref.gfx.outtextxy(110, 52, title);
    ref.gfx.settextstyle(0, 0, 1);
    ref.gfx.outtextxy(110, 75, second);
    ref.gfx.outtextxy(110, 83, third);
    ref.gfx.outtextxy(110, 340, footer);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_with_intro(c.bytes);
        int mismatches = 0;
        std::string first;
        for (int y = 0; y < pc::screen_height; ++y) {
            // The reference machine has no prompt, so these 14 pixel rows, (10 - 1) * 14 = 126 to
            // 139, would differ. The row(10) check after the loop covers them instead.
            if (y >= 126 && y < 140) continue;  // console row 10: the first-name prompt
            for (int x = 0; x < pc::screen_width; ++x) {
                if (pixel(x, y) == ref.screen.pixel(x, y)) continue;
                // The post-increment lets just the first mismatch fill the message while the count
                // goes on.
                if (mismatches++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                            std::to_string(pixel(x, y)) + ", expected " + std::to_string(ref.screen.pixel(x, y));
            }
        }
        if (mismatches != 0) {
            // Palette indices as grey levels, actual and expected side by side in the temp folder.
            std::vector<std::uint32_t> actual, expected;
            for (int y = 0; y < pc::screen_height; ++y)
                for (int x = 0; x < pc::screen_width; ++x) {
                    // Spreads a palette index over the three colour bytes: 4 becomes 0x444444 and
                    // 15 becomes 0xFFFFFF.
                    actual.push_back(pixel(x, y) * 0x111111u);
                    expected.push_back(ref.screen.pixel(x, y) * 0x111111u);
                }
            const auto dir = std::filesystem::temp_directory_path();
            std::string error;
            // The process id keeps test processes running side by side from overwriting each
            // other's images.
            const std::string tag = std::to_string(::getpid());
            host::write_png(dir / ("intro-actual-" + tag + ".png"), pc::screen_width, pc::screen_height, actual.data(), error);
            host::write_png(dir / ("intro-expected-" + tag + ".png"), pc::screen_width, pc::screen_height, expected.data(), error);
        }
        EXPECT_EQ(mismatches, 0) << "first at " << first << "; images: intro-actual-PID.png, intro-expected-PID.png in "
                                 << std::filesystem::temp_directory_path();
        EXPECT_EQ(row(10), prompt_row(first_prompt));
        session.reset();
    }
}

TEST_F(Intro, PromptsAppearInTurnAtColumn18) {
    start_with_intro(dos_lines({title, second, third}));
    EXPECT_EQ(row(10), prompt_row(first_prompt));
    expect_text_cursor(44, 10);
    EXPECT_EQ(row(12), std::string(80, ' ')) << "no last-name prompt before a first name";
    type_line("Ann");
    EXPECT_EQ(row(10), prompt_row(std::string(first_prompt) + "Ann"));
    EXPECT_EQ(row(12), prompt_row(last_prompt));
    expect_text_cursor(44, 12);
    EXPECT_EQ(row(14), std::string(80, ' '));
    type_line("Lee");
    EXPECT_EQ(row(12), prompt_row(std::string(last_prompt) + "Lee"));
    EXPECT_EQ(row(14), prompt_row(question_prompt));
    expect_text_cursor(51, 14);
    EXPECT_EQ(transcript(), std::string(first_prompt) + "Ann\n" + last_prompt + "Lee\n" + question_prompt);
}

// Return alone asks again at the same place, and the next prompt waits for a name.
TEST_F(Intro, ReturnAloneRepeatsThePrompt) {
    start_with_intro(dos_lines({title}));
    type_line("");
    type_line("");
    // Three prompts were written, yet the screen below shows one: the repeat goes back to row 10,
    // column 18, and leaves row 11 blank.
    EXPECT_EQ(transcript(), std::string(first_prompt) + "\n" + first_prompt + "\n" + first_prompt);
    EXPECT_EQ(row(10), prompt_row(first_prompt));
    EXPECT_EQ(row(11), std::string(80, ' '));
    expect_text_cursor(44, 10);
    EXPECT_EQ(row(12), std::string(80, ' '));

    type_line("Ann");
    type_line("");
    EXPECT_EQ(row(12), prompt_row(last_prompt));
    expect_text_cursor(44, 12);
    EXPECT_EQ(row(14), std::string(80, ' ')) << "no question before a last name";
    type_line("Lee");
    EXPECT_EQ(row(14), prompt_row(question_prompt));
    EXPECT_EQ(transcript(), std::string(first_prompt) + "\n" + first_prompt + "\n" + first_prompt + "Ann\n" +
                                last_prompt + "\n" + last_prompt + "Lee\n" + question_prompt);
}

// What a typed name becomes: any non-empty line is a name; the field keeps 14 characters and
// refuses the rest as they are typed.
TEST_F(Intro, NamesAsTyped) {
    struct name_case {
        const char* name;
        std::string first_typed, last_typed;
        std::string first_kept, last_kept;
    };
    const name_case cases[] = {
        {"single spaces", " ", " ", " ", " "},
        {"fourteen characters", "ABCDEFGHIJKLMN", "abcdefghijklmn", "ABCDEFGHIJKLMN", "abcdefghijklmn"},
        {"fifteen characters", "ABCDEFGHIJKLMNO", "abcdefghijklmno", "ABCDEFGHIJKLMN", "abcdefghijklmn"},
        {"twenty characters", "ABCDEFGHIJKLMNOPQRST", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMN", "abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_with_intro(dos_lines({title}));
        type_line(c.first_typed);
        EXPECT_EQ(row(12), prompt_row(last_prompt)) << "the first name was taken";
        type_line(c.last_typed);
        EXPECT_STREQ(pictutor::firstname, c.first_kept.c_str());
        EXPECT_STREQ(pictutor::lastname, c.last_kept.c_str());
        EXPECT_EQ(row(10), prompt_row(first_prompt + c.first_kept)) << "refused characters are not echoed";
        EXPECT_EQ(row(12), prompt_row(last_prompt + c.last_kept));
        EXPECT_EQ(row(14), prompt_row(question_prompt));

        // The scan code is in the high byte and the character in the low one: 0x6E is "n".
        key(0x316E);  // n
        click(50, 10);  // "Q", then left: quit
        click(100, 100);
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(lesson.read("stulist.txt"), c.first_kept + " " + c.last_kept + "  0.00, 0.00, 0.00 \r\n");
        // Emptied again so that the next case's comparison sees its own result line alone.
        lesson.write("stulist.txt", "");
        session.reset();
    }
}

// The name also becomes part of the generated test's name, which may hold just letters, digits and
// underscores, hence "capital_Y".
struct question_case {
    const char* name;
    std::uint16_t key;
    int ques;
};
// GoogleTest finds this by argument-dependent lookup and prints the key's name in failures instead
// of the struct's raw bytes.
void PrintTo(const question_case& q, std::ostream* os) { *os << q.name; }

class QuestionMode : public Intro, public ::testing::WithParamInterface<question_case> {};

// The answer sets question mode, echoes nothing, and the lesson starts with the mode it set:
// a question box then runs its dialogue (hand on the answer row) or shows the notice.
TEST_P(QuestionMode, KeyDecidesWhetherQuestionBoxesAsk) {
    const question_case& q = GetParam();
    start_with_intro(dos_lines({title, second, third}));
    type_names();
    key(q.key);
    EXPECT_EQ(pictutor::ques, q.ques);
    EXPECT_EQ(transcript(), std::string(first_prompt) + first_name + "\n" + last_prompt + last_name + "\n" +
                                question_prompt)
        << "nothing echoed";
    EXPECT_STREQ(pictutor::outname, "TOP");

    click(250, 125);
    const auto m = mouse();
    // The mouse range tells the two outcomes apart. The dialogue confines the pointer to the
    // answer row, while the notice leaves the range of the navigation area, whose right limit is
    // 315.
    if (q.ques == 1) {
        EXPECT_EQ(m.min_x, 325);
        EXPECT_EQ(m.max_x, 640);
        EXPECT_EQ(m.min_y, 155);
        EXPECT_EQ(m.max_y, 185);
    } else {
        EXPECT_EQ(m.max_x, 315) << "still the navigation range";
        EXPECT_EQ(pixel(600, 345), 15) << "the notice that questions are off";
    }
}

// Both cases of "y" turn questions on. The others cover a plain "no", unrelated letters and keys
// such as F1 and Down that carry no character, and they all leave the mode at 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, QuestionMode,
    ::testing::Values(question_case{"y", 0x1579, 1}, question_case{"capital_Y", 0x1559, 1},
                      question_case{"n", 0x316E, 0}, question_case{"capital_N", 0x314E, 0},
                      question_case{"Return", pc::key::enter, 0}, question_case{"Space", pc::key::space, 0},
                      question_case{"j", 0x246A, 0}, question_case{"Escape", pc::key::escape, 0},
                      question_case{"F1", pc::key::f1, 0}, question_case{"Down", pc::key::down, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Intro, MissingIntroFileEndsWithStatus1BeforeTheTitle) {
    std::filesystem::remove(lesson.path() / "intro.txt");
    // No wait for idle here: the program ends by itself, and finish() delivers its exit status.
    start();
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(transcript(), "cant open file ") << "no prompt follows";
    EXPECT_EQ(mouse().call_mask, 0) << "the driver no longer calls the handler";
    EXPECT_EQ(pixel(5, 5), 0) << "no title screen";
    EXPECT_EQ(pixel(105, 95), 0);
    EXPECT_EQ(lesson.read("stulist.txt"), "") << "no result line on this way out";
}

// A link that leads out of the lesson folder is no title file: nothing outside is shown.
TEST_F(Intro, ATitleFileLinkedFromOutsideTheLessonIsNotRead) {
    // Placed beside the lesson folder and named after it, so the file lies outside the lesson but
    // belongs to this test; it is removed at the end.
    const auto outside = lesson.path().parent_path() / (lesson.path().filename().string() + "-outside-title");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // program starts.
    std::ofstream(outside) << "Not the lesson's own\r\n";
    // create_symlink fails if the name is already taken, so any existing title file has to go
    // first.
    std::filesystem::remove(lesson.path() / "intro.txt");
    std::filesystem::create_symlink(outside, lesson.path() / "intro.txt");
    start();
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(transcript(), "cant open file ");
    std::filesystem::remove(outside);
}

}  // namespace
