#include "content/intro.h"

#include "control/state.h"
#include "screen/platform.h"

namespace pictutor {

// Interim sign-in: only the question-mode prompt; the title screen and names come with the
// introduction.
void getintro() {
    firstname[0] = '\0';
    lastname[0] = '\0';
    gotoxy(18, 14);
    printf("Do you want to answer question : ");
    const int yes = getch();
    if (yes == 'Y' || yes == 'y') ques = 1;
}

}  // namespace pictutor
