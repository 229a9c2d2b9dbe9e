// Program-wide state: every variable that outlives one routine call, with its old 16-bit width.
#pragma once

#include <cstdint>

#include "content/image_set.h"
#include "content/lesson_model/screen_layout.h"
#include "control/scores.h"
#include "mouse/gmouscur.h"

namespace pictutor {

using int16 = std::int16_t;
using uint16 = std::uint16_t;

// Display settings and colour roles.
extern int16 driver;       // the graphics driver initgraph is asked for (the EGA's)
extern int16 mode;         // its mode (high resolution, 640 x 350, 16 colours)
extern char path[5];       // where initgraph looks for the driver's file
extern int16 white;        // palette entry of the light role: message lines, question texts
extern int16 black;        // palette entry of the dark role: the text area, texts on light
extern int16 middle;       // palette entry of the accent: the answers panel, the help frame

// Navigation and content.
extern char outname[15];   // stem of the image set shown (or being loaded)
extern char filelist[layout::stack_entries][15];  // stems to go back through, TOP at the bottom
extern int16 dex;          // the top of filelist
extern boxdata boxlist[10];  // the shown image set's box records, record 0 included
extern int16 count;        // records read into boxlist; the hit-test looks at 1 to count - 1
extern int16 boxnum;       // the box last clicked, 0 for none
extern int16 ansbox;       // the answer-row box last clicked: 1-5 answers, 6 Prev, 7 Next, 8 Quit
extern int16 pallist[16];  // the palette shown, EGA colours 0-63 by entry
extern uint16 size;        // bytes of the picture's buffer
extern unsigned char* buffer;  // the picture while it is read and drawn
extern int16 ques;         // 1 when the student chose to answer questions
extern int16 done;         // 1 once the student has quit

// Student and scores.
extern char firstname[15];  // the student's first name, as typed at the sign-in
extern char lastname[15];   // and last name
extern float answered;     // answers given in the whole run
extern float correctly;    // of them right
extern float subanswer;    // answers given since the last subscore was recorded
extern float subcorrect;   // of them right
extern float avg;          // per cent right in the whole run
extern float subavg;       // per cent right in the section last recorded
extern int16 c;            // subscores recorded in printarray
extern printline printarray[50];  // the report's subscores by section

// Mouse.
extern EVENTREC* theEvents;  // the release handler's event record, in the program segment prefix

// Every variable back to its value when the program is loaded.
void reset_program_state();

}  // namespace pictutor
