// The answer record of a run: who, which lesson, when, every answer, the subscores and the
// result line (or that there was none). Filled on the program's thread as the run goes; the
// session hands it to its host when the run has ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/run_listener.h"

namespace host {

using record_clock = std::function<std::chrono::system_clock::time_point()>;

struct run_record {
    struct answer {
        std::string image_set;      // UTF-8, as every text below
        std::string question_file;
        int question = 0;
        int chosen = 0;
        int right = 0;
        bool correct = false;
        std::chrono::system_clock::time_point at;
    };
    struct subscore {
        std::string section;
        float percent = 0.0f;
    };
    struct summary_line {
        int answered = 0;
        int correct = 0;
        double percent = 0.0;  // the line's third figure
        std::string line;      // as the program formed it
        bool class_list_written = false;
    };
    enum class ending { running, finished, not_saved, switched_off, failed };

    std::string id;  // 32 hex digits
    std::string lesson_title;
    std::string lesson_identity;
    std::string first_name, last_name;
    std::chrono::system_clock::time_point started, ended;
    std::vector<answer> answers;
    std::vector<subscore> subscores;
    std::optional<summary_line> summary;
    ending end = ending::running;
    std::optional<int> status;
};

// The record as one line of JSON (docs/answer-record.md), line end included.
std::string record_json(const run_record& record);

// UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_timestamp(std::chrono::system_clock::time_point t);

// Keeps the record of one run as the program reports it.
class record_keeper final : public pictutor::run_listener {
public:
    // The lesson is named from `lesson_folder` now, as the run starts.
    record_keeper(const std::filesystem::path& lesson_folder, record_clock clock);

    void answer_scored(const pictutor::scored_answer& answer) override;
    void result_formed(const pictutor::formed_result& result) override;
    void run_ended(const pictutor::run_outcome& outcome) override;

    // The run's end as the machine tells it: its status, nothing when switched off.
    void finish(std::optional<int> status);

    const run_record& record() const { return record_; }

private:
    record_clock clock_;
    run_record record_;
};

}  // namespace host
