#include "content/help.h"

#include <cassert>

#include "content/content_file.h"
#include "content/lesson_format/question_file.h"
#include "content/lesson_model/screen_layout.h"
#include "content/line_reader.h"
#include "control/state.h"
#include "mouse/mouse.h"
#include "screen/events.h"
#include "screen/platform.h"

namespace pictutor {

namespace {

constexpr int first_page_lines = 20;
constexpr int page_lines = 19;
constexpr int table_lines = static_cast<int>(help_table_lines);

// Lines from u on, while below `limit` and below count.
help_page lay_out(help_pages& p, int limit) {
    p.i = 0;
    p.n = p.u;
    while (p.n < limit && p.n < p.count) {
        ++p.n;
        ++p.i;
    }
    // The threshold is count - 1: with one line left unshown the page already says "No More",
    // and the next PgDn steps back to bring that line in.
    return {p.u, p.n, p.n < p.count - 1};
}

void show_page(const fileline* helparray, const help_page& page) {
    assert(page.first >= 0 && page.first <= page.end && page.end <= table_lines);
    const int x1 = layout::help_text_x;
    int y1 = layout::help_text_y;
    for (int n = page.first; n < page.end; ++n) {
        outtextxy(x1, y1, reinterpret_cast<const char*>(helparray[n].workarea));
        y1 += layout::help_line_step;
    }
    outtextxy(layout::help_text_x, layout::help_indicator_y, page_indicator(page));
}

}  // namespace

help_page first_page(help_pages& p) {
    p.u = 0;
    return lay_out(p, first_page_lines);
}

help_page page_up(help_pages& p) {
    const int u = p.n - p.i - page_lines;
    p.u = static_cast<std::int16_t>(u < 0 ? 0 : u);
    return lay_out(p, p.u + page_lines);
}

help_page page_down(help_pages& p) {
    if (p.n == p.count - 1) p.n = static_cast<std::int16_t>(p.n - 10);
    assert(p.n >= 0);
    p.u = p.n;
    return lay_out(p, p.u + page_lines);
}

const char* page_indicator(const help_page& page) { return page.more ? "For more PgDn" : "No More"; }

void gethelp() {
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    setfillstyle(1, white);
    bar(layout::help_window_left, layout::help_window_top, 640, layout::help_window_bottom);
    setcolor(middle);
    rectangle(layout::help_frame_left, layout::help_frame_top, layout::help_frame_right, layout::help_frame_bottom);
    outtextxy(430, 18, "Information");
    rectangle(325, 320, 365, 335);
    outtextxy(330, 322, "PgUp");
    rectangle(400, 320, 440, 335);
    outtextxy(405, 322, "PgDn");
    rectangle(570, 320, 630, 335);
    outtextxy(575, 322, "Cancel");

    // Held to the button strip and put on the "PgDn" label, so that Enter pages down at once.
    // The ranges come first: the driver pins a new position inside the ranges already set, and
    // the loop's ranges would keep it off the strip.
    mColRange(layout::help_columns_range.low, layout::help_columns_range.high);
    mRowRange(layout::help_rows.low, layout::help_rows.high);
    mMoveto(layout::help_start_x, layout::help_start_y);

    settextstyle(0, 0, 1);
    setcolor(black);
    help_pages pages;
    int helpdone = 0;

    stream* fptr = open_content_file(content_file_name(outname, sizeof outname, ".hlp"), "rb");
    fileline helparray[table_lines];
    unsigned char eolarea[3];
    // The table holds 300 lines; the rest of a longer file is left unread.
    while (pages.count < table_lines) {
        const std::int16_t Len = getln(helparray[pages.count].workarea, sizeof helparray[0].workarea, eolarea, fptr);
        if (Len == -1) break;
        ++pages.count;
    }
    fclose(fptr);

    show_page(helparray, first_page(pages));

    while (helpdone == 0) {
        waitevent();
        mHide();
        // Every event clears the page, also one on no button.
        bar(330, 30, 633, 318);
        if (theEvents->col < 365) show_page(helparray, page_up(pages));
        if (theEvents->col > 400 && theEvents->col < 440) show_page(helparray, page_down(pages));
        if (theEvents->col > 570) {
            mHide();
            helpdone = 1;
        }
        mShow();
    }
}

}  // namespace pictutor
