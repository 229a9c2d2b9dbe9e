// Waiting for a click or key, keyboard steering of the mouse cursor, and the two hit-tests.
#pragma once

namespace pictutor {

// Result codes of the wait: the mouse driver's button bits that the keys stand for.
constexpr int event_release = 0;
constexpr int event_enter = 1;  // as the left button
constexpr int event_pgdn = 2;   // as the right button

// Clears the event flag, then waits for a button release, Enter or PgDn; the arrow keys move
// the cursor meanwhile. 0 for a release, else 1 (Enter) or 2 (PgDn). On return theEvents->col
// and ->row hold the position to act on.
int waitevent();
// One pass of keyboard polling: 0 when no key waits or the key only moves the cursor.
int getkey();
// Index (1 or more) of the first box of boxlist strictly containing (x, y), outlined; else 0.
int whichbox(int x, int y);
// Box of the answer row under column x: 1-5 answers, 6 Prev, 7 Next, 8 Quit; 0 on no box.
int getanswers(int x);

}  // namespace pictutor
