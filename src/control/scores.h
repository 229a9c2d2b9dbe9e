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

// Exit status of a run whose result line could not be added to the class list.
constexpr int result_not_saved_status = 74;

void printsub();
// Appends the result line to stulist.txt; false, after saying so on the console and showing the
// line to be copied by hand, when it could not be.
bool savename();
// The closing result steps: average, class list line, the printed-copy question and report.
// False when the result line could not be saved.
bool result_steps();

}  // namespace pictutor
