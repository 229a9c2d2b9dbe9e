// Graphic cursor shapes and the button-release handler the mouse driver calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "screen/platform.h"

namespace pictutor {

// The event record at offset 0xC0 of the program segment prefix; each word is stored whole.
struct EVENTREC {
    std::atomic<std::uint16_t> flag;    // condition bits of the last call; cleared by each wait
    std::atomic<std::uint16_t> button;  // button state at the event
    std::atomic<std::uint16_t> col;
    std::atomic<std::uint16_t> row;
};
static_assert(sizeof(EVENTREC) == 8, "the event record is four 16-bit words");

struct GCURSREC {
    const std::uint16_t* image;  // 32 words: screen mask rows 0-15, cursor mask rows 0-15
    std::uint16_t hotX;
    std::uint16_t hotY;
};

extern const std::uint16_t checkIm[32];
extern const std::uint16_t LArrIm[32];
extern const std::uint16_t crossIm[32];
extern const std::uint16_t handIm[32];
extern const std::uint16_t iBeamIm[32];

extern GCURSREC check;
extern GCURSREC arrow;
extern GCURSREC cross;
extern GCURSREC hand;
extern GCURSREC iBeam;

// Event mask for the release of the left, right or middle button.
constexpr unsigned release_any_button = 0x54;

void initGCurs();
void shape(GCURSREC cursor);
// Called by the mouse driver with AX the condition bits, BX the buttons, CX the column, DX the row.
void handler(far_call_regs& regs);

// Back to load-time values (image pointers null).
void reset_cursor_records();

}  // namespace pictutor
