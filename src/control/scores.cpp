#include "control/scores.h"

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
}

void savename() {
    stream* fp = fopen("stulist.txt", "at");
    if (fp == nullptr) {
        printf("The result could not be added to stulist.txt \n");
        return;
    }
    fprintf(fp, "%s %s  %.2f, %.2f, %.2f \n", firstname, lastname, static_cast<double>(answered),
            static_cast<double>(correctly), static_cast<double>(avg));
    fclose(fp);
}

void result_steps() {
    avg = answered > 0 ? percentage(correctly, answered) : 0.0f;
    savename();
    if (!(answered > 0)) return;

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

}  // namespace pictutor
