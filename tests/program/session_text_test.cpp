// host::session::text(): typed UTF-8 as keys, and the count it gives back is what the BIOS
// buffer took: a key refused (the buffer full, or a character code page 850 lacks) is not taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../support/lesson_builder.h"
#include "host/common/session.h"
#include "pc/keyboard.h"

namespace {

std::vector<std::uint16_t> drain(pc::keyboard& keyboard) {
    std::vector<std::uint16_t> keys;
    while (keyboard.pending() > 0) keys.push_back(static_cast<std::uint16_t>(keyboard.bioskey(0)));
    return keys;
}

TEST(SessionText, OnlyKeysTheBufferTookAreCounted) {
    testing_support::lesson_folder lesson("session-text");
    struct row {
        std::size_t already;  // keys in the buffer before
        std::string utf8;
        std::size_t taken;
        std::vector<std::uint16_t> added;
        const char* why;
    };
    const std::size_t full = pc::keyboard::capacity;
    const std::vector<row> rows = {
        {0, "Ab", 2, {0x1E41, 0x3062}, "each character its key"},
        {0, "\xC3\xA9", 1, {0x0082}, "a character of code page 850 (e acute)"},
        {0, "a\xE2\x82\xAC" "b", 2, {0x1E61, 0x3062}, "the euro sign has no form in code page 850"},
        {0, "a\tb", 2, {0x1E61, 0x3062}, "a control character is no typed key"},
        {full - 1, "xyz", 1, {0x2D78}, "the buffer takes one more, then refuses"},
        {full, "q", 0, {}, "a full buffer takes none"},
    };
    host::session_config config;
    config.lesson_folder = lesson.path();
    host::session session(config);  // never started: nothing reads the buffer
    pc::keyboard& keyboard = session.machine().kbd;
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        drain(keyboard);
        for (std::size_t i = 0; i < r.already; ++i) ASSERT_TRUE(session.key(pc::key::space));
        EXPECT_EQ(session.text(r.utf8), r.taken);
        std::vector<std::uint16_t> keys = drain(keyboard);
        keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(r.already));
        EXPECT_EQ(keys, r.added);
    }
}

}  // namespace
