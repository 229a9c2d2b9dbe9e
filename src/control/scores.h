// Scores and result records: subscores, the class list line and the printed report.
#pragma once

namespace pictutor {

// One recorded subscore.
struct printline {
    float av;       // percentage 0-100
    char part[15];  // stem of the image set it belongs to
};

// part / whole * 100, the quotient and product in double, stored as a float.
float percentage(float part, float whole);

void printsub();
void savename();
// The closing result steps: average, class list line, the printed-copy question and report.
void result_steps();

}  // namespace pictutor
