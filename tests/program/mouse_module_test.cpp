// The INT 33h wrappers, the cursor shapes and the button-release handler on a whole stand-in PC.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../support/machines.h"
#include "mouse/gmouscur.h"
#include "mouse/mouse.h"
#include "pc/machine.h"
#include "screen/platform.h"

namespace {

using namespace pictutor;
using pc::mouse_button;

class MouseModule : public ::testing::Test {
protected:
    // Unbinds while the machine is still alive: pc_ is destroyed only after TearDown has returned,
    // so the global binding never outlasts the object it points to.
    void TearDown() override { bind_machine(nullptr); }

    // A fresh machine and a fresh run of the program's records.
    void boot(bool mouse_installed = true) {
        // Assigning to pc_ destroys any machine from an earlier boot, so the binding is dropped
        // first and set again only once the new machine is fully built.
        bind_machine(nullptr);
        pc_ = std::make_unique<pc::machine>(
            testing_support::config_in(std::filesystem::temp_directory_path(), mouse_installed),
            testing_support::test_fonts());
        bind_machine(pc_.get());
        // The result records and cursor records are globals that outlast a machine. Without these
        // two calls a test would see counts, register words or image pointers left by the test
        // before it.
        reset_mouse_records();
        reset_cursor_records();
    }

    // What main does before its first wait: shapes ready, reset, handler connected.
    EVENTREC* connect_handler() {
        // The reset has to come before mInstTask, because a reset also disconnects the handler, as
        // the closing-reset test below shows. The returned pointer leads into the current
        // machine's memory, so it is good only until the next boot.
        initGCurs();
        EXPECT_NE(mReset()->exists, 0);
        const far_address h = far_address_of(handler);
        mInstTask(release_any_button, FP_SEG(h), FP_OFF(h));
        EVENTREC* events = far_pointer<EVENTREC>(MK_FP(_psp(), 0xC0));
        EXPECT_NE(events, nullptr);
        return events;
    }

    // Puts the record into a state no release leaves behind. The flag is 0 for "nothing came", but
    // the other words get 0xEEEE, because 0 is a real result for them: the button word is 0 once
    // the last held button goes up.
    static void mark(EVENTREC* e) {
        e->flag.store(0);
        e->button.store(0xEEEE);
        e->col.store(0xEEEE);
        e->row.store(0xEEEE);
    }

    pc::mouse_driver& driver() { return pc_->mouse; }

