// Where the server keeps everything it knows: the published lessons and their files, the answer
// records sent in, the teachers and their sessions. The server itself holds nothing between
// requests, so that several servers may share one database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace server {

// Why the store failed: what a caller does next depends on it (a web answer of 503 for the
// two that pass, 500 for the rest).
enum class store_failure {
    unavailable,  // the database cannot be reached or is busy past the wait
    full,         // no room left on its disk
    refused,      // the database refused the change (a constraint, a bad value)
    schema,       // the schema is not one this program knows
    other,
};

class store_error : public std::runtime_error {
public:
    store_error(store_failure kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    store_failure kind() const { return kind_; }
    // Whether waiting and asking again may help.
    bool passing() const { return kind_ == store_failure::unavailable || kind_ == store_failure::full; }

private:
    store_failure kind_;
};

struct lesson_file {
    std::string path;  // in the lesson's site: "lesson/TOP.pic"
    std::string content_type;
    std::string bytes;
};

struct lesson_info {
    std::string name;  // in the server's addresses: /NAME/
    std::string title;
    std::string identity;      // "sha256:..."
    std::string published_at;  // UTC, as the records' times
    std::int64_t files = 0;
};

struct answer_row {
    std::string image_set;
    std::string question_file;
    std::int64_t question = 0;
    std::int64_t chosen = 0;
    std::int64_t right = 0;
    bool correct = false;
    std::string at;
};

// An answer record as the store keeps it: what the class table shows in columns of its own,
// and the record itself.
struct record_row {
    std::string id;      // 32 hex digits
    std::string lesson;  // the name it was sent under
    std::string lesson_title;
    std::string lesson_identity;
    std::string first_name, last_name;
    std::string started;
    std::optional<std::string> ended;
    std::string end;  // "finished", "not_saved", ...
    std::optional<std::int64_t> status;
    bool has_summary = false;
    std::int64_t answered = 0;
    std::int64_t correct = 0;
    double percent = 0;
    std::string line;  // the result line, UTF-8, "\n" at its end
    bool class_list_written = false;
    std::vector<answer_row> answers;
    std::string json;  // the record as it came
};

// A record as results lists it.
struct stored_result {
    std::int64_t sequence = 0;  // the order received
    std::string id;
    std::string lesson;
    std::string first_name, last_name;
    std::string started;
    std::optional<std::string> ended;
    std::string received_at;
    std::string end;
    bool has_summary = false;
    std::int64_t answered = 0;
    std::int64_t correct = 0;
    double percent = 0;
    std::string line;
};

enum class add_outcome { stored, duplicate, unknown_lesson };

// A lesson as the editor sees it: its edit version, raised by every save of its draft and every
// publishing, so that a page holding an older one is told its base is gone; and its draft, when
// a teacher saved one that students do not get yet.
struct lesson_edits {
    std::int64_t version = 0;
    bool has_draft = false;
    std::string saved_by;  // the draft's, when there is one
    std::string saved_at;
};

// A file of a lesson folder: a plain name ("TOP.dat") and its bytes.
struct folder_file {
    std::string name;
    std::string bytes;
};

struct folder_entry {
    std::string name;
    std::int64_t size = 0;
};

enum class draft_outcome {
    done,
    conflict,       // the lesson's edit version is no longer the one the change was made on
    unknown_lesson,
    no_draft,       // publishing, with nothing saved to publish
};

// What a save did: the outcome, the edit version after it, and the files whose bytes changed
// or that went, in name order (none at all: no draft made, no version spent).
struct draft_save {
    draft_outcome outcome = draft_outcome::done;
    std::int64_t version = 0;
    std::vector<std::string> written;
};

// One question of a lesson as its class answered it: every answer given to it counted.
struct question_stats {
    std::string question_file;
    std::int64_t question = 0;
    std::int64_t answered = 0;
    std::int64_t right = 0;
    // The wrong answer chosen most (the lowest on a tie); none when no answer was wrong.
    std::optional<std::int64_t> top_wrong;
    std::int64_t top_wrong_count = 0;
};

// Told the lesson's name after a record of it is stored, by this server or (on PostgreSQL)
// by any other on the same database. Called on a thread of the store's; must not block.
using record_listener = std::function<void(const std::string& lesson)>;
// Listening until it is destroyed.
class record_subscription {
public:
    virtual ~record_subscription() = default;
};

class result_store {
public:
    virtual ~result_store() = default;

    // The schema's version after the migrations at opening.
    virtual int schema_version() = 0;
    // A cheap question, for health checks.
    virtual void ping() = 0;
    // A description for messages: the file or the database, never a password.
    virtual std::string where() const = 0;

