#include "content/questions.h"

#include "control/navigation.h"
#include "control/scores.h"
#include "control/state.h"
#include "screen/events.h"
#include "screen/layout.h"

namespace pictutor {

// Interim dialogue: one click on the answer row; "Prev", "Next" and "Quit" are obeyed. The
// questions themselves come with the question dialogue.
void questions() {
    count = 0;
    ansbox = 0;
    waitevent();
    ansbox = static_cast<int16>(getanswers(theEvents->col));
    switch (ansbox) {
    case 6: go_back(); break;
    case 8:
        printsub();
        done = 1;
        break;
    default: screen(); break;
    }
}

}  // namespace pictutor
