// The INT 33h service and the host side of the mouse driver, without the rest of the machine.
#include "pc/mouse_driver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using pc::cpu_regs;
using pc::far_memory;
using pc::mouse_button;
namespace ev = pc::mouse_event;

// What the installed routine saw, call by call. The driver calls it from the host thread.
struct handler_log {
    // Guards the fields below, which the host thread fills while the test's own thread may read
    // them.
    std::mutex mutex;
    std::vector<cpu_regs> calls;
    std::vector<std::uint64_t> input_sequence;  // input sequence at the time of the call
    // Must be set through clear() before any event can reach the handler, which follows this
    // pointer without checking it.
    pc::input_sequence* input = nullptr;

    void clear(pc::input_sequence* in) {
        std::lock_guard lock(mutex);
        calls.clear();
        input_sequence.clear();
        input = in;
    }
    // Hands out a copy, so a test can go through the calls without holding the lock.
    std::vector<cpu_regs> taken() {
        std::lock_guard lock(mutex);
        return calls;
    }
};
// Global because the handler is a plain function that is given registers and nothing else, so it
// has no other way to find its log.
handler_log log_;

// Notes the registers and the input sequence as they stand on entry, before AX is spoiled. The
// sequence lets a test tell whether the wake-up came before or after the call.
void recording_handler(cpu_regs& regs) {
    std::lock_guard lock(log_.mutex);
    log_.calls.push_back(regs);
    log_.input_sequence.push_back(log_.input->sequence());
    regs.ax = 0xDEAD;  // the driver must not care what the routine leaves behind
}

// Builds a register set for int33. SI and DI get recognisable values, so a service that disturbs
// them can be noticed.
cpu_regs regs_of(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                 std::uint16_t es = 0) {
    cpu_regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.si = 0x5151;
    r.di = 0xD1D1;
    r.es = es;
    return r;
}

// Packs a signed coordinate into a register word: -8 becomes 0xFFF8, which the driver has to read
// back as -8.
std::uint16_t w(int v) { return static_cast<std::uint16_t>(v); }

// Fixture with a present driver. Tests act as the program through call(), which goes to int33, and
// as the hardware through the host_ methods; results are read from returned registers, snapshot(),
// cursor() and the shared log.
class MouseDriver : public ::testing::Test {
protected:
    // The log outlives each test, so its old entries go and it is pointed at this fixture's own
    // input sequence before any event is sent.
    void SetUp() override { log_.clear(&input); }

    cpu_regs call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                  std::uint16_t es = 0) {
        cpu_regs r = regs_of(ax, bx, cx, dx, es);
        drv.int33(r);
        return r;
    }
    void reset() { call(0); }
    // Function 12 takes the mask in CX and the routine's far address in ES:DX, hence the offset
    // before the segment.
    void install(std::uint16_t mask) {
        const pc::far_address at = mem.code_address(recording_handler);
        call(12, 0, mask, at.offset, at.segment);
    }
    // Makes two driver calls, columns then rows, and each counts as a program move; tests that
    // compare program_moves() have to allow for both.
    void set_ranges(int x0, int x1, int y0, int y1) {
        call(7, 0, w(x0), w(x1));
        call(8, 0, w(y0), w(y1));
    }

    // The order of these members matters: each object is built from references to ones declared
    // above it, and the driver, which uses three of them, comes last and is destroyed first.
    pc::power_switch power;
    pc::cpu_gate cpu{power};
    pc::input_sequence input{power, cpu};
    far_memory mem;
    pc::mouse_driver drv{cpu, input, mem, true};
};

// ---- 0: reset ----

