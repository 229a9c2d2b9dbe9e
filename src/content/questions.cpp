#include "content/questions.h"

#include <cassert>
#include <cstdint>

#include "content/content_file.h"
#include "content/line_reader.h"
#include "content/lesson_model/question_dialogue.h"
#include "content/lesson_model/screen_layout.h"
#include "control/navigation.h"
#include "control/run_listener.h"
#include "control/scores.h"
#include "control/state.h"
#include "mouse/mouse.h"
#include "screen/events.h"
#include "screen/layout.h"
#include "screen/platform.h"

namespace pictutor {

namespace {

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

// Draws text lines from y1 down as they are read; once below the screen, the rest land there too.
void show_lines(question_reader<stream_source>& reader, int y1) {
    reader.read_text([&y1](const text_line& line) {
        outtextxy(layout::text_left, y1, line.stored.c_str());
        y1 = layout::next_text_y(y1);
    });
}

// The counters hold whole counts; the sum is formed in double and stored back as a float.
void raise(float& counter) { counter = static_cast<float>(static_cast<double>(counter) + 1.0); }

}  // namespace

void questions() {
    // No answer box is right until a question line names one.
    int16 answer = 0;
    int k = 0;
    count = 0;

    const std::string name = content_file_name(boxlist[boxnum].boxname, sizeof boxlist[boxnum].boxname, ".que");
    question_file file(open_content_file(name, "rb"));
    stream_source source{file.get()};
    question_reader<stream_source> reader(source);

    bool question_shown = reader.at_question();
    int question_number = 0;  // for the answer record only
    for (;;) {
        if (question_shown) {
            ++question_number;
            answer = static_cast<int16>(right_answer(reader.line_bytes(), answer));
            setcolor(white);
            show_lines(reader, layout::question_top);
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
        bar(0, layout::message_top, 640, layout::message_bottom);
        setcolor(black);
        int x = layout::message_text_x;
        int y = layout::message_text_y;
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
        note_answer({outname, name, question_number, ansbox, answer, ansbox == answer});

        mReleased(1);  // only right-button releases during the coming wait count
        k = waitevent();
        const locRec* mouses = mReleased(1);
        if (mouses->opCount == 1 || k == event_pgdn) {
            if (reader.at_explanation()) {
                setfillstyle(1, white);
                bar(0, layout::text_area_top, 640, layout::below_screen);
                setcolor(black);
                settextstyle(0, 0, 1);
                show_lines(reader, layout::explanation_top);
                outtextxy(layout::text_left, layout::explanation_prompt_y, "Press any Button to continue");
            }
            waitevent();
        } else {
            reader.skip_text();
        }

        if (!reader.at_question()) {
            file.close();
            screen();
            return;
        }
        setcolor(white);
        setfillstyle(1, black);
        bar(0, layout::text_area_top, 640, layout::below_screen);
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
