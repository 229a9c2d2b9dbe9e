#include "screen/events.h"

#include "content/lesson_model/screen_layout.h"
#include "control/state.h"
#include "mouse/mouse.h"
#include "screen/platform.h"

namespace pictutor {

int waitevent() {
    theEvents->flag = 0;  // a release reported before this moment no longer counts
    for (;;) {
        if (theEvents->flag != 0) return event_release;
        const int key = getkey();
        if (key != 0) return key;
    }
}

int getkey() {
    if (kbhit() == 0) return 0;

    const locRec* before = mPos();
    const int x = before->column;
    const int y = before->row;

    const unsigned value = static_cast<unsigned>(bioskey(0));
    const unsigned ascii = value & 0xFFu;
    const unsigned code = ascii != 0 ? ascii : (value >> 8);

    // Keys are told apart by their ASCII code when they have one: capital H, P, K, M and Q
    // act as the arrows and PgDn whose scan codes they share.
    int result = 0;
    switch (code) {
    case 13: result = event_enter; break;
    case 72: mMoveto(x, y - 8); break;
    case 80: mMoveto(x, y + 8); break;
    case 75: mMoveto(x - 8, y); break;
    case 77: mMoveto(x + 8, y); break;
    case 81: result = event_pgdn; break;
    default: break;
    }

    const locRec* after = mPos();
    theEvents->row = static_cast<uint16>(after->row);
    theEvents->col = static_cast<uint16>(after->column);
    return result;
}

int whichbox(int x, int y) {
    for (int i = 1; i < count; ++i) {
        const boxdata& b = boxlist[i];
        if (box_contains(b, x, y)) {
            setcolor(middle);
            rectangle(b.x1b, b.y1b, b.x2b, b.y2b);
            setcolor(white);
            return i;
        }
    }
    return 0;
}

int getanswers(int x) {
    // The inside of each answer-row box; the first reaches further left than its drawn edge.
    for (int i = 0; i < layout::answer_boxes; ++i) {
        const int low = i == 0 ? layout::first_answer_click_left : layout::answer_box_edges[i];
        if (low < x && x < layout::answer_box_edges[i + 1]) return i + 1;
    }
    return 0;
}

}  // namespace pictutor
