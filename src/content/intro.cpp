#include "content/intro.h"

#include "content/content_file.h"
#include "content/line_reader.h"
#include "content/lesson_model/screen_layout.h"
#include "control/state.h"
#include "screen/platform.h"

namespace pictutor {

namespace {

const char* text_of(const fileline& line) { return reinterpret_cast<const char*>(line.workarea); }

}  // namespace

void getintro() {
    const char name[] = "intro.txt";
    // Lines the file does not have stay empty and are drawn as nothing.
    fileline introarray[layout::title_lines_read] = {};
    unsigned char eolarea[3];
    int16 Len;
    int16 count = 0;

    stream* fptr = open_content_file(name, "rb");
    // The table holds five lines; whatever follows them is not read.
    while (count < static_cast<int16>(layout::title_lines_read)) {
        Len = getln(introarray[count].workarea, 50, eolarea, fptr);
        if (Len == -1) break;
        ++count;
    }
    fclose(fptr);

    // No lesson palette is loaded yet: these are the EGA default colours.
    setfillstyle(1, 1);
    bar(0, 0, 640, 350);
    setfillstyle(1, 15);
    bar(layout::title_box_left, layout::title_box_top, layout::title_box_right, layout::title_box_bottom);
    setcolor(4);
    settextstyle(1, 0, 1);
    outtextxy(layout::title_text_x, layout::title_line_y[0], text_of(introarray[0]));
    settextstyle(0, 0, 1);
    outtextxy(layout::title_text_x, layout::title_line_y[1], text_of(introarray[1]));
    outtextxy(layout::title_text_x, layout::title_line_y[2], text_of(introarray[2]));
    outtextxy(layout::title_text_x, layout::sign_in_prompt_y, "Type information then Press Return");

    // Only Return alone asks again; gets keeps a name to the 14 characters the field holds.
    firstname[0] = '\0';
    lastname[0] = '\0';
    while (firstname[0] == '\0') {
        gotoxy(18, 10);
        printf("What is Your first name : ");
        gets(firstname, sizeof firstname);
    }
    while (lastname[0] == '\0') {
        gotoxy(18, 12);
        printf("What is Your last name  : ");
        gets(lastname, sizeof lastname);
    }

    gotoxy(18, 14);
    printf("Do you want to answer question : ");
    const char yes = static_cast<char>(getch());
    // An extended key comes in two halves; take the second too, so that it is not left for
    // the first wait of the lesson, which would then stop for a key.
    if (yes == '\0') getch();
    if (yes == 'Y' || yes == 'y') ques = 1;
}

}  // namespace pictutor
