// The fixed screen layout: graphics start-up, the answers panel and answer row, the P/I/Q boxes, formatted text.
#pragma once

namespace pictutor {

void graphicScreen();
void screen();
void menubox(int x1, int x2, const char* item);
void topmenu(int x1, int x2, const char* item);
void imagemenu();
// Formats into a 140-byte buffer, draws it at (*xloc, *yloc) and moves *yloc one text line down.
int gprintf(int* xloc, int* yloc, const char* fmt, ...);

}  // namespace pictutor