    std::unique_ptr<pc::machine> pc_;
};

// ---- mReset ----

TEST_F(MouseModule, ResetWithoutADriverGivesExistsZero) {
    boot(false);
    const resetRec* r = mReset();
    EXPECT_EQ(r->exists, 0);
    EXPECT_EQ(r->nButtons, 0);
}

TEST_F(MouseModule, ResetWithADriverGivesExistsAndThreeButtons) {
    boot();
    const resetRec* r = mReset();
    EXPECT_NE(r->exists, 0);
    EXPECT_EQ(r->nButtons, 3);
    EXPECT_EQ(driver().snapshot().resets, 1);
    EXPECT_EQ(mReset(), r);  // one record for the whole run
}

// ---- registers ----

TEST_F(MouseModule, EachFunctionSetsAxAndOnlyItsOwnInputWords) {
    boot();
    // The expected words are what inreg holds after the call, with the function number in ax. Row
    // order matters: mMoveto expects bx 2 only because mReleased(2) ran before it, and the first
    // row expects cx and dx to be 0 from boot. A negative argument shows as its 16-bit word, so -3
    // is 0xFFFD.
    struct row {
        const char* name;
        void (*call)();
        std::uint16_t ax, bx, cx, dx;
    };
    // Each row runs after the ones above it: words a function does not take keep earlier values.
    const row rows[] = {
        {"mReleased(2)", [] { mReleased(2); }, 6, 2, 0, 0},
        {"mMoveto(50, 42)", [] { mMoveto(50, 42); }, 4, 2, 50, 42},
        {"mShow", [] { mShow(); }, 1, 2, 50, 42},
        {"mPressed(1)", [] { mPressed(1); }, 5, 1, 50, 42},
        {"mColRange(-3, 315)", [] { mColRange(-3, 315); }, 7, 1, 0xFFFD, 315},
        {"mHide", [] { mHide(); }, 2, 1, 0xFFFD, 315},
        {"mRowRange(0, 195)", [] { mRowRange(0, 195); }, 8, 1, 0, 195},
        {"mPos", [] { mPos(); }, 3, 1, 0, 195},
        {"mGraphCursor(7, 4, 0x1C43, 0x300)", [] { mGraphCursor(7, 4, 0x1C43, 0x300); }, 9, 7, 4, 0x300},
        {"mTextCursor(1, 2, 3)", [] { mTextCursor(1, 2, 3); }, 10, 1, 2, 3},
        {"mMotion", [] { mMotion(); }, 11, 1, 2, 3},
        {"mInstTask(0x54, 0x0B7A, 0x100)", [] { mInstTask(0x54, 0x0B7A, 0x100); }, 12, 1, 0x54, 0x100},
        {"mLpenOn", [] { mLpenOn(); }, 13, 1, 0x54, 0x100},
        {"mLpenOff", [] { mLpenOff(); }, 14, 1, 0x54, 0x100},
        {"mRatio(8, 16)", [] { mRatio(8, 16); }, 15, 1, 8, 16},
        {"mReset", [] { mReset(); }, 0, 1, 8, 16},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.call();
        EXPECT_EQ(inreg.x.ax, r.ax);
        EXPECT_EQ(inreg.x.bx, r.bx);
        EXPECT_EQ(inreg.x.cx, r.cx);
        EXPECT_EQ(inreg.x.dx, r.dx);
    }
}

// ---- result records ----

TEST_F(MouseModule, AKeptPointerShowsTheNewerResults) {
    boot();
    mReset();
    driver().host_button_at(mouse_button::right, false, 100, 60);
    locRec* first = mReleased(1);
    ASSERT_EQ(first->opCount, 1);
    EXPECT_EQ(first->column, 100);
    EXPECT_EQ(first->row, 60);
    driver().host_button_at(mouse_button::right, false, 110, 70);
    driver().host_button_at(mouse_button::right, false, 120, 80);
    locRec* second = mReleased(1);
    EXPECT_EQ(second, first);
    // Two releases came since the first query, so the count is 2 while the position is that of the
    // later one. Reading through the older pointer shows the call refilled the same record; a
    // caller who needs the old values must copy them first.
    EXPECT_EQ(first->opCount, 2);
    EXPECT_EQ(first->column, 120);
    EXPECT_EQ(first->row, 80);
}

TEST_F(MouseModule, EachFunctionHasItsOwnRecord) {
    boot();
    mReset();
    driver().host_button_at(mouse_button::left, true, 30, 31);
    driver().host_button_at(mouse_button::left, false, 40, 41);
    locRec* pressed = mPressed(0);
    locRec* released = mReleased(0);
    locRec* pos = mPos();
    EXPECT_NE(pressed, released);
    EXPECT_NE(pressed, pos);
    EXPECT_NE(released, pos);
    // The fields are read only after all three calls, and press and release happened at different
    // places. If two functions shared a record, the later call would have replaced 30, 31 with 40,
    // 41.
    EXPECT_EQ(pressed->opCount, 1);
    EXPECT_EQ(pressed->column, 30);
    EXPECT_EQ(pressed->row, 31);
    EXPECT_EQ(released->opCount, 1);
    EXPECT_EQ(released->column, 40);
    EXPECT_EQ(released->row, 41);
}

TEST_F(MouseModule, TwoReleaseQueriesWithNoReleaseBetweenGiveZeroTheSecondTime) {
    boot();
    mReset();
    driver().host_button(mouse_button::right, false);
    driver().host_button(mouse_button::left, false);  // another button's release does not count
    EXPECT_EQ(mReleased(1)->opCount, 1);
    driver().host_button(mouse_button::left, false);
    driver().host_button(mouse_button::right, true);  // a press is not a release
    const locRec* again = mReleased(1);
    // The first query took the count of 1 with it, so only right-button releases since then would
    // count. The status word is separate: it gives the buttons held now, one bit each, and button
    // 1 is bit value 2.
    EXPECT_EQ(again->opCount, 0);
    EXPECT_EQ(again->buttonStatus, 2);  // the right button is down
}

TEST_F(MouseModule, PositionNeverWritesOpCount) {
    boot();
    mReset();
    EXPECT_EQ(mPos()->opCount, 0);
    driver().host_button_at(mouse_button::left, true, 5, 6);
    driver().host_button_at(mouse_button::left, false, 7, 8);
    locRec* pos = mPos();
    EXPECT_EQ(pos->opCount, 0);
    EXPECT_EQ(pos->column, 7);
    EXPECT_EQ(pos->row, 8);
    pos->opCount = 77;  // a caller may write into the record; mPos leaves that word alone
    // Spoiling the column proves that the next mPos really refreshed the record. Without it, an
    // opCount still at 77 could also mean that the call had written nothing at all.
    pos->column = -1;
    mPos();
    EXPECT_EQ(pos->opCount, 77);
    EXPECT_EQ(pos->column, 7);
}

TEST_F(MouseModule, MovetoInsideTheRangesIsReportedByPos) {
    boot();
    mReset();
    mColRange(0, 315);
    mRowRange(0, 195);
    mMoveto(50, 42);
    const locRec* p = mPos();
    // p points at the record that every mPos call refills, so these checks must stand before the
    // next mPos below.
    EXPECT_EQ(p->column, 50);
    EXPECT_EQ(p->row, 42);
    EXPECT_EQ(p->buttonStatus, 0);
    mMoveto(316, 196);  // one past the ranges: kept on their edge
    EXPECT_EQ(mPos()->column, 315);
    EXPECT_EQ(mPos()->row, 195);
}

TEST_F(MouseModule, MotionCountersComeBackAsSignedWords) {
    boot();
    mReset();                         // cursor at (320, 175)
    driver().host_move(312, 179);     // 8 left, 4 down
    const moveRec* m = mMotion();
    EXPECT_EQ(m->hCount, -8);
    EXPECT_EQ(m->vCount, 8);
    // Counts are pixels times the ratio over 8, and each read starts them again from zero. Before
    // this call 4 pixels down gave 8, a vertical ratio of 16. Now 4 pixels right give 4 * 16 / 8 =
    // 8 and 4 down give 4 * 8 / 8 = 4. Had the first read not cleared them, the horizontal sum
    // would be -8 + 8 = 0.
    mRatio(16, 8);
    driver().host_move(316, 183);
    EXPECT_EQ(mMotion(), m);
    EXPECT_EQ(m->hCount, 8);
    EXPECT_EQ(m->vCount, 4);
}

// ---- shapes ----

TEST_F(MouseModule, InitGCursSetsOnlyTheImagePointers) {
    boot();
    struct row {
        const char* name;
        GCURSREC* cursor;
        const std::uint16_t* image;
        std::uint16_t hot_x, hot_y;
    };
    // The hot spot is a column and row within the 16 by 16 image. The arrow's (0, 3) is the left
    // tip in its picture below, and the cross's (7, 4) lies on its long white bar.
    const row rows[] = {
        {"check", &check, checkIm, 6, 7}, {"arrow", &arrow, LArrIm, 0, 3},   {"cross", &cross, crossIm, 7, 4},
        {"hand", &hand, handIm, 5, 0},    {"iBeam", &iBeam, iBeamIm, 7, 7},
    };
    // The images must be null at this point, or the second loop could pass on pointers left over
    // from an earlier run of initGCurs.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.cursor->image, nullptr);
    }
    initGCurs();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.cursor->image, r.image);
        EXPECT_EQ(r.cursor->hotX, r.hot_x);
        EXPECT_EQ(r.cursor->hotY, r.hot_y);
    }
    reset_cursor_records();
    // With the image null again the hot spot is still 7, so hot spots do not depend on initGCurs
    // having run.
    EXPECT_EQ(cross.image, nullptr);
    EXPECT_EQ(cross.hotX, 7);
}

