// DOS's file name rule: the 8.3 cut, and upper case in code page 850.
#include "pc/dos_names.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>

#include "pc/code_page.h"

namespace {

// The code point of one UTF-8 character.
char32_t code_point(const std::string& utf8) {
    // The cast to unsigned char comes first: where char is signed, a byte above 127 would
    // otherwise turn into a huge code point.
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
    switch (utf8.size()) {
        case 1: return b(0);
        // Each following byte gives six bits: 0xC3 0xA9 is 3 << 6 | 0x29, which is 0xE9, the e
        // acute.
        case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        default: return 0;
    }
}

// Against the C library's idea of capitals: every small letter of the code page whose capital
// the code page has too becomes that capital; every other byte stays as it is.
TEST(DosNames, UpperCaseFollowsTheCodePagesLetters) {
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    // Copied, because a later setlocale may overwrite the text the pointer refers to.
    const std::string saved = old ? old : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    // Holds the code point of each of the 256 bytes, small letters included, and serves as the
    // table to search for a capital.
    std::u32string capitals(256, U'\0');
    for (int b = 0; b < 256; ++b) capitals[static_cast<std::size_t>(b)] = code_point(pc::cp850_as_utf8(static_cast<unsigned char>(b)));
    for (int b = 0; b < 256; ++b) {
        const char32_t letter = capitals[static_cast<std::size_t>(b)];
        const auto upper = static_cast<char32_t>(std::towupper(static_cast<wint_t>(letter)));
        int expected = b;
        // Without a match `expected` stays the byte itself. The y with diaeresis is such a case:
        // its capital is not in the code page.
        for (int c = 0; c < 256 && upper != letter; ++c)
            if (capitals[static_cast<std::size_t>(c)] == upper) expected = c;
        EXPECT_EQ(pc::dos_upper(static_cast<unsigned char>(b)), expected) << "byte " << b;
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(pc::dos_upper("\x82t\x82.hlp"), "\x90T\x90.HLP");
}

TEST(DosNames, TheShortFormDosOpened) {
    struct row {
        const char* name;
        const char* short_form;  // nullptr: none
    };
    // Cutting keeps the case as it is. A name with two dots or with nothing before its dot has no
    // short form. The last row counts bytes of the code page: nine before the dot, of which eight
    // remain.
    const row rows[] = {
        {"TOP.pal", "TOP.pal"},
        {"QUESTION12.que", "QUESTION.que"},
        {"ABCDEFGHI.hlp", "ABCDEFGH.hlp"},
        {"A.help", "A.hel"},
        {"ABCDEFGHIJKL", "ABCDEFGH"},
        {"name.", "name"},
        {"a.b.que", nullptr},
        {".que", nullptr},
        {"\x82t\x82\x82t\x82\x82t\x82.txt", "\x82t\x82\x82t\x82\x82t.txt"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = pc::dos_short_name(r.name);
        if (r.short_form == nullptr)
            EXPECT_FALSE(got.has_value());
        else
            EXPECT_EQ(got, r.short_form);
    }
}

TEST(DosNames, HostNamesAsTheCodePage) {
    struct row {
        const char* name;
        std::string host;
        std::string cp850;
    };
    // The choice is made for the whole name. The euro sign is not dropped as it is from typed
    // text, so the file keeps a name that can be told apart.
    const row rows[] = {
        {"ASCII", "TOP.pal", "TOP.pal"},
        {"UTF-8 letters", "\xC3\x89t\xC3\xA9.hlp", "\x90t\x82.hlp"},
        {"code page 850 bytes as they are", "\x90t\x82.hlp", "\x90t\x82.hlp"},
        {"a UTF-8 character the code page lacks: bytes as they are", "\xE2\x82\xAC.que", "\xE2\x82\xAC.que"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(pc::host_name_as_cp850(r.host), r.cp850);
    }
}

}  // namespace
