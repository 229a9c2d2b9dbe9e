/*
 * Each wrapper loads a function number into AX and its arguments into other registers, then raises
 * the mouse interrupt through one shared pair, inreg and outreg. Functions that report something
 * copy outreg into a static record straight away and return its address, so a caller who needs two
 * results of the same function must copy the first. Registers a wrapper doesn't set keep what an
 * earlier call left in inreg.
 */
#include "mouse/mouse.h"

namespace pictutor {

REGS inreg;
REGS outreg;

namespace {
// One result record per function, overwritten by its next call; callers keep the pointers.
resetRec reset_result;
locRec pos_result;
locRec pressed_result;
locRec released_result;
moveRec motion_result;

constexpr int mouse_interrupt = 0x33;

// Keeps the low 16 bits, so a negative value travels as two's complement: -1 becomes 0xFFFF, which
// signed_word turns back into -1.
std::uint16_t word(int value) { return static_cast<std::uint16_t>(value); }
std::uint16_t word(unsigned value) { return static_cast<std::uint16_t>(value); }
std::int16_t signed_word(std::uint16_t value) { return static_cast<std::int16_t>(value); }

void raise_mouse() { int86(mouse_interrupt, &inreg, &outreg); }

// For the functions without inputs.
void call_driver(std::uint16_t function) {
    inreg.x.ax = function;
    raise_mouse();
}

// Functions 5 and 6 report alike, each into its own record.
locRec* button_data(std::uint16_t function, int button, locRec& result) {
    inreg.x.ax = function;
    inreg.x.bx = word(button);
    raise_mouse();
    result.buttonStatus = signed_word(outreg.x.ax);
    result.opCount = signed_word(outreg.x.bx);
    result.column = signed_word(outreg.x.cx);
    result.row = signed_word(outreg.x.dx);
    return &result;
}
}  // namespace

resetRec* mReset() {
    call_driver(0);
    reset_result.exists = signed_word(outreg.x.ax);
    reset_result.nButtons = signed_word(outreg.x.bx);
    return &reset_result;
}

void mShow() { call_driver(1); }

void mHide() { call_driver(2); }

locRec* mPos() {
    call_driver(3);
    pos_result.buttonStatus = signed_word(outreg.x.bx);
    pos_result.column = signed_word(outreg.x.cx);
    pos_result.row = signed_word(outreg.x.dx);
    return &pos_result;
}

void mMoveto(int newCol, int newRow) {
    inreg.x.ax = 4;
    inreg.x.cx = word(newCol);
    inreg.x.dx = word(newRow);
    raise_mouse();
}

locRec* mPressed(int button) { return button_data(5, button, pressed_result); }

locRec* mReleased(int button) { return button_data(6, button, released_result); }

void mColRange(int hmin, int hmax) {
    inreg.x.ax = 7;
    inreg.x.cx = word(hmin);
    inreg.x.dx = word(hmax);
    raise_mouse();
}

void mRowRange(int vmin, int vmax) {
    inreg.x.ax = 8;
    inreg.x.cx = word(vmin);
    inreg.x.dx = word(vmax);
    raise_mouse();
}

void mGraphCursor(int hHot, int vHot, unsigned maskSeg, unsigned maskOfs) {
    // The driver expects the mask address in ES:DX. int86 passes no segment registers, hence
    // int86x with its own SREGS.
    SREGS seg{};
    inreg.x.ax = 9;
    inreg.x.bx = word(hHot);
    inreg.x.cx = word(vHot);
    inreg.x.dx = word(maskOfs);
    seg.es = word(maskSeg);
    int86x(mouse_interrupt, &inreg, &outreg, &seg);
}

void mTextCursor(int curstype, unsigned arg1, unsigned arg2) {
    inreg.x.ax = 10;
    inreg.x.bx = word(curstype);
    inreg.x.cx = word(arg1);
    inreg.x.dx = word(arg2);
    raise_mouse();
}

moveRec* mMotion() {
    // The driver restarts its counts once they are reported, so a call gives the movement since
    // the previous one; left and up are negative.
    call_driver(11);
    motion_result.hCount = signed_word(outreg.x.cx);
    motion_result.vCount = signed_word(outreg.x.dx);
    return &motion_result;
}

void mInstTask(unsigned mask, unsigned taskSeg, unsigned taskOfs) {
    SREGS seg{};
    inreg.x.ax = 12;
    // Each bit selects an event: release_any_button, 0x54, is 4 + 16 + 64, the three release bits.
    inreg.x.cx = word(mask);
    inreg.x.dx = word(taskOfs);
    seg.es = word(taskSeg);
    int86x(mouse_interrupt, &inreg, &outreg, &seg);
}

void mLpenOn() { call_driver(13); }

void mLpenOff() { call_driver(14); }

void mRatio(int horiz, int vert) {
    inreg.x.ax = 15;
    inreg.x.cx = word(horiz);
    inreg.x.dx = word(vert);
    raise_mouse();
}

void reset_mouse_records() {
    // Pointers handed out earlier stay valid, since the records are assigned in place; they then
    // show zeros.
    inreg = REGS{};
    outreg = REGS{};
    reset_result = {};
    pos_result = {};
    pressed_result = {};
    released_result = {};
    motion_result = {};
}

}  // namespace pictutor