TEST_F(MouseModule, ShapeHandsTheDriverTheHotSpotAndTheExactBitmap) {
    boot();
    // Needed before any shape() call, since the image pointers are null until it has run.
    initGCurs();
    mReset();
    struct row {
        const char* name;
        const GCURSREC* cursor;
        const std::uint16_t* bitmap;
        int hot_x, hot_y;
    };
    // The cross comes twice so that going back to an earlier shape is checked too, not just the
    // first change to each one.
    const row rows[] = {
        {"cross", &cross, crossIm, 7, 4},
        {"hand", &hand, handIm, 5, 0},
        {"cross again", &cross, crossIm, 7, 4},
        {"check", &check, checkIm, 6, 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        shape(*r.cursor);
        const pc::mouse_cursor_shape got = driver().cursor().shape;
        EXPECT_EQ(got.hot_x, r.hot_x);
        EXPECT_EQ(got.hot_y, r.hot_y);
        // A bitmap is 32 words, one per pixel row: words 0 to 15 are the screen mask and words 16
        // to 31 the cursor mask.
        for (std::size_t i = 0; i < 16; ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            EXPECT_EQ(got.screen_mask[i], r.bitmap[i]);
            EXPECT_EQ(got.cursor_mask[i], r.bitmap[16 + i]);
        }
    }
}

// The shapes drawn pixel by pixel: ':' screen shows through, 'B' black, 'W' white, 'x' inverted.
struct cursor_picture {
    const char* name;
    const std::uint16_t* bitmap;
    // Indexed as rows[row][col], so each shape needs 16 strings of 16 characters. The compiler
    // does not check this: a missing string would be a null pointer.
    const char* rows[16];
};
const cursor_picture pictures[] = {
    {"checkIm", checkIm,
     {
         "::::::::::::BBBB",
         ":::::::::::BBWWB",
         "::::::::::BBWWBB",
         ":::::::::BBWWBB:",
         "::::::::BBWWBB::",
         "BBBBB::BBWWBB:::",
         "BWWWBBBBWWBB::::",
         "BBBWWWBWWBB:::::",
         "::BBBWWWBB::::::",
         "::::BBBBB:::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
     }},
    {"LArrIm", LArrIm,
     {
         ":::::::BBBB:::::",
         "::::BBBBWWB:::::",
         "BBBBBWWWWWBBBBBB",
         "BWWWWWWWWWWWWWWB",
         "BBBBBWWWWWBBBBBB",
         "::::BBBBWWB:::::",
         ":::::::BBBB:::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
     }},
    {"crossIm", crossIm,
     {
         "::::::BBBB::::::",
         "::::::BWWB::::::",
         "::::::BWWB::::::",
         "BBBBBBBWWBBBBBBB",
         "BWWWWWWWWWWWWWWB",
         "BBBBBBBWWBBBBBBB",
         "::::::BWWB::::::",
         "::::::BWWB::::::",
         "::::::BBBB::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
         "::::::::::::::::",
     }},
    {"handIm", handIm,
     {
         ":::WWWW:::::::::",
         ":::WBBW:::::::::",
         ":::WBBW:::::::::",
         ":::WBBW:::::::::",
         ":::WBBW:::::::::",
         ":::WBBWWWWWWWWWW",
         ":::WBBWBBWBBWBBW",
         ":::WBBWBBWBBWBBW",
         "BBBWBBWBBWBBWBBW",
         "WBBWBBBBBBBBBBBW",
         "WBBWBBBBBBBBBBBW",
         "WBBWBBBBBBBBBBBW",
         "WBBBBBBBBBBBBBBW",
         "WBBBBBBBBBBBBBBW",
         "WBBBBBBBBBBBBBBW",
         "WWWWWWWWWWWWWWWW",
     }},
    {"iBeamIm", iBeamIm,
     {
         "xxxx::::::::xxxx",
         "::::xx::::xx::::",
         "::::::x::x::::::",
         "::::::x::x::::::",
         ":::::::xx:::::::",
         ":::::::xx:::::::",
         ":::::::xx:::::::",
         ":::::::xx:::::::",
         ":::::::xx:::::::",
         ":::::::xx:::::::",
         ":::::::xx:::::::",
         ":::::::xx:::::::",
         "::::::x::x::::::",
         "::::::x::x::::::",
         "::::xx::::xx::::",
         "xxxx::::::::xxxx",
     }},
};

// A plain TEST without the fixture, because the bitmaps are read directly and no machine has to be
// bound.
TEST(CursorBitmaps, EveryPixelMatchesItsPicture) {
    for (const cursor_picture& p : pictures) {
        for (int row = 0; row < 16; ++row) {
            for (int col = 0; col < 16; ++col) {
                // Bit 15 is the leftmost pixel, hence 15 - col. The top row of the cross, six ':'
                // then four 'B' then six ':', has the screen word 0xFC3F and the cursor word 0.
                const int screen = (p.bitmap[row] >> (15 - col)) & 1;
                const int cursor = (p.bitmap[16 + row] >> (15 - col)) & 1;
                // The screen is ANDed with the first mask and XORed with the second. Screen bit 0
                // blanks the pixel, leaving black or, with cursor bit 1, white; screen bit 1 keeps
                // it, and cursor bit 1 then inverts it, as in the I-beam.
                const char drawn = screen ? (cursor ? 'x' : ':') : (cursor ? 'W' : 'B');
                if (drawn != p.rows[row][col]) {
                    // Records the failure and goes on, so one run lists every wrong pixel of every
                    // shape.
                    ADD_FAILURE() << p.name << " row " << row << " column " << col << ": drawn '" << drawn
                                  << "', picture '" << p.rows[row][col] << "'";
                }
            }
        }
    }
}

// ---- the handler ----

TEST_F(MouseModule, HandlerStoresEachReleaseAndNothingForPressesOrMoves) {
    boot();
    struct row {
        const char* name;
        mouse_button button;
        bool down;
        bool stores;
        std::uint16_t flag;
    };
    // Each release follows the press of the same button, so no button is left down from one row to
    // the next. That is why the button word is 0 after every release.
    const row rows[] = {
        {"left press", mouse_button::left, true, false, 0},
        {"left release", mouse_button::left, false, true, 0x04},
        {"right press", mouse_button::right, true, false, 0},
        {"right release", mouse_button::right, false, true, 0x10},
        {"middle press", mouse_button::middle, true, false, 0},
        {"middle release", mouse_button::middle, false, true, 0x40},
    };
    EVENTREC* events = connect_handler();
    ASSERT_NE(events, nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mark(events);
        driver().host_button_at(r.button, r.down, 210, 111);
        // The move comes after the button event, so a stored 210, 111 also proves that the move to
        // 5, 5 did not overwrite the record.
        driver().host_move(5, 5);
        if (r.stores) {
            EXPECT_EQ(events->flag.load(), r.flag);
            EXPECT_EQ(events->button.load(), 0);  // the only button down was just released
            EXPECT_EQ(events->col.load(), 210);
            EXPECT_EQ(events->row.load(), 111);
        } else {
            EXPECT_EQ(events->flag.load(), 0);
            EXPECT_EQ(events->button.load(), 0xEEEE);
            EXPECT_EQ(events->col.load(), 0xEEEE);
            EXPECT_EQ(events->row.load(), 0xEEEE);
        }
    }
}

TEST_F(MouseModule, TheSecondOfTwoReleasesWins) {
    boot();
    EVENTREC* events = connect_handler();
    ASSERT_NE(events, nullptr);
    mark(events);
    driver().host_button_at(mouse_button::middle, true, 1, 2);
    driver().host_button_at(mouse_button::left, false, 300, 150);
    driver().host_button_at(mouse_button::right, false, 301, 151);
    // The record holds one event and does not queue or merge: the flag is 0x10, not 0x04 | 0x10 =
    // 0x14. A program that polls too slowly loses the earlier release.
    EXPECT_EQ(events->flag.load(), 0x10);
    EXPECT_EQ(events->button.load(), 0x04);  // middle still down
    EXPECT_EQ(events->col.load(), 301);
    EXPECT_EQ(events->row.load(), 151);
}

TEST_F(MouseModule, TheRecordIsTheEightBytesAt0xC0OfThePrefix) {
    boot();
    EVENTREC* events = connect_handler();
    ASSERT_NE(events, nullptr);
    driver().host_button_at(mouse_button::left, false, 0x0123, 0x0045);
    const auto* words = pc_->memory.psp_words();
    // The index counts words, so byte offset 0xC0 is word 0x60. Flag, button, column and row
    // follow in that order up to word 0x63; the neighbours checked below are offsets 0xBE and
    // 0xC8.
    EXPECT_EQ(words[0x60].load(), 0x04);
    EXPECT_EQ(words[0x61].load(), 0x00);
    EXPECT_EQ(words[0x62].load(), 0x0123);
    EXPECT_EQ(words[0x63].load(), 0x0045);
    EXPECT_EQ(words[0x5F].load(), 0);  // neighbours untouched
    EXPECT_EQ(words[0x64].load(), 0);
}

TEST_F(MouseModule, HandlerFindsTheRecordFromItsCodeSegmentNotFromDs) {
    boot();
    struct row {
        const char* name;
        std::uint16_t cs, ds;
        bool stores;
    };
    // The first two rows vary only ds and must still store. The third has the program's own ds but
    // a foreign cs, and nothing may arrive at the program's prefix.
    const row rows[] = {
        {"own code segment, driver's data segment", pc::far_memory::code_segment, 0x9000, true},
        {"own code segment, no data segment", pc::far_memory::code_segment, 0x0000, true},
        {"another code segment", 0x2000, pc::far_memory::data_segment, false},
    };
    const std::uint16_t prefix = static_cast<std::uint16_t>(_psp());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The handler is called directly here, without the driver, and a storing row leaves 0x40
        // behind. Unless the flag is cleared, the last row would find that old value.
        poke(prefix, 0xC0, 0);
        far_call_regs regs;
        regs.ax = 0x40;
        regs.bx = 0x01;
        regs.cx = 17;
        regs.dx = 19;
        regs.cs = r.cs;
        regs.ds = r.ds;
        handler(regs);
        EXPECT_EQ(peek(prefix, 0xC0), r.stores ? 0x40u : 0u);
        if (r.stores) {
            EXPECT_EQ(peek(prefix, 0xC2), 0x01u);
            EXPECT_EQ(peek(prefix, 0xC4), 17u);
            EXPECT_EQ(peek(prefix, 0xC6), 19u);
        }
    }
}

