// The answer record of a run: what the program scored and wrote, however the run ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "content/lesson_model/lesson_identity.h"
#include "host/common/run_record.h"
#include "host/script/script_session.h"
#include "pc/keyboard.h"
#include "../support/lesson_builder.h"

namespace {

namespace fs = std::filesystem;
using pc::mouse_button;
using host::run_record;

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A scratch copy of the test lesson.
struct lesson_copy {
    fs::path path;
    lesson_copy() {
        static int runs = 0;
        path = fs::temp_directory_path() / ("pictutor-record-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
        fs::remove_all(path);
        fs::copy(PICTUTOR_TEST_LESSON, path, fs::copy_options::recursive);
        fs::remove(path / "stulist.txt");
        fs::remove(path / "printer-output.txt");
    }
    ~lesson_copy() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Where the test lesson's boxes are, and the dialogue's answer row.
constexpr int keyboard_x = 150, keyboard_y = 175;
constexpr int mouse_x = 270, mouse_y = 170;
constexpr int monitor_x = 150, monitor_y = 60;
constexpr int answer_y = 170;
constexpr int answer_x(int box) { return 340 + 40 * (box - 1); }
constexpr std::uint16_t key_y = 0x1579;

// The test lesson run in a session of the test's own, its record kept when the run ends.
class AnswerRecord : public ::testing::Test {
protected:
    void start() {
        host::session_options options;
        options.lesson_folder = lesson.path;
        options.on_record = [this](const run_record& r) { record = r; };
        // Each reading of the clock a second later than the one before.
        options.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600 + ticks++)); };
        session = std::make_unique<host::script_session>(options);
        ASSERT_TRUE(session->wait_idle());
    }
    void sign_in() {
        for (const char* name : {"Ann", "Lee"}) {
            ASSERT_TRUE(session->type(name));
            ASSERT_TRUE(session->key(pc::key::enter));
        }
        ASSERT_TRUE(session->key(key_y));
        ASSERT_TRUE(session->wait_idle()) << session->console_text();
    }
    void click(int x, int y, mouse_button b = mouse_button::left) {
        session->click(b, x, y);
        session->wait_idle();
    }
    // An answer box, and the left click that goes on past the verdict.
    void answer(int box) {
        click(answer_x(box), answer_y);
        click(answer_x(box), answer_y);
    }
    void quit() {
        click(50, 10);
        click(100, 100);
    }
    // Ends the session (switching off what still runs); the record has been handed over then.
    void end() { session.reset(); }

    lesson_copy lesson;
    std::unique_ptr<host::script_session> session;
    std::optional<run_record> record;
    int ticks = 0;
};

struct answer_row {
    const char* image_set;
    const char* file;
    int question, chosen, right;
    bool correct;
};

void expect_answers(const run_record& r, const std::vector<answer_row>& rows) {
    ASSERT_EQ(r.answers.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("answer " + std::to_string(i + 1));
        const run_record::answer& a = r.answers[i];
        EXPECT_EQ(a.image_set, rows[i].image_set);
        EXPECT_EQ(a.question_file, rows[i].file);
        EXPECT_EQ(a.question, rows[i].question);
        EXPECT_EQ(a.chosen, rows[i].chosen);
        EXPECT_EQ(a.right, rows[i].right);
        EXPECT_EQ(a.correct, rows[i].correct);
        EXPECT_GT(a.at, r.started);
        EXPECT_LT(a.at, r.ended);
        if (i > 0) {
            EXPECT_GT(a.at, r.answers[i - 1].at);
        }
    }
}