    // The lesson and its files, in place of any older version, in one transaction.
    virtual void publish_lesson(const lesson_info& lesson, const std::vector<lesson_file>& files) = 0;
    virtual std::optional<lesson_info> find_lesson(const std::string& name) = 0;
    // The lesson whose current or any earlier published version had `identity`: the one that
    // has it now if any does, else the one that had it last.
    virtual std::optional<lesson_info> find_lesson_by_identity(const std::string& identity) = 0;
    virtual std::vector<lesson_info> lessons() = 0;
    virtual std::optional<lesson_file> find_lesson_file(const std::string& lesson, const std::string& path) = 0;

    // The lesson's edit version and draft; nothing for a lesson never published.
    virtual std::optional<lesson_edits> find_lesson_edits(const std::string& lesson) = 0;
    // The files the editor works on, in name order: the draft's, else the published lesson's
    // own (lesson/NAME, without the files.json and files.js that publishing adds).
    virtual std::vector<folder_entry> edited_files(const std::string& lesson) = 0;
    virtual std::optional<std::string> edited_file(const std::string& lesson, const std::string& name) = 0;
    // Every edited file with its bytes, for publishing the draft.
    virtual std::vector<folder_file> draft_files(const std::string& lesson) = 0;
    // In one transaction, when the edit version is still `base`: `written` and `removed` applied
    // to the draft, which starts as a copy of the published files; only what differs counts.
    virtual draft_save save_draft(const std::string& lesson, std::int64_t base, const std::string& teacher,
                                  const std::vector<folder_file>& written, const std::vector<std::string>& removed) = 0;
    // The draft, gathered by the caller into `lesson` and `files`, made what students get as
    // publish_lesson does, and forgotten; in one transaction, when the edit version is still
    // `base`. The new edit version in `version`.
    virtual draft_outcome publish_draft(const lesson_info& lesson, const std::vector<lesson_file>& files,
                                        std::int64_t base, std::int64_t& version) = 0;
    // The draft forgotten, the published lesson kept, when the edit version is still `base`.
    virtual draft_outcome discard_draft(const std::string& lesson, std::int64_t base) = 0;
    // The lessons that have a draft waiting, by name.
    virtual std::vector<std::string> lessons_with_drafts() = 0;

    // Stored once: a record whose id is known is a duplicate. Returns only after the commit.
    virtual add_outcome add_record(const record_row& record) = 0;
    // In the order received; every lesson's when `lesson` is empty.
    virtual std::vector<stored_result> results(const std::string& lesson) = 0;
    virtual std::vector<answer_row> answers(const std::string& record_id) = 0;
    // The lesson's records received after the one numbered `after_sequence`, in order.
    virtual std::vector<stored_result> results_after(const std::string& lesson, std::int64_t after_sequence) = 0;
    // How many records each lesson has, by name; a lesson without any is not there.
    virtual std::map<std::string, std::int64_t> record_counts() = 0;
    // The lesson's questions by file and number, from its records' answers.
    virtual std::vector<question_stats> question_statistics(const std::string& lesson) = 0;
    // Every record of the lesson and their answers, in one transaction; how many records went.
    virtual std::int64_t delete_results(const std::string& lesson) = 0;
    virtual std::unique_ptr<record_subscription> subscribe_records(record_listener listener) = 0;

    // True when the teacher is new, false when the password was replaced.
    virtual bool set_teacher(const std::string& name, const std::string& password_hash) = 0;
    virtual std::optional<std::string> teacher_hash(const std::string& name) = 0;

    virtual void add_session(const std::string& token_hash, const std::string& teacher, std::int64_t expires_unix) = 0;
    // The teacher of a session that has not expired by `now_unix`.
    virtual std::optional<std::string> session_teacher(const std::string& token_hash, std::int64_t now_unix) = 0;
    virtual void end_session(const std::string& token_hash) = 0;
    // Sessions expired by `now_unix`, forgotten.
    virtual void end_expired_sessions(std::int64_t now_unix) = 0;
};

// The store the options name: PostgreSQL when `database_url` is given, else SQLite in
// `data_dir` (made when missing). Migrated to this program's schema before it is returned.
std::unique_ptr<result_store> open_store(const std::filesystem::path& data_dir, const std::string& database_url);

// `max_pages`: 0, or a bound on the database's pages, so that tests can fill it as a full disk would.
std::unique_ptr<result_store> open_sqlite_store(const std::filesystem::path& data_dir, std::int64_t max_pages = 0);
std::unique_ptr<result_store> open_postgres_store(const std::string& url);

// UTC now, "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_now();

}  // namespace server
