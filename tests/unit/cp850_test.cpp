// UTF-8 to code page 850 and back.
#include "host/common/cp850_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the code page cannot hold vanishes without a substitute character, so the result may be
// shorter than the input, or empty.
TEST(Cp850, TypedTextDropsWhatTheCodePageLacks) {
    struct row {
        const char* name;
        std::string utf8;
        std::string expected;
    };
    // In "\xC3(" the lead byte announces a second byte, but '(' cannot be one. Only the lead byte
    // is dropped, and reading goes on at the '('.
    const std::vector<row> rows = {
        {"ASCII unchanged", "Top 10!", "Top 10!"},
        {"e acute", "\xC3\xA9", "\x82"},
        {"sharp s", "\xC3\x9F", "\xE1"},
        {"y diaeresis", "\xC3\xBF", "\x98"},
        {"light shade block", "\xE2\x96\x91", "\xB0"},
        {"no-break space is the last byte", "\xC2\xA0", "\xFF"},
        {"euro sign is not representable", "\xE2\x82\xAC", ""},
        {"unrepresentable dropped between others", "a\xE2\x82\xAC" "b\xE4\xB8\xAD" "c", "abc"},
        {"emoji (4 bytes) dropped", "x\xF0\x9F\x98\x80y", "xy"},
        {"stray byte dropped", "\xFF" "a", "a"},
        {"broken sequence costs only its lead byte", "\xC3(", "("},
        {"sequence cut off at the end", "ok\xC3", "ok"},
        {"empty", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(host::utf8_to_cp850_dropping(r.utf8), r.expected);
    }
}

TEST(Cp850, ToUtf8) {
    EXPECT_EQ(host::cp850_to_utf8("\x82t\xE1"), "\xC3\xA9t\xC3\x9F");
    EXPECT_EQ(host::cp850_to_utf8("\xB0\xDB"), "\xE2\x96\x91\xE2\x96\x88");
    EXPECT_EQ(host::cp850_to_utf8("line\r\n"), "line\r\n");
    // BEL and ESC are dropped, while the CR and LF of the check above are kept. The literal is
    // split so that 'b' does not join the hex escape.
    EXPECT_EQ(host::cp850_to_utf8("a\x07\x1B" "b"), "ab") << "bytes a terminal would act on";
}

// Every printable byte of the code page comes back as itself.
TEST(Cp850, EveryPrintableByteSurvivesTheRoundTrip) {
    // Starts at 32 because some control bytes turn into nothing and cannot come back. The counter
    // is an int, since an unsigned char would never reach 256.
    for (int b = 32; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = host::cp850_to_utf8(byte);
        ASSERT_FALSE(utf8.empty()) << "byte " << b;
        ASSERT_EQ(host::utf8_to_cp850_dropping(utf8), byte) << "byte " << b;
    }
}

}  // namespace
