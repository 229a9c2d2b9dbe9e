// The printf engine: the program's own formats, the conversions, and the malformed-conversion rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "pc/formatter.h"

namespace {

using pc::format;

// Runs pc::format, format_va and format_into over sample formats and compares the text, the
// returned lengths and the bytes left in the buffer. In this table each row stores its call as a
// closure, since the argument types differ from row to row, and the loop runs them under the row's
// name. The rules pinned down are that a malformed or refused conversion ends the formatting, with
// the rest copied as written, and that the capacity limits what is stored but not the length
// returned. The later cases reach the va_list entry points through small variadic wrappers.
TEST(formatter, table) {
    struct row_case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    // A typed null pointer for the %s row, which must print (null), or (n when the precision is 2.
    const char* no_text = nullptr;
    int target = 0;
    // Traces for the less obvious rows: in "% .2f % " the last per-cent sign is followed by a
    // space flag and then the end, so both are copied. After %y even the valid %d behind it stays
    // as text. %hd keeps the low 16 bits as signed, so 70000 becomes 70000 - 65536 = 4464 and
    // 40000 becomes -25536. A negative star width means left-justify: -4 with 7 gives 7 and three
    // spaces.
    const row_case cases[] = {
        // The program's formats.
        {"average figure: trailing per-cent sign and flag copied", [] { return format("% .2f % ", 66.666666); },
         " 66.67 % "},
        {"average figure of 0", [] { return format("% .2f % ", 0.0); }, " 0.00 % "},
        {"average figure of 100", [] { return format("% .2f % ", 100.0); }, " 100.00 % "},
        {"score line keeps its line feed", [] { return format("# answered %.2f,  # correct %.2f \n", 3.0, 2.0); },
         "# answered 3.00,  # correct 2.00 \n"},
        {"result line",
         [] { return format("%s %s  %.2f, %.2f, %.2f \n", "Ann", "Lee", 3.0, 2.0, 66.66666666666667); },
         "Ann Lee  3.00, 2.00, 66.67 \n"},
        {"result line without names", [] { return format("%s %s  %.2f, %.2f, %.2f \n", "", "", 0.0, 0.0, 0.0); },
         "   0.00, 0.00, 0.00 \n"},
        {"report heading", [] { return format("\n Evaluation for %s  %s \n", "Ann", "Lee"); },
         "\n Evaluation for Ann  Lee \n"},
        {"subscore", [] { return format("    Subscore for section  %s ", "TOP"); }, "    Subscore for section  TOP "},
        {"subscore average", [] { return format("SubAvg  %.2f\n", 100.0); }, "SubAvg  100.00\n"},
        {"report average: space flag", [] { return format(" Your average is % .2f : \n", 66.666666); },
         " Your average is  66.67 : \n"},
        {"quit question", [] { return format("Do you wish to Quit?  %s  (LFT to Quit, RT to Continue ", "Bo"); },
         "Do you wish to Quit?  Bo  (LFT to Quit, RT to Continue "},
        // Malformed conversions end the formatting; the rest is copied as written.
        {"lone per-cent sign at the end", [] { return format("50%"); }, "50%"},
        {"per-cent and space at the end", [] { return format("a % "); }, "a % "},
        {"unknown conversion letter stops everything after it", [] { return format("%d %y %d", 1, 2); }, "1 %y %d"},
        {"ends inside the width", [] { return format("x %5"); }, "x %5"},
        {"ends inside the precision", [] { return format("x %.2"); }, "x %.2"},
        {"ends after a size letter", [] { return format("x %l"); }, "x %l"},
        {"double size letter is unknown", [] { return format("%lld|%d", 5LL, 6); }, "%lld|%d"},
        {"%n is refused", [&] { return format("a%nb %d", &target, 7); }, "a%nb %d"},
        {"%p is refused", [&] { return format("%d %p", 1, &target); }, "1 %p"},
        {"space flag of a negative value", [] { return format("% .2f % ", -1.5); }, "-1.50 % "},
        // Conversions, flags, width, precision, size letters.
        {"per-cent per-cent", [] { return format("100%% %d", 5); }, "100% 5"},
        {"d keeps the full int", [] { return format("%d", 70000); }, "70000"},
        {"hd narrows to 16 bits", [] { return format("%hd %hd", 70000, 40000); }, "4464 -25536"},
        {"hu narrows to 16 bits", [] { return format("%hu", -1); }, "65535"},
        {"i", [] { return format("%i", -12); }, "-12"},
        // As wide as the build's long: 32 bits as on DOS in the browser's build, 64 on the desktop.
        {"ld", [] { return format("%ld", std::numeric_limits<long>::min()); },
         std::to_string(std::numeric_limits<long>::min())},
        {"u", [] { return format("%u", 3000000000u); }, "3000000000"},
        {"x X o with #", [] { return format("%x %X %#x %#o %o", 0xbeef, 0xbeef, 255, 8, 8); }, "beef BEEF 0xff 010 10"},
        {"minus flag", [] { return format("[%-5d]", 42); }, "[42   ]"},
        {"plus flag", [] { return format("%+d %+d", 5, -5); }, "+5 -5"},
        {"zero flag", [] { return format("%05d", -42); }, "-0042"},
        {"star width", [] { return format("[%*d]", 6, 42); }, "[    42]"},
        {"negative star width left-justifies", [] { return format("[%*d]", -4, 7); }, "[7   ]"},
        {"star precision", [] { return format("%.*f", 3, 3.14159); }, "3.142"},
        {"star width and precision", [] { return format("[%*.*f]", 8, 2, 3.14159); }, "[    3.14]"},
        {"c", [] { return format("%c%c", 'o', 'k'); }, "ok"},
        {"c of a code page 850 letter", [] { return format("%c", 0x82); }, "\x82"},
        {"s with precision and width", [] { return format("[%.3s][%6s][%-4s]", "abcdef", "ab", "x"); },
         "[abc][    ab][x   ]"},
        {"s of nullptr", [&] { return format("%s|%.2s", no_text, no_text); }, "(null)|(n"},
        {"e E", [] { return format("%e %E", 12345.678, 0.00012); }, "1.234568e+04 1.200000E-04"},
        {"g G", [] { return format("%g %G %g", 0.0001, 1e-10, 123456789.0); }, "0.0001 1E-10 1.23457e+08"},
        {"Lf", [] { return format("%Lf", 1.5L); }, "1.500000"},
        {"lf is f", [] { return format("%lf", 2.25); }, "2.250000"},
        {"empty format", [] { return format(""); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
    }
}

// Turns a plain argument list into the va_list that format_into takes. The result is held in n
// because va_end has to run in this same function before it returns.
int into(char* buffer, std::size_t capacity, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const int n = pc::format_into(buffer, capacity, fmt, args);
    va_end(args);
    return n;
}

TEST(formatter, format_into_cuts_to_capacity_and_never_writes_past_it) {
    struct row_case {
        const char* name;
        std::size_t capacity;
        std::string kept;
    };
    // The text abcdefgh42 is 10 characters, so capacity 11 is the smallest that keeps it whole.
    // Capacity 8 stores seven characters and the terminator, and capacity 1 just the terminator.
    const row_case cases[] = {
        {"cut", 8, "abcdefg"}, {"exact fit", 11, "abcdefgh42"}, {"room to spare", 20, "abcdefgh42"},
        {"only the terminator", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char area[32];
        // Prefills the area so that a byte written at or beyond the capacity shows; 32 bytes leave
        // room behind the largest capacity, 20.
        std::memset(area, '#', sizeof area);
        EXPECT_EQ(into(area, c.capacity, "%s%d", "abcdefgh", 42), 10);
        // Reading the area as a C string also proves the terminator, since without it the # bytes
        // would join the text.
        EXPECT_EQ(std::string(area), c.kept);
        for (std::size_t i = c.capacity; i < sizeof area; ++i) ASSERT_EQ(area[i], '#') << "byte " << i;
    }
    char untouched = '#';
    // With capacity 0 there is no room even for a terminator: the buffer stays as it was, yet the
    // length 5 is reported.
    EXPECT_EQ(into(&untouched, 0, "%d", 12345), 5);
    EXPECT_EQ(untouched, '#');
}

TEST(formatter, format_va_leaves_the_callers_argument_list_usable) {
    // gprintf formats, then the caller may still walk the same list: the engine works on a copy.
    auto twice = [](const char* fmt, ...) {
        std::va_list args;
        va_start(args, fmt);
        std::string first = pc::format_va(fmt, args);
        // Where va_list is an array type, the callee receives a pointer to the caller's own list.
        // If format_va read from it directly, this call would start after "x" and print whatever
        // came next.
        std::string second = pc::format_va(fmt, args);
        va_end(args);
        return first + "|" + second;
    };
    EXPECT_EQ(twice("%d %s", 7, "x"), "7 x|7 x");
}

}  // namespace
