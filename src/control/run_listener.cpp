/*
 * Passes a run's answers, result line and closing figures to one bound listener, held by plain
 * pointer and not owned here; with none bound, each call does nothing.
 */
#include "control/run_listener.h"

#include <cstring>

#include "control/state.h"

namespace pictutor {

namespace {

run_listener* bound_listener = nullptr;

// A field may lack its NUL, so the search for it stops at the field's size.
std::string field_text(const char* field, std::size_t capacity) { return std::string(field, strnlen(field, capacity)); }

}  // namespace

void listen_to_runs(run_listener* listener) { bound_listener = listener; }

void note_answer(const scored_answer& answer) {
    if (bound_listener != nullptr) bound_listener->answer_scored(answer);
}

void note_result(const formed_result& result) {
    if (bound_listener != nullptr) bound_listener->result_formed(result);
}

void note_run_ended() {
    if (bound_listener == nullptr) return;
    run_outcome outcome;
    outcome.first_name = field_text(firstname, sizeof firstname);
    outcome.last_name = field_text(lastname, sizeof lastname);
    // Clamps c to 0 to 50, the size of printarray, so the loop below stays inside the table.
    const int recorded = c < 0 ? 0 : c > static_cast<int>(std::size(printarray)) ? static_cast<int>(std::size(printarray)) : c;
    for (int i = 0; i < recorded; ++i)
        outcome.subscores.push_back({field_text(printarray[i].part, sizeof printarray[i].part), printarray[i].av});
    bound_listener->run_ended(outcome);
}

}  // namespace pictutor
