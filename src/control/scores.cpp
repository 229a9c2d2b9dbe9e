#include "control/scores.h"

#include <cstdarg>
#include <string>

#include "control/run_listener.h"
#include "control/state.h"
#include "control/text.h"
#include "screen/platform.h"

namespace pictutor {

float percentage(float part, float whole) {
    return static_cast<float>(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
}

namespace {
constexpr int printarray_entries = static_cast<int>(sizeof printarray / sizeof printarray[0]);
}  // namespace

void printsub() {
    // Past the last entry of the table further subscores are not recorded.
    if (c >= printarray_entries) return;
    if (subanswer > 0) {
        copy_text(printarray[c].part, outname);
        subavg = percentage(subcorrect, subanswer);
        printarray[c].av = subavg;
    }
    ++c;
    // Each subscore counts the answers given since the one before it.
    subanswer = 0;
    subcorrect = 0;
}

namespace {

constexpr int first_message_row = 3;
constexpr int message_rows = 3;

std::string formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    char text[200];
    vsprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The printed-copy question, and the report on "Y" or "y".
void printed_copy() {
    gotoxy(1, 1);
    printf(" Would you like a printed copy of your results ?");
    const int yes = getch();
    if (yes != 'Y' && yes != 'y') return;

    fprintf(stdprn, "\n Evaluation for %s  %s \n", firstname, lastname);
    for (int i = 0; i < c; ++i) {
        fprintf(stdprn, "    Subscore for section  %s ", printarray[i].part);
        fprintf(stdprn, "SubAvg  %.2f\n", static_cast<double>(printarray[i].av));
    }
    fprintf(stdprn, "# answered %.2f,  # correct %.2f \n", static_cast<double>(answered),
            static_cast<double>(correctly));
    fprintf(stdprn, " Your average is % .2f : \n", static_cast<double>(percentage(correctly, answered)));
}

}  // namespace

bool savename() {
    const std::string line = formatted("%s %s  %.2f, %.2f, %.2f \n", firstname, lastname, static_cast<double>(answered),
                                       static_cast<double>(correctly), static_cast<double>(avg));
    stream* fp = fopen("stulist.txt", "at");
    if (fp != nullptr) {
        fprintf(fp, "%s", line.c_str());
        if (fclose(fp) == 0) {
            note_result({line, answered, correctly, avg, true});
            return true;
        }
    }
    note_result({line, answered, correctly, avg, false});
    // The class list is the one thing a run keeps: the student sees that it was not kept, and
    // the line itself, to be copied by hand. Row 1 stays free for the printed-copy question.
    gotoxy(1, first_message_row);
    printf(" The result could not be added to stulist.txt (%s).\n", file_error_text());
    printf(" Please copy it by hand:\n");
    printf(" %s", line.c_str());
    return false;
}

bool result_steps() {
    avg = answered > 0 ? percentage(correctly, answered) : 0.0f;
    const bool saved = savename();
    if (answered > 0) printed_copy();
    // What the machine says after the program (where the report went) goes below the message.
    if (!saved) gotoxy(1, first_message_row + message_rows);
    return saved;
}

}  // namespace pictutor
