#include "screen/layout.h"

#include <cstdarg>

#include "content/intro.h"
#include "control/state.h"
#include "screen/platform.h"

namespace pictutor {

void graphicScreen() {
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

// Interim panel: the text area is cleared; the answers panel and answer row come with the
// screen layout.
void screen() {
    setfillstyle(1, black);
    bar(0, 200, 640, 350);
}

void menubox(int x1, int x2, const char* item) {
    setviewport(x1 + 1, 150, x2 - 1, 199, 0);
    setcolor(black);
    outtextxy(1, 7, item);
    setviewport(0, 0, getmaxx(), getmaxy(), 0);
}

void topmenu(int x1, int x2, const char* item) {
    setviewport(x1 + 1, 0, x2 - 1, 19, 0);
    setcolor(black);
    outtextxy(1, 1, item);
    rectangle(0, 0, 20, 20);
}

void imagemenu() {
    setfillstyle(1, white);
    bar(0, 0, 60, 20);
    settextstyle(0, 0, 1);
    topmenu(0, 20, "P");
    topmenu(20, 40, "I");
    topmenu(40, 60, "Q");
    setviewport(0, 0, getmaxx(), getmaxy(), 0);
}

int gprintf(int* xloc, int* yloc, const char* fmt, ...) {
    char str[140];
    std::va_list argptr;
    va_start(argptr, fmt);
    const int cnt = vsprintf(str, sizeof str, fmt, argptr);
    va_end(argptr);
    outtextxy(*xloc, *yloc, str);
    *yloc += textheight("H") + 2;
    return cnt;
}

}  // namespace pictutor
