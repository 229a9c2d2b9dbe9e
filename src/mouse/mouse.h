// The mouse driver's INT 33h functions 0-15, one small wrapper each.
#pragma once

#include <cstdint>

#include "screen/platform.h"

namespace pictutor {

struct resetRec {
    std::int16_t exists;    // AX after reset: 0 when no driver answered
    std::int16_t nButtons;  // BX: number of buttons
};

struct locRec {
    std::int16_t buttonStatus;  // bit 0 left, bit 1 right, bit 2 middle
    std::int16_t opCount;       // presses or releases of the asked button since last asked
    std::int16_t column;
    std::int16_t row;
};

struct moveRec {
    std::int16_t hCount;
    std::int16_t vCount;
};

// Registers shared by all sixteen functions.
extern REGS inreg;
extern REGS outreg;

resetRec* mReset();
void mShow();
void mHide();
locRec* mPos();
void mMoveto(int newCol, int newRow);
locRec* mPressed(int button);
locRec* mReleased(int button);
void mColRange(int hmin, int hmax);
void mRowRange(int vmin, int vmax);
void mGraphCursor(int hHot, int vHot, unsigned maskSeg, unsigned maskOfs);
void mTextCursor(int curstype, unsigned arg1, unsigned arg2);
moveRec* mMotion();
void mInstTask(unsigned mask, unsigned taskSeg, unsigned taskOfs);
void mLpenOn();
void mLpenOff();
void mRatio(int horiz, int vert);

// Back to load-time values: zero registers and result records (a new run of the program).
void reset_mouse_records();

}  // namespace pictutor
