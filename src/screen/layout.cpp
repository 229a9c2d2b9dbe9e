/*
 * Starts graphics mode and paints the fixed parts of the screen through the platform's graphics
 * calls. Drawing relies on state that carries over from call to call: colour, fill, text style and
 * viewport. The label helpers move the viewport to draw inside a box; menubox puts the full screen
 * back itself, while topmenu leaves that to imagemenu. A repaint by screen() also recomputes the
 * shared average from the score counters.
 */
#include "screen/layout.h"

#include <cstdarg>

#include "content/intro.h"
#include "content/lesson_model/screen_layout.h"
#include "control/scores.h"
#include "control/state.h"
#include "screen/platform.h"

namespace pictutor {

void graphicScreen() {
    // initgraph takes int pointers while the shared driver and mode are 16 bits wide, so it works
    // on copies that are narrowed back, even when it fails.
    int gdriver = driver;
    int gmode = mode;
    initgraph(&gdriver, &gmode, path);
    driver = static_cast<int16>(gdriver);
    mode = static_cast<int16>(gmode);
    if (graphresult() != 0) return;
    setvisualpage(0);
    setactivepage(0);
    clearviewport();
    getintro();
}

namespace {

// The answer row's labels, left to right (its edges are the layout's).
constexpr const char* answer_labels[layout::answer_boxes] = {"1", "2", "3", "4", "5", "Prev", "Next", "Quit"};

}  // namespace

void screen() {
    setfillstyle(1, white);
    bar(layout::panel_left, layout::answer_row_top, 640, layout::answer_row_bottom);
    setcolor(black);
    settextstyle(0, 0, 1);
    for (int i = 0; i < layout::answer_boxes; ++i) {
        const int x1 = layout::answer_box_edges[i];
        const int x2 = layout::answer_box_edges[i + 1];
        // menubox restores the full-screen viewport, which the rectangle after it needs for its
        // screen coordinates.
        menubox(x1, x2, answer_labels[i]);
        rectangle(x1, layout::answer_row_top, x2, layout::answer_row_bottom);
    }

    setfillstyle(1, middle);
    bar(layout::panel_left, 0, 640, layout::answer_row_top - 1);
    settextstyle(1, 0, 2);
    outtextxy(410, 130, "ANSWERS");
    settextstyle(0, 0, 1);

    // At 0 answered the help alone is drawn, from 1 on the scores alone; a value between the two
    // would draw both.
    if (answered < 1.0f) {
        outtextxy(330, 30, "Move cursor using the mouse ");
        outtextxy(330, 50, "into a box on the image.");
        outtextxy(330, 70, "Select box with the mouse button");
        outtextxy(330, 90, "Select the 'I' box ");
        outtextxy(330, 110, " for additional information");
        setcolor(white);
    }
    if (answered > 0.0f) {
        setcolor(black);
        int x = 340;
        int y = 10;
        gprintf(&x, &y, "# answered %.2f,  # correct %.2f \n", static_cast<double>(answered),
                static_cast<double>(correctly));
        // The overall average is kept up to date with every redraw of the score.
        avg = percentage(correctly, answered);
        outtextxy(400, 50, " Your average is ");
        x = 440;
        y = 70;
        settextstyle(1, 0, 2);
        // The lone per-cent sign at the end is not a conversion and is drawn as it stands.
        gprintf(&x, &y, "% .2f % ", static_cast<double>(avg));
        settextstyle(0, 0, 1);
    }

    setfillstyle(1, black);
    bar(0, layout::text_area_top, 640, layout::below_screen);
}

void menubox(int x1, int x2, const char* item) {
    // Text positions count from the viewport's corner, so the label lands at screen position (x1 +
    // 2, 157).
    setviewport(x1 + 1, 150, x2 - 1, 199, 0);
    setcolor(black);
    outtextxy(1, 7, item);
    setviewport(0, 0, getmaxx(), getmaxy(), 0);
}

void topmenu(int x1, int x2, const char* item) {
    // The viewport stays set on return, so the caller must reset it before using screen
    // coordinates. Clipping is off, which lets the frame's bottom edge at row 20 show below the
    // viewport's last row, 19.
    setviewport(x1 + 1, 0, x2 - 1, 19, 0);
    setcolor(black);
    outtextxy(1, 1, item);
    rectangle(0, 0, 20, 20);
}

void imagemenu() {
    setfillstyle(1, white);
    bar(0, 0, layout::strip_right, layout::strip_bottom);
    settextstyle(0, 0, 1);
    topmenu(0, layout::strip_box_width, "P");
    topmenu(layout::strip_box_width, 2 * layout::strip_box_width, "I");
    topmenu(2 * layout::strip_box_width, layout::strip_right, "Q");
    setviewport(0, 0, getmaxx(), getmaxy(), 0);
}

int gprintf(int* xloc, int* yloc, const char* fmt, ...) {
    char str[140];
    std::va_list argptr;
    va_start(argptr, fmt);
    // The size passed is the limit that keeps a long text inside str.
    const int cnt = vsprintf(str, sizeof str, fmt, argptr);
    va_end(argptr);
    outtextxy(*xloc, *yloc, str);
    *yloc += textheight("H") + 2;
    return cnt;
}

}  // namespace pictutor