// Answers in two image sets and in order: the question file, its question numbers, the box
// chosen and the right one; and the summary equals what stulist.txt got.
TEST_F(AnswerRecord, EveryAnswerInOrderAndTheSummaryOfTheClassListLine) {
    start();
    sign_in();
    click(keyboard_x, keyboard_y);
    answer(1);  // wrong: 2 is right
    answer(1);  // right
    click(monitor_x, monitor_y);
    click(160, 100);  // the screen's questions
    answer(4);
    click(10, 10);  // back to TOP
    click(mouse_x, mouse_y);
    answer(5);  // wrong: 3 is right
    quit();
    session->key(0x316E);  // no printed copy
    ASSERT_EQ(session->wait_exit(), 0) << session->console_text();
    end();

    ASSERT_TRUE(record);
    expect_answers(*record, {{"TOP", "KEYBOARD.que", 1, 1, 2, false},
                             {"TOP", "KEYBOARD.que", 2, 1, 1, true},
                             {"MONITOR", "SCREEN.que", 1, 4, 4, true},
                             {"TOP", "MOUSE.que", 1, 5, 3, false}});
    EXPECT_EQ(record->first_name, "Ann");
    EXPECT_EQ(record->last_name, "Lee");
    EXPECT_EQ(record->lesson_title, "The Personal Computer");
    ASSERT_TRUE(record->summary);
    EXPECT_EQ(record->summary->answered, 4);
    EXPECT_EQ(record->summary->correct, 2);
    EXPECT_DOUBLE_EQ(record->summary->percent, 50.0);
    EXPECT_TRUE(record->summary->class_list_written);
    std::string line = read(lesson.path / "stulist.txt");
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(record->summary->line, line.substr(0, line.size() - 2) + "\n");
    // Leaving MONITOR takes the answers given so far; quitting, those since.
    ASSERT_EQ(record->subscores.size(), 2u);
    EXPECT_EQ(record->subscores[0].section, "MONITOR");
    EXPECT_FLOAT_EQ(record->subscores[0].percent, 100.0f * 2 / 3);
    EXPECT_EQ(record->subscores[1].section, "TOP");
    EXPECT_FLOAT_EQ(record->subscores[1].percent, 0.0f);
    EXPECT_EQ(record->end, run_record::ending::finished);
    EXPECT_EQ(record->status, 0);
    EXPECT_EQ(record->started, std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));
}

// A question file that does not start with a question line: the first answer has no question
// and no right box, and the numbers count question lines only.
TEST_F(AnswerRecord, AnAnswerBeforeTheFirstQuestionLineIsNumberedZero) {
    std::ofstream(lesson.path / "MOUSE.que", std::ios::binary) << "Read this first.\r\n\\Q2\r\nWhich?\r\n1 a  2 b\r\n";
    start();
    sign_in();
    click(mouse_x, mouse_y);
    answer(3);
    answer(2);
    end();
    ASSERT_TRUE(record);
    expect_answers(*record, {{"TOP", "MOUSE.que", 0, 3, 0, false}, {"TOP", "MOUSE.que", 1, 2, 2, true}});
}