TEST_F(MouseModule, AfterTheClosingResetNoReleaseReachesTheHandler) {
    boot();
    EVENTREC* events = connect_handler();
    ASSERT_NE(events, nullptr);
    // This release must arrive first; otherwise the checks after the reset would also pass with a
    // handler that was never connected.
    driver().host_button_at(mouse_button::left, false, 20, 30);
    ASSERT_EQ(events->flag.load(), 0x04);
    mReset();
    mark(events);
    driver().host_button_at(mouse_button::left, false, 40, 50);
    driver().host_button_at(mouse_button::right, false, 40, 50);
    driver().host_button_at(mouse_button::middle, false, 40, 50);
    EXPECT_EQ(events->flag.load(), 0);
    EXPECT_EQ(events->col.load(), 0xEEEE);
}

TEST_F(MouseModule, ReleasesFromTheHostThreadReachTheRecordWhileTheProgramPolls) {
    boot();
    EVENTREC* events = connect_handler();
    ASSERT_NE(events, nullptr);
    mColRange(0, 315);
    mRowRange(0, 195);
    // Cleared before the thread starts, so this store cannot wipe out a release that the thread
    // has already delivered.
    events->flag.store(0);
    std::thread host([this] {
        for (int i = 0; i < 200; ++i) {
            driver().host_button_at(mouse_button::left, true, i, i % 196);
            driver().host_button_at(mouse_button::left, false, i, i % 196);
        }
        // The right release is sent once and last. No later left release can replace its 0x10 with
        // 0x04, so the polling loop may miss any number of left releases but not this one.
        driver().host_button_at(mouse_button::right, false, 250, 190);
    });
    // Poll as the waits do: the flag, then the driver, until the last release has come.
    int seen_right = 0;
    // The spin limit makes the test fail instead of hanging if the release never comes. The loop
    // calls mPos rather than mReleased(0), which would take away the count checked at the end.
    for (int spins = 0; spins < 10'000'000 && seen_right == 0; ++spins) {
        if (events->flag.load() == 0x10) seen_right = 1;
        mPos();
    }
    // Joined before the checks, so that all four words are final and no thread still uses the
    // machine when the test ends.
    host.join();
    EXPECT_EQ(seen_right, 1);
    EXPECT_EQ(events->col.load(), 250);
    EXPECT_EQ(events->row.load(), 190);
    // The driver counted all 200 left releases, though the record kept only the latest event.
    EXPECT_EQ(mReleased(0)->opCount, 200);
}

}  // namespace
