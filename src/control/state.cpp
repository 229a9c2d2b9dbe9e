/*
 * Defines the variables the program's routines share and sets them to their load-time values.
 * run_program calls the reset before main, so nothing from an earlier run carries over.
 */
#include "control/state.h"

#include <cstring>

#include "mouse/mouse.h"

namespace pictutor {

int16 driver;
int16 mode;
char path[5];
int16 white;
int16 black;
int16 middle;

char outname[15];
char filelist[layout::stack_entries][15];
int16 dex;
boxdata boxlist[10];
int16 count;
int16 boxnum;
int16 ansbox;
int16 pallist[16];
uint16 size;
unsigned char* buffer;
int16 ques;
int16 done;

char firstname[15];
char lastname[15];
float answered;
float correctly;
float subanswer;
float subcorrect;
float avg;
float subavg;
int16 c;
printline printarray[50];

EVENTREC* theEvents;

void reset_program_state() {
    driver = 3;  // the EGA driver
    mode = 1;    // EGA high resolution, 640 x 350, 16 colours
    // Four characters and their NUL fill path's five bytes exactly.
    std::memcpy(path, "C:TC", 5);
    white = 15;
    black = 0;
    middle = 13;

    std::memset(outname, 0, sizeof outname);
    std::memset(filelist, 0, sizeof filelist);
    // Entry 0 is the top from the start; go_back can lower dex to -1.
    dex = 0;
    std::memset(boxlist, 0, sizeof boxlist);
    count = 0;
    boxnum = 0;
    ansbox = 0;
    std::memset(pallist, 0, sizeof pallist);
    size = 0;
    buffer = nullptr;
    ques = 0;
    done = 0;

    std::memset(firstname, 0, sizeof firstname);
    std::memset(lastname, 0, sizeof lastname);
    answered = correctly = subanswer = subcorrect = avg = subavg = 0.0f;
    c = 0;
    for (printline& p : printarray) p = {};

    // Null until main points it at the record in the program segment prefix, after finding the
    // mouse driver.
    theEvents = nullptr;
    reset_mouse_records();
    reset_cursor_records();
}

}  // namespace pictutor