// However a run ends, its record says so, with what the run had got to.
TEST_F(AnswerRecord, EachWayARunEnds) {
    enum class way { switched_off_in_lesson, switched_off_at_printed_copy, class_list_unwritable, file_missing };
    const struct {
        const char* name;
        way how;
        run_record::ending end;
        std::optional<int> status;
        bool summary, written;
    } rows[] = {
        {"switched off in the lesson", way::switched_off_in_lesson, run_record::ending::switched_off, std::nullopt, false, false},
        {"switched off at the printed copy", way::switched_off_at_printed_copy, run_record::ending::switched_off, std::nullopt, true, true},
        {"class list not writable", way::class_list_unwritable, run_record::ending::not_saved, 74, true, false},
        {"a lesson file missing", way::file_missing, run_record::ending::failed, 1, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        record.reset();
        fs::remove(lesson.path / "stulist.txt");
        if (row.how == way::class_list_unwritable) fs::create_directory(lesson.path / "stulist.txt");
        if (row.how == way::file_missing) fs::rename(lesson.path / "MONITOR.pic", lesson.path / "MONITOR.gone");
        start();
        sign_in();
        click(keyboard_x, keyboard_y);
        answer(2);
        click(answer_x(7), answer_y);  // Next: back to the picture
        if (row.how == way::file_missing) {
            click(monitor_x, monitor_y);
            session->wait_exit();
        } else if (row.how != way::switched_off_in_lesson) {
            quit();
            if (row.how == way::class_list_unwritable) {
                session->key(0x316E);  // no printed copy
                session->wait_exit();
            }
        }
        end();
        fs::remove_all(lesson.path / "stulist.txt");
        if (row.how == way::file_missing) fs::rename(lesson.path / "MONITOR.gone", lesson.path / "MONITOR.pic");

        ASSERT_TRUE(record);
        EXPECT_EQ(record->end, row.end);
        EXPECT_EQ(record->status, row.status);
        EXPECT_EQ(record->first_name, "Ann");
        expect_answers(*record, {{"TOP", "KEYBOARD.que", 1, 2, 2, true}});
        ASSERT_EQ(record->summary.has_value(), row.summary);
        if (row.summary) {
            EXPECT_EQ(record->summary->line, "Ann Lee  1.00, 1.00, 100.00 \n");
            EXPECT_EQ(record->summary->class_list_written, row.written);
        }
    }
}

// pictutor-play --record: one JSON line per run appended to the file, read here as JSON, whose
// answers, subscores and summary are what the class list and the printed report show.
TEST(PlayRecord, TheScriptedSessionsRecordAgreesWithTheClassListAndTheReport) {
    lesson_copy copy;
    const fs::path records = copy.path / "records.jsonl";
    const auto play = [&] {
        const std::string cmd = std::string("'") + PICTUTOR_PLAY + "' --lesson '" + copy.path.string() + "' --record '" +
                                records.string() + "' '" + PICTUTOR_SOURCE +
                                "/tests/fixtures/test-lesson-session.play' >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    ASSERT_EQ(play(), 0);
    ASSERT_EQ(play(), 0);

    std::istringstream lines(read(records));
    std::vector<nlohmann::json> runs;
    for (std::string line; std::getline(lines, line);) runs.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0]["id"], runs[1]["id"]) << "each run has an id of its own";
    EXPECT_EQ(runs[0]["lesson"], runs[1]["lesson"]);

    const nlohmann::json& r = runs[0];
    EXPECT_EQ(r["schema"], "pictutor-answer-record/1");
    EXPECT_TRUE(std::regex_match(r["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(r["lesson"]["title"], "The Personal Computer");
    EXPECT_EQ(r["lesson"]["identity"],
              pictutor::lesson_identity(pc::content_files(copy.path), pc::content_files(copy.path).list()));
    EXPECT_EQ(r["student"], (nlohmann::json{{"first_name", "Ann"}, {"last_name", "Lee"}}));
    const std::regex timestamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");
    EXPECT_TRUE(std::regex_match(r["started"].get<std::string>(), timestamp));
    EXPECT_LE(r["started"].get<std::string>(), r["ended"].get<std::string>());
    ASSERT_EQ(r["answers"].size(), 2u);
    for (const nlohmann::json& a : r["answers"]) {
        EXPECT_EQ(a["image_set"], "TOP");
        EXPECT_EQ(a["question_file"], "KEYBOARD.que");
        EXPECT_EQ(a["correct"], true);
        EXPECT_EQ(a["chosen"], a["right"]);
        EXPECT_TRUE(std::regex_match(a["at"].get<std::string>(), timestamp));
    }
    EXPECT_EQ(r["answers"][0]["question"], 1);
    EXPECT_EQ(r["answers"][1]["question"], 2);

    // Both runs' lines are in the class list, and each record's line is one of them.
    const std::string stulist = read(copy.path / "stulist.txt");
    const std::string line = r["summary"]["line"].get<std::string>();
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(stulist, line.substr(0, line.size() - 1) + "\r\n" + line.substr(0, line.size() - 1) + "\r\n");
    EXPECT_EQ(r["summary"]["answered"], 2);
    EXPECT_EQ(r["summary"]["correct"], 2);
    EXPECT_EQ(r["summary"]["percent"], 100.0);
    EXPECT_EQ(r["summary"]["class_list_written"], true);
    EXPECT_EQ(r["end"], "finished");
    EXPECT_EQ(r["status"], 0);

    // The report's subscore lines, one a section, from the record's subscores.
    std::string from_record;
    char text[120];
    for (const nlohmann::json& s : r["subscores"]) {
        std::snprintf(text, sizeof text, "    Subscore for section  %s SubAvg  %.2f\n",
                      s["section"].get<std::string>().c_str(), s["percent"].get<double>());
        from_record += text;
    }
    const std::string report = read(copy.path / "printer-output.txt");
    EXPECT_NE(report.find(from_record), std::string::npos) << from_record << "\nnot in\n" << report;
    EXPECT_EQ(r["subscores"].size(), 2u);
}

TEST(PlayRecord, ARecordFileThatCannotBeOpenedEndsTheCommandBeforeTheRun) {
    lesson_copy copy;
    const std::string cmd = std::string("'") + PICTUTOR_PLAY + "' --lesson '" + copy.path.string() +
                            "' --record '" + copy.path.string() + "/no/such/folder/r.jsonl' '" + PICTUTOR_SOURCE +
                            "/tests/fixtures/test-lesson-session.play' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 4);
    EXPECT_FALSE(fs::exists(copy.path / "stulist.txt")) << "the run was not played";
}

}  // namespace
