// The BIOS keyboard buffer: capacity, order, the key reads, and how a wait for a key rests.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The program's ways of waiting for a key, each giving the key it got; a loop of kbhit also
// counts the polls that found nothing.
struct key_wait {
    const char* name;
    int (*wait)(pc::keyboard& kbd, int& empty_polls);
    int key_value;  // what it gives for 'y'
    // Polls that found nothing before the key, or before switching off: the first looks again
    // at once, the second rests until the key.
    int polls_to_key;
    int polls_to_off;
    bool reads;  // a blocking read: the host is told the program wants something typed
};
int poll_loop(pc::keyboard& kbd, int& empty_polls) {
    while (kbd.kbhit() == 0) ++empty_polls;
    return kbd.bioskey(0);
}
const key_wait key_waits[] = {
    {"kbhit loop", poll_loop, 0x1579, 2, 1, false},
    {"bioskey 0", [](pc::keyboard& kbd, int&) { return static_cast<int>(kbd.bioskey(0)); }, 0x1579, 0, 0, true},
    {"getch", [](pc::keyboard& kbd, int&) { return kbd.getch(); }, 'y', 0, 0, true},
};

// How a wait ends: a key from the host, or the machine switched off.
enum class wait_ending { key, switch_off };
const wait_ending wait_endings[] = {wait_ending::key, wait_ending::switch_off};
const char* name_of(wait_ending e) { return e == wait_ending::key ? "a key" : "switching off"; }

// A wait with nothing to read rests until a key or switching off, and nothing else ends it.
TEST(keyboard_wait, rests_until_a_key_or_switching_off) {
    for (const key_wait& w : key_waits) {
        for (const wait_ending ending : wait_endings) {
            SCOPED_TRACE(std::string(w.name) + " ended by " + name_of(ending));
            pc::power_switch power;
            pc::cpu_gate cpu{power};
            pc::input_sequence input{power, cpu};
            pc::keyboard kbd{input};
            std::atomic<bool> done{false};
            int empty_polls = 0;
            int value = -1;
            bool switched_off = false;
            std::thread program([&] {
                try {
                    value = w.wait(kbd, empty_polls);
                } catch (const pc::power_off&) {
                    switched_off = true;
                }
                done = true;
            });
            EXPECT_TRUE(input.wait_until_idle(10s)) << "the wait never rested";
            EXPECT_FALSE(done.load()) << "the wait ended with nothing to end it";
            if (ending == wait_ending::key) {
                kbd.push(pc::bios_key_for_char('y'));
            } else {
                power.switch_off();
            }
            program.join();
            if (ending == wait_ending::key) {
                EXPECT_EQ(value, w.key_value);
                EXPECT_EQ(empty_polls, w.polls_to_key) << "a poll ended without input";
                EXPECT_EQ(kbd.pending(), 0u);
            } else {
                EXPECT_TRUE(switched_off);
                EXPECT_EQ(empty_polls, w.polls_to_off) << "a poll ended without input";
            }
        }
    }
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

// A program run inline on its host's thread: its waits hand control to the host, which
// delivers input inside the yield; nothing blocks. A wait gives no time limit and goes on
// yielding through turns that bring nothing.
TEST(inline_keyboard_wait, yields_without_a_bound_until_a_turn_brings_a_key_or_switches_off) {
    constexpr int turns_before_input = 3;
    for (const key_wait& w : key_waits) {
        for (const wait_ending ending : wait_endings) {
            SCOPED_TRACE(std::string(w.name) + " ended by " + name_of(ending));
            std::vector<std::optional<std::chrono::milliseconds>> bounds;
            std::function<void()> host_turn;
            pc::power_switch power;
            pc::cpu_gate cpu{power};
            pc::input_sequence input{power, cpu, [&](std::optional<std::chrono::milliseconds> bound) {
                                         bounds.push_back(bound);
                                         host_turn();
                                     }};
            pc::keyboard kbd{input};
            host_turn = [&] {
                // The host may look at the program while it is parked: it is idle, and says so at once.
                EXPECT_TRUE(input.idle());
                EXPECT_TRUE(input.wait_until_idle(10s));
                EXPECT_EQ(kbd.reading(), w.reads) << "whether the program waits for typing";
                if (bounds.size() < turns_before_input) return;
                if (ending == wait_ending::key) {
                    kbd.push(pc::bios_key_for_char('y'));
                } else {
                    power.switch_off();
                }
            };
            int empty_polls = 0;
            if (ending == wait_ending::key) {
                EXPECT_EQ(w.wait(kbd, empty_polls), w.key_value);
                EXPECT_EQ(empty_polls, w.polls_to_key) << "a turn without input ended a poll";
                EXPECT_FALSE(input.idle()) << "the key was given after the program last rested";
            } else {
                EXPECT_THROW(w.wait(kbd, empty_polls), pc::power_off);
                EXPECT_EQ(empty_polls, w.polls_to_off);
            }
            EXPECT_FALSE(kbd.reading()) << "the read is over";
            EXPECT_EQ(bounds.size(), static_cast<std::size_t>(turns_before_input))
                << "a turn without input must not end the wait";
            for (const auto& bound : bounds) EXPECT_EQ(bound, std::nullopt) << "a wait with a time limit";
        }
    }
}

}  // namespace
