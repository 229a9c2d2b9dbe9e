// The BIOS keyboard buffer: capacity, order, the key reads, and waking a blocked read.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>
#include <chrono>
#include <thread>

#include "pc/keyboard.h"

namespace {

using namespace std::chrono_literals;

class keyboard_test : public ::testing::Test {
protected:
    pc::power_switch power;
    pc::cpu_gate cpu{power};
    pc::input_sequence input{power, cpu};
    pc::keyboard kbd{input};
};

TEST_F(keyboard_test, buffer_holds_15_keys_and_refuses_the_16th) {
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(kbd.push(pc::bios_key_for_char(static_cast<std::uint8_t>('a' + i))));
    EXPECT_FALSE(kbd.push(pc::key::enter));
    EXPECT_EQ(kbd.pending(), 15u);
    // The refused key is lost, the first 15 stay in order; room again after one is read.
    EXPECT_EQ(kbd.bioskey(0), 0x1E61);  // 'a'
    EXPECT_TRUE(kbd.push(pc::key::enter));
    for (int i = 1; i < 15; ++i) EXPECT_EQ(kbd.bioskey(0) & 0xFF, 'a' + i);
    EXPECT_EQ(kbd.bioskey(0), pc::key::enter);
    EXPECT_EQ(kbd.pending(), 0u);
}

TEST_F(keyboard_test, a_push_is_numbered_input) {
    const auto before = input.sequence();
    kbd.push(pc::key::enter);
    EXPECT_GT(input.sequence(), before);
}

TEST_F(keyboard_test, bioskey_1_peeks_and_bioskey_2_reports_no_shift) {
    EXPECT_EQ(kbd.bioskey(1), 0);
    kbd.push(pc::key::page_down);
    kbd.push(pc::key::enter);
    EXPECT_EQ(kbd.bioskey(1), pc::key::page_down);
    EXPECT_EQ(kbd.bioskey(1), pc::key::page_down);
    EXPECT_EQ(kbd.pending(), 2u);
    EXPECT_EQ(kbd.bioskey(2), 0);
    EXPECT_EQ(kbd.bioskey(0), pc::key::page_down);
    EXPECT_EQ(kbd.bioskey(1), pc::key::enter);
}

TEST_F(keyboard_test, getch_gives_ascii_and_an_extended_key_in_two_steps) {
    kbd.push(pc::bios_key_for_char('y'));
    kbd.push(pc::key::up);
    kbd.push(pc::bios_key_for_char('x'));  // not 'H': its ASCII code equals the scan code of Up
    // ASSERT: a read past the pushed keys would block.
    ASSERT_EQ(kbd.getch(), 'y');
    ASSERT_EQ(kbd.getch(), 0);
    ASSERT_EQ(kbd.kbhit(), 1) << "the scan code of the extended key still waits";
    ASSERT_EQ(kbd.getch(), 0x48);
    ASSERT_EQ(kbd.getch(), 'x');
    EXPECT_EQ(kbd.pending(), 0u);
}

TEST(bios_key_for_char, us_layout_table) {
    struct row_case {
        const char* name;
        std::uint8_t c;
        std::uint16_t value;
    };
    const row_case cases[] = {
        {"capital H", 'H', 0x2348},     {"small h", 'h', 0x2368},        {"small a", 'a', 0x1E61},
        {"capital Q", 'Q', 0x1051},     {"small z", 'z', 0x2C7A},        {"capital M", 'M', 0x324D},
        {"small p", 'p', 0x1970},       {"space", ' ', 0x3920},          {"digit 0", '0', 0x0B30},
        {"digit 1", '1', 0x0231},       {"digit 9", '9', 0x0A39},        {"exclamation", '!', 0x0221},
        {"at sign", '@', 0x0340},       {"minus", '-', 0x0C2D},          {"underscore", '_', 0x0C5F},
        {"slash", '/', 0x352F},         {"question mark", '?', 0x353F},  {"semicolon", ';', 0x273B},
        {"colon", ':', 0x273A},         {"apostrophe", '\'', 0x2827},    {"quote", '"', 0x2822},
        {"backslash", '\\', 0x2B5C},    {"bar", '|', 0x2B7C},            {"grave", '`', 0x2960},
        {"tilde", '~', 0x297E},         {"open bracket", '[', 0x1A5B},   {"close brace", '}', 0x1B7D},
        {"comma", ',', 0x332C},         {"greater", '>', 0x343E},        {"equals", '=', 0x0D3D},
        {"plus", '+', 0x0D2B},          {"enter", 13, 0x1C0D},           {"backspace", 8, 0x0E08},
        {"tab", 9, 0x0F09},             {"escape", 27, 0x011B},          {"ctrl a", 1, 0x1E01},
        {"cp850 e acute", 0x82, 0x0082}, {"cp850 last", 0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pc::bios_key_for_char(c.c), c.value);
    }
}

// kbhit with no key rests: two empty polls in a row report the program idle.
TEST_F(keyboard_test, kbhit_without_a_key_rests_and_gives_0) {
    EXPECT_EQ(kbd.kbhit(), 0);
    EXPECT_EQ(kbd.kbhit(), 0);
    EXPECT_TRUE(input.wait_until_idle(0ms));
}

TEST_F(keyboard_test, kbhit_with_a_key_answers_at_once_without_polling) {
    kbd.push(pc::key::enter);
    EXPECT_EQ(kbd.kbhit(), 1);
    EXPECT_EQ(kbd.kbhit(), 1);
    EXPECT_FALSE(input.wait_until_idle(0ms)) << "a waiting key was treated as an empty poll";
    EXPECT_EQ(kbd.pending(), 1u) << "kbhit must not take the key";
}

TEST_F(keyboard_test, kbhit_after_switch_off_throws_power_off) {
    power.switch_off();
    EXPECT_THROW(kbd.kbhit(), pc::power_off);
}

TEST_F(keyboard_test, blocked_bioskey_0_is_woken_by_a_key_from_another_thread) {
    std::atomic<int> value{-1};
    std::thread program([&] { value = kbd.bioskey(0); });
    EXPECT_TRUE(input.wait_until_idle(10s)) << "a blocked read reports the program idle";
    EXPECT_EQ(value.load(), -1);
    kbd.push(pc::key::page_down);
    program.join();
    EXPECT_EQ(value.load(), pc::key::page_down);
    EXPECT_EQ(kbd.pending(), 0u);
}

TEST_F(keyboard_test, keys_pushed_while_the_reader_runs_are_all_read_in_order) {
    constexpr int count = 200;
    std::thread host([&] {
        for (int i = 0; i < count; ++i)
            while (!kbd.push(static_cast<std::uint16_t>(0x1000 + i))) std::this_thread::yield();
    });
    for (int i = 0; i < count; ++i) ASSERT_EQ(kbd.bioskey(0), 0x1000 + i);
    host.join();
}

TEST_F(keyboard_test, switch_off_ends_a_blocked_read_with_power_off) {
    std::atomic<bool> thrown{false};
    std::thread program([&] {
        try {
            kbd.getch();
        } catch (const pc::power_off&) {
            thrown = true;
        }
    });
    EXPECT_TRUE(input.wait_until_idle(10s));
    power.switch_off();
    program.join();
    EXPECT_TRUE(thrown.load());
}

}  // namespace

