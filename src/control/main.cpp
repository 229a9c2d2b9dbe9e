// The program's entry and its navigation loop over the image sets.
#include "content/help.h"
#include "content/image_set.h"
#include "content/questions.h"
#include "control/navigation.h"
#include "control/program.h"
#include "control/run_listener.h"
#include "control/scores.h"
#include "control/state.h"
#include "control/text.h"
#include "mouse/gmouscur.h"
#include "mouse/mouse.h"
#include "screen/events.h"
#include "screen/layout.h"
#include "screen/platform.h"
#include "content/lesson_model/screen_layout.h"

#include <cstring>

namespace pictutor {

namespace {

// The driver must not call into the program once it has ended, whichever way it ends.
void disconnect_mouse_at_exit() { mReset(); }

void clear_message_line() {
    setfillstyle(1, black);
    bar(0, layout::message_top, 640, layout::message_bottom);
}

void show_message(const char* text) {
    setfillstyle(1, white);
    bar(0, layout::message_top, 640, layout::message_bottom);
    setcolor(black);
    outtextxy(layout::message_text_x, layout::message_text_y, text);
}

// The quit question: true when the student quits.
bool ask_quit() {
    setfillstyle(1, white);
    bar(0, layout::message_top, 640, layout::message_bottom);
    setcolor(black);
    int x = layout::message_text_x;
    int y = layout::message_text_y;
    gprintf(&x, &y, "Do you wish to Quit?  %s  (LFT to Quit, RT to Continue ", firstname);
    mReleased(1);  // a right-button release before the question does not count
    const int k = waitevent();
    const locRec* mouses = mReleased(1);
    if (mouses->opCount == 1 || k == event_pgdn) {
        clear_message_line();
        return false;
    }
    return true;
}

}  // namespace

void push_image_set(const char (&stem)[15]) {
    if (dex + 1 < static_cast<int>(sizeof filelist / sizeof filelist[0])) {
        ++dex;
        copy_text(filelist[dex], outname);
    } else {
        // The stack is full: the oldest entry above the bottom gives way, so going back still
        // ends at the first image set.
        std::memmove(filelist[1], filelist[2], sizeof filelist - 2 * sizeof filelist[0]);
        copy_text(filelist[dex], outname);
    }
    copy_text(outname, stem);
    get_image();
}

void go_back() {
    printsub();
    if (dex >= 0) {
        copy_text(outname, filelist[dex]);
        --dex;
    } else {
        // Already below the bottom of the stack: show the first image set again.
        copy_text(outname, filelist[0]);
    }
    get_image();
}

void arm_navigation_cursor() {
    setcolor(black);
    shape(cross);
    mColRange(layout::navigation_columns.low, layout::navigation_columns.high);
    mRowRange(layout::navigation_rows.low, layout::navigation_rows.high);
    mMoveto(layout::navigation_start_x, layout::navigation_start_y);
    mShow();
}

int main() {
    // Start-up.
    std::strcpy(outname, "TOP");
    answered = correctly = subanswer = subcorrect = subavg = 0.0f;
    std::strcpy(filelist[0], "top");

    initGCurs();
    const resetRec* theMouse = mReset();
    if (theMouse->exists == 0) {
        printf("Mouse Driver Not Loaded ");
        if (!result_steps()) exit(result_not_saved_status);
        return 0;
    }

    const far_address task = far_address_of(&handler);
    mInstTask(release_any_button, FP_SEG(task), FP_OFF(task));
    atexit(disconnect_mouse_at_exit);
    theEvents = far_pointer<EVENTREC>(MK_FP(_psp(), 0xC0));

    graphicScreen();
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    clearviewport();
    get_image();

    // Navigation loop.
    enum class step { end_test, arm, wait } next = step::end_test;
    for (;;) {
        if (next == step::end_test) {
            if (done == 1) break;
            next = step::arm;
        }
        if (next == step::arm) arm_navigation_cursor();
        next = step::end_test;

        waitevent();
        boxnum = static_cast<int16>(whichbox(theEvents->col, theEvents->row));

        if (boxnum != 0) {
            if (boxlist[boxnum].subbox == 1) {
                push_image_set(boxlist[boxnum].boxname);
                next = step::arm;
                continue;
            }
            if (ques == 0) {
                show_message("Questions box, Turned off  Press mouse button");
                waitevent();
                clear_message_line();
                next = step::wait;
                continue;
            }
            shape(hand);
            mColRange(layout::question_columns.low, layout::question_columns.high);
            mRowRange(layout::question_rows.low, layout::question_rows.high);
            questions();
            getdata();
        }

        // The strip tests read the event record afresh, in this order.
        if (layout::in_back_zone(theEvents->col, theEvents->row)) go_back();
        if (layout::in_quit_zone(theEvents->col, theEvents->row)) {
            if (!ask_quit()) {
                next = step::wait;
                continue;
            }
            printsub();
            done = 1;
            // A confirmed quit ends the run: the tests below must not take the answering
            // click in the picture for a click of its own.
            next = step::end_test;
            continue;
        }
        if (layout::in_help_zone(theEvents->col, theEvents->row)) {
            gethelp();
            screen();
            next = step::arm;
            continue;
        }
        if (boxnum == 0 && layout::in_open_picture(theEvents->col, theEvents->row)) {
            next = step::wait;
            continue;
        }
    }

    // Closing steps.
    mReset();
    closegraph();
    if (!result_steps()) exit(result_not_saved_status);
    return 0;
}

void run_program() {
    reset_program_state();
    // However the run ends (returning, exit, the machine switched off), its listener hears of it.
    struct end_notice {
        ~end_notice() { note_run_ended(); }
    } notice;
    pictutor::main();
}

}  // namespace pictutor