TEST_F(MouseDriver, ResetAnswersWithThreeButtonsAndRestoresEveryDefault) {
    // From here to the shape call, the state is moved away from its defaults piece by piece, so
    // that the checks after the reset cannot pass on values that never changed.
    set_ranges(100, 200, 50, 60);
    call(4, 0, 150, 55);
    call(1);
    install(0x54);
    drv.host_button(mouse_button::left, true);
    drv.host_button(mouse_button::right, false);
    const std::uint16_t shape[32] = {0x1234};
    const pc::far_address at = mem.data_address(shape, sizeof shape);
    call(9, 3, 4, at.offset, at.segment);
    // Read after the preparation, which moves the cursor itself, so the differences below belong
    // to the one reset.
    const auto moves_before = drv.program_moves();
    const int resets_before = drv.snapshot().resets;

    const cpu_regs r = call(0);
    EXPECT_EQ(r.ax, 0xFFFF);
    EXPECT_EQ(r.bx, 3);
    const auto s = drv.snapshot();
    // One below shown: a single show after a reset is enough to make the cursor appear.
    EXPECT_EQ(s.visibility, -1);
    // The middle of the 640 by 350 screen: 640 / 2 is 320 and 350 / 2 is 175.
    EXPECT_EQ(s.x, 320);
    EXPECT_EQ(s.y, 175);
    EXPECT_EQ(s.min_x, 0);
    EXPECT_EQ(s.max_x, 639);
    EXPECT_EQ(s.min_y, 0);
    EXPECT_EQ(s.max_y, 349);
    EXPECT_EQ(s.call_mask, 0);
    EXPECT_EQ(s.presses, (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(s.releases, (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(s.resets, resets_before + 1);
    EXPECT_EQ(drv.program_moves(), moves_before + 1);
    const auto view = drv.cursor();
    EXPECT_FALSE(view.visible);
    const auto arrow = pc::default_arrow_cursor();
    EXPECT_EQ(view.shape.screen_mask, arrow.screen_mask);
    EXPECT_EQ(view.shape.cursor_mask, arrow.cursor_mask);
    EXPECT_EQ(view.shape.hot_x, 0);
    EXPECT_EQ(view.shape.hot_y, 0);
}

TEST_F(MouseDriver, DefaultArrowHasItsTipAtTheHotSpot) {
    const auto arrow = pc::default_arrow_cursor();
    // The top-left pixel is part of the arrow (screen mask bit clear), not transparent.
    EXPECT_EQ(arrow.screen_mask[0] & 0x8000, 0);
    // Something is drawn white, and the far corner shows the screen through.
    bool any_white = false;
    // A set bit in the cursor mask over a clear screen mask bit draws white, so one non-zero row
    // is enough.
    for (auto row : arrow.cursor_mask) any_white = any_white || row != 0;
    EXPECT_TRUE(any_white);
    // A set screen mask bit keeps the pixel underneath, which is what makes this corner
    // transparent.
    EXPECT_EQ(arrow.screen_mask[15] & 0x0001, 1);
}

TEST_F(MouseDriver, ResetDisconnectsTheHandler) {
    reset();
    install(0x54);
    // A release with no press before it still calls the handler and still counts, so the test
    // needs no press first.
    drv.host_button(mouse_button::left, false);
    ASSERT_EQ(log_.taken().size(), 1u);
    reset();
    drv.host_button(mouse_button::left, false);
    drv.host_button(mouse_button::right, false);
    drv.host_button(mouse_button::middle, false);
    // Still the one call from before the second reset; the three releases after it add none.
    EXPECT_EQ(log_.taken().size(), 1u);
    // The releases still count for functions 5 and 6.
    EXPECT_EQ(call(6, 0).bx, 1);
}

// ---- 1, 2: show and hide ----

TEST_F(MouseDriver, VisibilityCounterNestsAndNeverRisesAboveShown) {
    struct row {
        const char* name;
        const char* ops;  // R reset, S show, H hide
        int counter;
    };
    // The counter goes down without a floor but stops at 0 on the way up. RSHHS runs -1, 0, -1,
    // -2, -1, while RSSSH runs -1, 0, 0, 0, -1, so surplus shows are not saved up against a later
    // hide.
    const row rows[] = {
        {"reset hides", "R", -1},
        {"one show after reset shows", "RS", 0},
        {"extra shows change nothing", "RSSS", 0},
        {"one hide after extra shows hides", "RSSSH", -1},
        {"hides nest", "RSHH", -2},
        {"nested hides need as many shows", "RSHHS", -1},
        {"caught up", "RSHHSS", 0},
        {"load at start keeps it hidden", "RHS", -1},
        {"reset after shows hides again", "RSR", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Turns the letters into function numbers: R is 0, S is 1 and H, the remaining case, is 2.
        for (const char* p = r.ops; *p; ++p) call(*p == 'R' ? 0 : *p == 'S' ? 1 : 2);
        EXPECT_EQ(drv.snapshot().visibility, r.counter);
        EXPECT_EQ(drv.cursor().visible, r.counter == 0);
    }
}

// ---- 3, 4, 7, 8: position and ranges ----

TEST_F(MouseDriver, RangesSwapClampAndPullTheCursorInsideAtOnce) {
    struct row {
        const char* name;
        int start_x, start_y;
        int x0, x1, y0, y1;  // as passed in CX, DX
        int min_x, max_x, min_y, max_y;
        int x, y;
    };
    // The ranges are stored as given, only swapped when reversed, while the cursor is also held to
    // the screen. So a maximum of 640 reads back as 640 although the cursor stops at 639, and a
    // minimum of -20 reads back as -20 although it stops at 0.
    const row rows[] = {
        {"inside stays", 50, 50, 0, 315, 0, 195, 0, 315, 0, 195, 50, 50},
        {"pulled to the right edge", 320, 175, 0, 315, 0, 195, 0, 315, 0, 195, 315, 175},
        {"pulled to the bottom edge", 320, 300, 0, 639, 0, 195, 0, 639, 0, 195, 320, 195},
        {"pulled to the left and top", 10, 10, 327, 630, 321, 334, 327, 630, 321, 334, 327, 321},
        {"min above max is swapped", 600, 10, 630, 327, 334, 321, 327, 630, 321, 334, 600, 321},
        {"range to 640 still ends at 639", 639, 349, 325, 640, 155, 400, 325, 640, 155, 400, 639, 349},
        {"negative minimum still starts at 0", 5, 5, -20, 100, -1, 100, -20, 100, -1, 100, 5, 5},
        {"one-pixel range", 100, 100, 7, 7, 9, 9, 7, 7, 9, 9, 7, 9},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Brings back the full ranges; otherwise the start position would be clamped to those of
        // the row before.
        reset();
        call(4, 0, w(r.start_x), w(r.start_y));
        const auto moves = drv.program_moves();
        set_ranges(r.x0, r.x1, r.y0, r.y1);
        // Both range calls count as program moves even where the cursor stays put, as in the first
        // row.
        EXPECT_EQ(drv.program_moves(), moves + 2);
        const auto s = drv.snapshot();
        EXPECT_EQ(s.min_x, r.min_x);
        EXPECT_EQ(s.max_x, r.max_x);
        EXPECT_EQ(s.min_y, r.min_y);
        EXPECT_EQ(s.max_y, r.max_y);
        // Read through function 3, so the row checks what the program is told, not just the
        // driver's inner state.
        const cpu_regs p = call(3);
        EXPECT_EQ(p.cx, r.x);
        EXPECT_EQ(p.dx, r.y);
    }
}

TEST_F(MouseDriver, SetPositionIsKeptInsideTheRangesAndTheScreen) {
    struct row {
        const char* name;
        int x0, x1, y0, y1;
        int want_x, want_y;
        int x, y;
    };
    // Each wanted position is clamped to the range and to the screen. With ranges up to 640 and
    // 400, a wish for (700, 360) ends at (639, 349), where the screen is the tighter bound; with
    // 325 to 640, a wish for 324 ends at 325, where the range is.
    const row rows[] = {
        {"inside", 0, 315, 0, 195, 50, 42, 50, 42},
        {"on the far edges", 0, 315, 0, 195, 315, 195, 315, 195},
        {"one past the far edges", 0, 315, 0, 195, 316, 196, 315, 195},
        {"one before the near edges", 325, 640, 155, 185, 324, 154, 325, 155},
        {"negative words are below every range", -20, 639, -20, 349, -8, -8, 0, 0},
        {"past the screen with a wide range", 0, 640, 0, 400, 700, 360, 639, 349},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset();
        set_ranges(r.x0, r.x1, r.y0, r.y1);
        // Taken after set_ranges, whose own two moves would otherwise be counted with the one
        // under test.
        const auto moves = drv.program_moves();
        call(4, 0, w(r.want_x), w(r.want_y));
        EXPECT_EQ(drv.program_moves(), moves + 1);
        const cpu_regs p = call(3);
        EXPECT_EQ(p.cx, r.x);
        EXPECT_EQ(p.dx, r.y);
        // The host pointer is held to the same bounds.
        drv.host_move(r.want_x, r.want_y);
        EXPECT_EQ(drv.snapshot().x, r.x);
        EXPECT_EQ(drv.snapshot().y, r.y);
    }
}

TEST_F(MouseDriver, PositionReportsButtonStateBitsAndLeavesAxAlone) {
    reset();
    drv.host_button_at(mouse_button::middle, true, 100, 60);
    drv.host_button(mouse_button::right, true);
    cpu_regs r = call(3);
    // AX still holds the function number, as this function answers in BX, CX and DX.
    EXPECT_EQ(r.ax, 3);
    // Right is 0x02 and middle is 0x04, which together make 0x06.
    EXPECT_EQ(r.bx, 0x06);
    EXPECT_EQ(r.cx, 100);
    EXPECT_EQ(r.dx, 60);
    drv.host_button(mouse_button::middle, false);
    drv.host_button(mouse_button::left, true);
    // With middle up and left (0x01) down beside right (0x02), the state is 0x03.
    EXPECT_EQ(call(3).bx, 0x03);
}

TEST_F(MouseDriver, HostMovesAreNotProgramMoves) {
    reset();
    const auto moves = drv.program_moves();
    drv.host_move(10, 20);
    drv.host_button_at(mouse_button::left, true, 30, 40);
    // Only the program's own calls raise this counter; the host's move and press change the
    // position below and leave it alone.
    EXPECT_EQ(drv.program_moves(), moves);
    EXPECT_EQ(drv.cursor().x, 30);
    EXPECT_EQ(drv.cursor().y, 40);
}

// ---- 5, 6: press and release data ----

TEST_F(MouseDriver, PressAndReleaseCountsPerButtonResetOnReadWithLastPositions) {
    reset();
    drv.host_button_at(mouse_button::right, true, 11, 21);
    drv.host_button_at(mouse_button::right, false, 12, 22);
    drv.host_button_at(mouse_button::right, true, 13, 23);
    drv.host_button_at(mouse_button::right, false, 14, 24);
    drv.host_button_at(mouse_button::middle, true, 15, 25);
    // Moves the cursor away from every button position, so a stored position in the answers cannot
    // be mistaken for the current one.
    drv.host_move(99, 98);

    struct row {
        const char* name;
        std::uint16_t function, button;
        std::uint16_t count, col, row;
    };
    // The order of the rows matters, since reading a count clears it: the second "right releases"
    // row finds 0 because the first took the 2. The last position survives the read. A button that
    // does not exist has no stored position, so the current one is given.
    const row rows[] = {
        {"right presses", 5, 1, 2, 13, 23},
        {"right releases", 6, 1, 2, 14, 24},
        {"right releases again: none since", 6, 1, 0, 14, 24},
        {"right presses again: none since", 5, 1, 0, 13, 23},
        {"middle press", 5, 2, 1, 15, 25},
        {"middle releases: none yet", 6, 2, 0, 0, 0},
        {"left presses: none", 5, 0, 0, 0, 0},
        {"left releases: none", 6, 0, 0, 0, 0},
        {"no such button: current position", 6, 3, 0, 99, 98},
        {"no such button, large", 5, 0xFFFF, 0, 99, 98},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // CX and DX go in with a filler value, so the rows expecting 0 show that the driver wrote
        // them.
        const cpu_regs out = call(r.function, r.button, 0x7777, 0x7777);
        EXPECT_EQ(out.ax, 0x04);  // the middle button is still down
        EXPECT_EQ(out.bx, r.count);
        EXPECT_EQ(out.cx, r.col);
        EXPECT_EQ(out.dx, r.row);
    }
}

TEST_F(MouseDriver, AReadOfOneButtonLeavesTheOthersCounts) {
    reset();
    drv.host_button(mouse_button::left, false);
    drv.host_button(mouse_button::right, false);
    drv.host_button(mouse_button::right, false);
    EXPECT_EQ(call(6, 1).bx, 2);
    EXPECT_EQ(call(6, 0).bx, 1);
    // The releases came without presses, and the two kinds of count are kept apart, so the presses
    // are still 0.
    EXPECT_EQ(call(5, 1).bx, 0);
    EXPECT_EQ(drv.snapshot().releases, (std::array<int, 3>{0, 0, 0}));
}

// ---- 12: the handler and its call mask ----

struct host_event {
    const char* name;
    mouse_button button;
    bool down;
    bool is_move;
    std::uint16_t condition;
};
// One entry for each of the seven condition bits, 0x01 to 0x40, so looping over the table tries
// each bit against a mask.
const host_event all_events[] = {
    {"move", mouse_button::left, false, true, ev::moved},
    {"left press", mouse_button::left, true, false, ev::left_pressed},
    {"left release", mouse_button::left, false, false, ev::left_released},
    {"right press", mouse_button::right, true, false, ev::right_pressed},
    {"right release", mouse_button::right, false, false, ev::right_released},
    {"middle press", mouse_button::middle, true, false, ev::middle_pressed},
    {"middle release", mouse_button::middle, false, false, ev::middle_released},
};

TEST_F(MouseDriver, CallMaskDecidesWhichEventsCallTheHandler) {
    // 0x54 is 0x04, 0x10 and 0x40, the three releases; 0x2A is 0x02, 0x08 and 0x20, the three
    // presses; 0x7F is all seven. The rest are no bits and each bit alone.
    const std::uint16_t masks[] = {0x54, 0x00, 0x7F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x2A};
    for (const std::uint16_t mask : masks) {
        for (const host_event& e : all_events) {
            SCOPED_TRACE(std::string(e.name) + " with mask " + std::to_string(mask));
            reset();
            install(mask);
            // Each pair of mask and event starts with an empty log, so the sizes below count the
            // calls of this event alone.
            log_.clear(&input);
            if (e.is_move) {
                drv.host_move(123, 45);
            } else {
                drv.host_button_at(e.button, e.down, 123, 45);
            }
            const auto calls = log_.taken();
            const bool expected = (mask & e.condition) != 0;
            // host_button_at moves first: that move calls too when the mask has 0x01.
            const std::size_t expected_calls =
                (expected ? 1u : 0u) + ((!e.is_move && (mask & ev::moved)) ? 1u : 0u);
            ASSERT_EQ(calls.size(), expected_calls);
            if (expected) {
                // The event's own bit comes alone and last. With 0x7F a left press gives two
                // calls, AX 0x01 for the move and then 0x02 for the button, and back() picks the
                // second.
                EXPECT_EQ(calls.back().ax, e.condition);
            }
        }
    }
}

TEST_F(MouseDriver, WithTheProgramsMaskOnlyReleasesCallAndTheyCarryTheirBits) {
    reset();
    install(0x54);
    const pc::far_address at = mem.code_address(recording_handler);
    drv.host_button_at(mouse_button::left, true, 200, 100);     // no call
    drv.host_button_at(mouse_button::right, true, 201, 101);    // no call
    drv.host_button_at(mouse_button::left, false, 202, 102);    // 0x04, right still down
    drv.host_button_at(mouse_button::right, false, 203, 103);   // 0x10
    drv.host_button_at(mouse_button::middle, true, 204, 104);   // no call
    drv.host_button_at(mouse_button::middle, false, 205, 105);  // 0x40
    drv.host_move(300, 200);                                    // no call

    const auto calls = log_.taken();
    ASSERT_EQ(calls.size(), 3u);
    const std::uint16_t ax[] = {0x04, 0x10, 0x40};
    // Button state as it is after the release has taken effect: at the first call left is already
    // gone and right, still held, leaves 0x02.
    const std::uint16_t bx[] = {0x02, 0x00, 0x00};
    const std::uint16_t cx[] = {202, 203, 205};
    const std::uint16_t dx[] = {102, 103, 105};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls[i].ax, ax[i]);
        EXPECT_EQ(calls[i].bx, bx[i]);
        EXPECT_EQ(calls[i].cx, cx[i]);
        EXPECT_EQ(calls[i].dx, dx[i]);
        // The routine runs with its own segment in CS and the program's data segment in DS, so it
        // can reach the program's variables.
        EXPECT_EQ(calls[i].cs, at.segment);
        EXPECT_EQ(calls[i].ds, far_memory::data_segment);
    }
}

// The program's waits rest until input: every event the handler is called for, a move too, must
// end that rest, after the handler has stored what the program will look at.
TEST_F(MouseDriver, EventsInTheMaskWakeTheProgramAfterTheHandlerAndOthersDoNot) {
    const std::uint16_t masks[] = {0x54, 0x01, 0x2A, 0x7F};
    for (const std::uint16_t mask : masks) {
        for (const host_event& e : all_events) {
            SCOPED_TRACE(std::string(e.name) + " with mask " + std::to_string(mask));
            reset();
            install(mask);
            log_.clear(&input);
            // Read after the reset and the install, so that the difference covers just the event.
            const auto before = input.sequence();
            if (e.is_move) {
                drv.host_move(10, 10);
            } else {
                // Uses host_button, which makes no move first. One event can then lead to one call
                // at most, which the exact count of one wake-up depends on.
                drv.host_button(e.button, e.down);
            }
            const bool called = (mask & e.condition) != 0;
            // For example, with 0x2A a left press (0x02) raises the sequence by one, while a left
            // release (0x04) leaves it as it was.
            EXPECT_EQ(input.sequence(), before + (called ? 1 : 0));
            // Locks by hand because taken() returns the calls but not the recorded sequences.
            std::lock_guard lock(log_.mutex);
            ASSERT_EQ(log_.input_sequence.size(), called ? 1u : 0u);
            if (called) {
                EXPECT_EQ(log_.input_sequence[0], before) << "the handler must run before the wake-up";
            }
        }
    }
}

TEST_F(MouseDriver, AnAddressWithoutARoutineIsNotCalled) {
    reset();
    call(12, 0, 0x54, 0x0180, far_memory::code_segment);  // nothing mapped there
    drv.host_button(mouse_button::left, false);
    EXPECT_TRUE(log_.taken().empty());
    // The release is counted even though there was no routine to call, so a program that polls
    // function 6 still learns of it.
    EXPECT_EQ(call(6, 0).bx, 1);
}

// ---- 9: graphic cursor ----

TEST_F(MouseDriver, GraphicCursorIsCopiedFromFarMemoryWithSignedHotSpot) {
    reset();
    std::uint16_t bitmap[32];
    // Gives each of the 32 words a different value, from 0x8000 up to 0x9F1F, so a swapped row or
    // swapped halves would be noticed.
    for (int i = 0; i < 32; ++i) bitmap[i] = static_cast<std::uint16_t>(0x0101 * i + 0x8000);
    const pc::far_address at = mem.data_address(bitmap, sizeof bitmap);
    call(9, 7, 4, at.offset, at.segment);
    auto view = drv.cursor();
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(view.shape.screen_mask[i], bitmap[i]);
        // The second 16 words in far memory are the cursor mask; the first 16 are the screen mask.
        EXPECT_EQ(view.shape.cursor_mask[i], bitmap[16 + i]);
    }
    EXPECT_EQ(view.shape.hot_x, 7);
    EXPECT_EQ(view.shape.hot_y, 4);

    // Hot spot words are signed: 0xFFFF is -1 and 0xFFFE is -2, which puts the hot spot outside
    // the bitmap.
    call(9, 0xFFFF, 0xFFFE, at.offset, at.segment);
    view = drv.cursor();
    EXPECT_EQ(view.shape.hot_x, -1);
    EXPECT_EQ(view.shape.hot_y, -2);
}

// ---- 11, 15: motion counters ----

TEST_F(MouseDriver, MotionCountersFollowTheRatioAndResetOnRead) {
    reset();
    drv.host_move(330, 180);  // from (320, 175): 10 across, 5 down
    cpu_regs r = call(11);
    // The ratio after a reset is 8 mickeys per 8 pixels across, so 10 pixels give 10; down it is
    // twice that, so 5 pixels also give 10.
    EXPECT_EQ(r.cx, 10);
    EXPECT_EQ(r.dx, 10);  // 16 mickeys per 8 pixels down
    r = call(11);
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(r.dx, 0);
    drv.host_move(320, 176);  // back: negative counts
    r = call(11);
    // From (330, 180) to (320, 176) is 10 left and 4 up: -10 at one mickey a pixel and -8 at two.
    EXPECT_EQ(r.cx, w(-10));
    EXPECT_EQ(r.dx, w(-8));
    // Sets 16 mickeys per 8 pixels across and 8 per 8 down, the reverse of the default. The next
    // move, 10 right and 4 down, then gives 20 and 4.
    call(15, 0, 16, 8);
    drv.host_move(330, 180);
    r = call(11);
    EXPECT_EQ(r.cx, 20);
    EXPECT_EQ(r.dx, 4);
}

TEST_F(MouseDriver, AcceptedFunctionsAndUnknownOnesChangeNoRegisters) {
    reset();
    // Functions 1 and 2 do act on the cursor but answer with nothing, so they stand beside numbers
    // the driver does not act on.
    const std::uint16_t functions[] = {1, 2, 10, 13, 14, 16, 0x21, 0xFFFF};
    for (const std::uint16_t f : functions) {
        SCOPED_TRACE("function " + std::to_string(f));
        // The four values differ from one another, so registers that were exchanged would show as
        // well as ones overwritten.
        const cpu_regs in = regs_of(f, 0x1111, 0x2222, 0x3333, 0x4444);
        cpu_regs out = in;
        drv.int33(out);
        EXPECT_EQ(out.ax, in.ax);
        EXPECT_EQ(out.bx, in.bx);
        EXPECT_EQ(out.cx, in.cx);
        EXPECT_EQ(out.dx, in.dx);
        EXPECT_EQ(out.es, in.es);
    }
}

// ---- no driver ----

TEST(MouseDriverAbsent, NothingAnswersAndHostEventsAreIgnored) {
    pc::power_switch power;
    pc::cpu_gate cpu{power};
    pc::input_sequence input{power, cpu};
    far_memory mem;
    pc::mouse_driver drv(cpu, input, mem, false);
    log_.clear(&input);
    EXPECT_FALSE(drv.installed());
    const pc::far_address at = mem.code_address(recording_handler);
    for (std::uint16_t f = 0; f <= 15; ++f) {
        SCOPED_TRACE("function " + std::to_string(f));
        // These are registers with which function 12 would install the handler under mask 0x54 if
        // the driver were there, so the empty log at the end means something.
        const cpu_regs in = regs_of(f, 0x0001, 0x0054, at.offset, at.segment);
        cpu_regs out = in;
        drv.int33(out);
        // For function 0 this leaves AX at 0 rather than 0xFFFF, which is how a program learns
        // that there is no mouse driver.
        EXPECT_EQ(out.ax, in.ax);
        EXPECT_EQ(out.bx, in.bx);
        EXPECT_EQ(out.cx, in.cx);
        EXPECT_EQ(out.dx, in.dx);
        EXPECT_EQ(out.si, in.si);
        EXPECT_EQ(out.di, in.di);
        EXPECT_EQ(out.es, in.es);
    }
    const auto before = drv.snapshot();
    const auto seq = input.sequence();
    drv.host_button_at(mouse_button::left, true, 10, 10);
    drv.host_button_at(mouse_button::left, false, 12, 12);
    drv.host_move(500, 300);
    const auto after = drv.snapshot();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.buttons, 0);
    EXPECT_EQ(after.releases, (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(after.call_mask, 0);
    // No event may end the program's rest either, since no handler was called.
    EXPECT_EQ(input.sequence(), seq);
    EXPECT_TRUE(log_.taken().empty());
    EXPECT_FALSE(drv.cursor().visible);
}

// ---- threads: the host plays the hardware while the program polls ----

TEST_F(MouseDriver, HostThreadEventsReachHandlerInOrderWhileTheProgramPolls) {
    reset();
    install(0x54);
    set_ranges(0, 639, 0, 349);
    constexpr int clicks = 400;
    // Plays the hardware at full speed beside the polling loop. Each round makes one right
    // release, the one event here that mask 0x54 lets through, at a position that tells which
    // round it was.
    std::thread host([&] {
        for (int i = 0; i < clicks; ++i) {
            drv.host_button_at(mouse_button::right, true, i % 640, i % 350);
            drv.host_button_at(mouse_button::right, false, i % 640, i % 350);
            drv.host_move((i * 7) % 640, (i * 3) % 350);
        }
    });
    int releases_seen = 0;
    for (int polls = 0; polls < 2000; ++polls) {
        // Each read clears the count, so the polls collect the releases in portions. The sum comes
        // out right only if reading and clearing happen as one step against the host thread.
        releases_seen += call(6, 1).bx;
        call(3);
        // Hide and then show brings the counter back to where it was, so these calls add traffic
        // without changing the outcome.
        if (polls % 50 == 0) {
            call(2);
            call(1);
        }
    }
    host.join();
    // Picks up releases that came after the last poll; it has to follow the join, when no more can
    // arrive.
    releases_seen += call(6, 1).bx;
    EXPECT_EQ(releases_seen, clicks);
    const auto calls = log_.taken();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(clicks));
    for (int i = 0; i < clicks; ++i) {
        const auto& c = calls[static_cast<std::size_t>(i)];
        // Call i must carry the position of round i: call 360, for example, is at column 360 and
        // row 360 - 350 = 10.
        if (c.ax != ev::right_released || c.cx != i % 640 || c.dx != i % 350) {
            ADD_FAILURE() << "call " << i << " out of order: ax " << c.ax << " at " << c.cx << "," << c.dx;
            // One failure is enough, as a lost or swapped call would put many later ones out of
            // step too.
            break;
        }
    }
}

}  // namespace

namespace {

// The host is told about every function that can change what the driver draws, and only those.
TEST_F(MouseDriver, ChangeListenerHearsTheFunctionsThatChangeTheDrawnCursor) {
    int heard = 0;
    drv.set_change_listener([&] { ++heard; });
    const std::uint16_t shape[32] = {};
    const pc::far_address at = mem.data_address(shape, sizeof shape);
    struct function_case {
        const char* name;
        cpu_regs regs;
        bool heard;
    };
    // Functions 3, 5, 6 and 11 only report, and 12 only sets the handler, so they stay silent. The
    // ranges of 7 and 8 are on the loud side because they can pull the cursor to another place.
    const function_case cases[] = {
        {"0 reset", regs_of(0), true},          {"1 show", regs_of(1), true},
        {"2 hide", regs_of(2), true},           {"3 position", regs_of(3), false},
        {"4 move", regs_of(4, 0, 10, 10), true}, {"5 presses", regs_of(5), false},
        {"6 releases", regs_of(6), false},      {"7 columns", regs_of(7, 0, 0, 100), true},
        {"8 rows", regs_of(8, 0, 0, 100), true}, {"9 shape", regs_of(9, 1, 1, at.offset, at.segment), true},
        {"11 motion", regs_of(11), false},      {"12 handler", regs_of(12), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts afresh for each case; the check wants exactly one notice for a call, not just
        // some notice.
        heard = 0;
        // A copy, because int33 writes its answers into the registers it is given and the table is
        // const.
        cpu_regs r = c.regs;
        drv.int33(r);
        EXPECT_EQ(heard, c.heard ? 1 : 0);
    }
}

}  // namespace