// A program run inline on its host's thread: its waits hand control to the host, which
// delivers input inside the yield; nothing blocks.
class inline_keyboard_test : public ::testing::Test {
protected:
    // What the host does at each turn it is given; the bound of each turn is kept.
    std::function<void()> host_turn = [] {};
    std::vector<std::optional<std::chrono::milliseconds>> turns;
    pc::power_switch power;
    pc::cpu_gate cpu{power};
    pc::input_sequence input{power, cpu, [this](std::optional<std::chrono::milliseconds> bound) {
                                 turns.push_back(bound);
                                 host_turn();
                             }};
    pc::keyboard kbd{input};
};

TEST_F(inline_keyboard_test, a_blocking_read_yields_until_the_host_gives_a_key) {
    int turn = 0;
    host_turn = [&] {
        // The host may look at the program while it is parked: it is idle, and says so at once.
        EXPECT_TRUE(input.idle());
        EXPECT_TRUE(input.wait_until_idle(10s));
        if (++turn == 3) kbd.push(pc::key::page_down);
    };
    EXPECT_EQ(kbd.bioskey(0), pc::key::page_down);
    ASSERT_EQ(turns.size(), 3u) << "a turn without input must not end the wait";
    EXPECT_EQ(turns[0], std::nullopt) << "a blocking read has no bound";
    EXPECT_FALSE(input.idle()) << "the key was given after the program last rested";
}

TEST_F(inline_keyboard_test, an_idle_poll_yields_one_bounded_turn) {
    EXPECT_EQ(kbd.kbhit(), 0);  // the first poll after a change looks again at once
    EXPECT_TRUE(turns.empty());
    EXPECT_EQ(kbd.kbhit(), 0);
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_TRUE(turns[0].has_value());
    // A key given during the turn is seen by the next poll.
    host_turn = [&] { kbd.push(pc::key::enter); };
    EXPECT_EQ(kbd.kbhit(), 0);
    EXPECT_EQ(kbd.kbhit(), 1);
}

TEST_F(inline_keyboard_test, switching_off_in_a_turn_ends_the_wait_with_power_off) {
    host_turn = [&] { power.switch_off(); };
    EXPECT_THROW(kbd.getch(), pc::power_off);
    EXPECT_EQ(turns.size(), 1u);
}
