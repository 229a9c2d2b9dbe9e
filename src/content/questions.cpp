#include "content/questions.h"

#include <cassert>
#include <cstdint>

#include "content/content_file.h"
#include "content/lesson_format/question_file.h"
#include "content/line_reader.h"
#include "control/navigation.h"
#include "control/scores.h"
#include "control/state.h"
#include "mouse/mouse.h"
#include "screen/events.h"
#include "screen/layout.h"
#include "screen/platform.h"

namespace pictutor {

namespace {

// A line keeps at most 72 characters; longer ones are cut by the reader.
constexpr std::uint8_t line_capacity = question_line_capacity;

// Text lines go 15 pixels apart. Once a line would start below the screen, the rest of a long
// run all lands there too, so the position can never wrap round into view.
constexpr int line_step = 15;
constexpr int below_screen = 350;

// The question file, closed whichever way the dialogue is left, also when the machine is
// switched off while the dialogue waits.
class question_file {
public:
    explicit question_file(stream* fp) : fp_(fp) {}
    ~question_file() { close(); }
    question_file(const question_file&) = delete;
    question_file& operator=(const question_file&) = delete;

    stream* get() const { return fp_; }
    void close() {
        if (fp_ != nullptr) fclose(fp_);
        fp_ = nullptr;
    }

private:
    stream* fp_;
};

const char* text_of(const unsigned char* line) { return reinterpret_cast<const char*>(line); }

// Reads and draws text lines from y1 down until the end of the text or a control line, which
// stays in workarea.
void show_lines(unsigned char* workarea, unsigned char* eolarea, stream* fp, int16 y1) {
    while (getln(workarea, line_capacity, eolarea, fp) != -1 && !is_control_line(workarea)) {
        outtextxy(10, y1, text_of(workarea));
        if (y1 < below_screen) y1 = static_cast<int16>(y1 + line_step);
    }
}

// Reads text lines without showing them, as far as show_lines would.
void skip_lines(unsigned char* workarea, unsigned char* eolarea, stream* fp) {
    while (getln(workarea, line_capacity, eolarea, fp) != -1 && !is_control_line(workarea)) {
    }
}

// The counters hold whole counts; the sum is formed in double and stored back as a float.
void raise(float& counter) { counter = static_cast<float>(static_cast<double>(counter) + 1.0); }

}  // namespace

void questions() {
    unsigned char workarea[line_capacity] = {};
    unsigned char eolarea[3] = {};
    // No answer box is right until a question line names one.
    int16 answer = 0;
    int k = 0;
    count = 0;

    question_file file(
        open_content_file(content_file_name(boxlist[boxnum].boxname, sizeof boxlist[boxnum].boxname, ".que"), "rb"));
    stream* const fp = file.get();

    getln(workarea, line_capacity, eolarea, fp);
    bool question_shown = is_question_line(workarea);
    for (;;) {
        if (question_shown) {
            // A question line without a digit 1-5 keeps the answer of the one before.
            if (const int digit = answer_digit(workarea)) answer = static_cast<int16>(digit);
            setcolor(white);
            show_lines(workarea, eolarea, fp, 220);
        }

        // A click on the answer row that hits no box (a shared edge, or right of "Quit") is
        // no answer: wait for one on a box.
        do {
            ansbox = 0;
            waitevent();
            ansbox = static_cast<int16>(getanswers(theEvents->col));
        } while (ansbox == 0);
        if (ansbox >= 6) break;

        setfillstyle(1, white);
        bar(0, 340, 640, 350);
        setcolor(black);
        int x = 0;
        int y = 341;
        if (ansbox == answer) {
            gprintf(&x, &y, "Thats CORRECT %s  (LFT to continue, RT for help ", firstname);
            raise(answered);
            raise(correctly);
            raise(subanswer);
            raise(subcorrect);
        } else {
            gprintf(&x, &y, "Thats Not Correct  %s  (LFT to continue, RT for help ", firstname);
            raise(answered);
            raise(subanswer);
        }

        mReleased(1);  // only right-button releases during the coming wait count
        k = waitevent();
        const locRec* mouses = mReleased(1);
        if (mouses->opCount == 1 || k == event_pgdn) {
            if (is_explanation_line(workarea)) {
                setfillstyle(1, white);
                bar(0, 200, 640, 350);
                setcolor(black);
                settextstyle(0, 0, 1);
                show_lines(workarea, eolarea, fp, 210);
                outtextxy(10, 340, "Press any Button to continue");
            }
            waitevent();
        } else {
            skip_lines(workarea, eolarea, fp);
        }

        if (!is_question_line(workarea)) {
            file.close();
            screen();
            return;
        }
        setcolor(white);
        setfillstyle(1, black);
        bar(0, 200, 640, 350);
        question_shown = true;
    }

    // Left by the answer row.
    file.close();
    assert(ansbox >= 6 && ansbox <= 8);
    switch (ansbox) {
    case 6: go_back(); break;
    case 7: screen(); break;
    case 8:
        printsub();
        done = 1;
        break;
    default: break;
    }
}

}  // namespace pictutor
