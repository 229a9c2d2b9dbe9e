// What a host may hear of a run besides the screen: each answer as it is scored, the result
// line as it is formed, and what the run leaves when it ends, however it ends. Every call comes
// on the program's thread; with no listener bound the program runs as it always has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pictutor {

// One answer as the question dialogue judged it. Texts are code page 850.
struct scored_answer {
    std::string_view image_set;      // the stem of the image set whose box was clicked
    std::string_view question_file;  // the question file as the dialogue asked for it
    int question = 0;                // its number in the file from 1; 0 before the first question line
    int chosen = 0;                  // the answer box clicked, 1 to 5
    int right = 0;                   // the right answer's box, 0 when the question names none
    bool correct = false;
};

// The class list's line as the program formed it, the figures it shows, and whether it
// reached stulist.txt.
struct formed_result {
    std::string_view line;  // code page 850, line end included
    float answered = 0.0f;
    float correct = 0.0f;
    float percent = 0.0f;
    bool written = false;
};

// What a run leaves, read when it ends.
struct run_outcome {
    struct subscore {
        std::string section;  // code page 850; empty for a section left without an answer
        float percent = 0.0f;
    };
    std::string first_name, last_name;  // code page 850, as typed so far
    std::vector<subscore> subscores;    // as the printed report lists them
};

class run_listener {
public:
    virtual ~run_listener() = default;
    virtual void answer_scored(const scored_answer& answer) = 0;
    virtual void result_formed(const formed_result& result) = 0;
    virtual void run_ended(const run_outcome& outcome) = 0;
};

// The listener of the runs to come (nullptr: none). Bound while no run goes on.
void listen_to_runs(run_listener* listener);

// The program's side: each tells the bound listener, if any.
void note_answer(const scored_answer& answer);
void note_result(const formed_result& result);
void note_run_ended();

}  // namespace pictutor
