#include "content/help.h"

#include "control/state.h"
#include "mouse/mouse.h"
#include "screen/events.h"
#include "screen/platform.h"

namespace pictutor {

// Interim viewer: the window with its "Cancel" button; the help text and paging come with the
// help viewer.
void gethelp() {
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    setfillstyle(1, white);
    bar(320, 15, 640, 340);
    setcolor(middle);
    rectangle(325, 25, 635, 335);
    outtextxy(430, 18, "Information");
    rectangle(570, 320, 630, 335);
    outtextxy(575, 322, "Cancel");
    mMoveto(405, 322);
    mColRange(327, 630);
    mRowRange(321, 334);
    for (bool helpdone = false; !helpdone;) {
        waitevent();
        mHide();
        if (theEvents->col > 570) {
            mHide();
            helpdone = true;
        }
        mShow();
    }
}

}  // namespace pictutor
