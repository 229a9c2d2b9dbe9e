// Program-wide state: every variable that outlives one routine call, with its old 16-bit width.
#pragma once

#include <cstdint>

#include "content/image_set.h"
#include "control/scores.h"
#include "mouse/gmouscur.h"

namespace pictutor {

using int16 = std::int16_t;
using uint16 = std::uint16_t;

// Display settings and colour roles.
extern int16 driver;
extern int16 mode;
extern char path[5];
extern int16 white;
extern int16 black;
extern int16 middle;

// Navigation and content.
extern char outname[15];
extern char filelist[15][15];
extern int16 dex;
extern boxdata boxlist[10];
extern int16 count;
extern int16 boxnum;
extern int16 ansbox;
extern int16 pallist[16];
extern uint16 size;
extern unsigned char* buffer;
extern int16 ques;
extern int16 done;

// Student and scores.
extern char firstname[15];
extern char lastname[15];
extern float answered;
extern float correctly;
extern float subanswer;
extern float subcorrect;
extern float avg;
extern float subavg;
extern int16 c;
extern printline printarray[50];

// Mouse.
extern EVENTREC* theEvents;

// Every variable back to its value when the program is loaded.
void reset_program_state();

}  // namespace pictutor
