// The store over either database: the same statements and transactions for both, on a small
// pool of connections shared by the server's threads.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/common/run_record.h"
#include "server/store/result_store.h"
#include "server/store/sql_connection.h"

namespace server {

namespace fs = std::filesystem;

namespace {

// Enough for a thread per core of a small machine; more only queue.
constexpr std::size_t most_connections = 8;

// The connection gives numbers as text, so they are parsed here, and NULL becomes 0. Text that is
// no number makes std::stoll throw its own exception, not a store_error, so with_connection passes
// it on without a second try.
std::int64_t as_int(const std::optional<std::string>& v) { return v ? std::stoll(*v) : 0; }
double as_double(const std::optional<std::string>& v) { return v ? std::stod(*v) : 0.0; }
// NULL and an empty text look the same after this; where a caller must tell them apart, as with a
// record's `ended`, it takes the optional itself.
std::string as_text(const std::optional<std::string>& v) { return v.value_or(""); }

// A result row of the class table: these columns, in this order, read by results_of.
constexpr const char* result_columns =
    "SELECT sequence, id, lesson, first_name, last_name, started, ended, received_at, end_state, "
    "has_summary, answered, correct, percent, line FROM records ";

// Reads by position: row[0] is `sequence` and row[13] is `line`, so a column added in the middle
// of result_columns shifts every index after it. row[6], `ended`, is handed over as the optional
// it is, so that a record with no end stays without one.
std::vector<stored_result> results_of(const std::vector<sql_row>& rows) {
    std::vector<stored_result> out;
    out.reserve(rows.size());
    for (const sql_row& row : rows)
        out.push_back({as_int(row[0]), as_text(row[1]), as_text(row[2]), as_text(row[3]), as_text(row[4]),
                       as_text(row[5]), row[6], as_text(row[7]), as_text(row[8]), as_int(row[9]) != 0,
                       as_int(row[10]), as_int(row[11]), as_double(row[12]), as_text(row[13])});
    return out;
}

// The channel every server's store tells of a stored record on, the lesson's name its payload.
constexpr const char* records_channel = "pictutor_records";

// Who listens for stored records. Each is called with the lock held, so that one unsubscribed
// is never called after; listeners must not block.
class record_listeners {
public:
    // Ids count up from 1 and are not given out twice, so an old subscription's id can't remove a
    // newer listener.
    std::uint64_t add(record_listener l) {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.emplace(++next_, std::move(l));
        return next_;
    }
    // Waits for a tell() under way in another thread. Whoever drops a subscription must therefore
    // not hold a lock that its listener needs, or the two wait for each other.
    void remove(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.erase(id);
    }
    // Runs in the thread that added the record, or in postgres_listener's thread. The map is
    // ordered by id, so listeners hear in the order they subscribed. As mutex_ is not recursive, a
    // listener must not subscribe or unsubscribe from inside its call.
    void tell(const std::string& lesson) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, l] : listeners_) l(lesson);
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, record_listener> listeners_;
};

// PostgreSQL's LISTEN on a connection of its own, in a thread that sleeps in poll() until the
// database or the store's end wakes it: no asking in a loop. A lost connection is made again
// after a second; what was stored meanwhile is not told.
class postgres_listener {
public:
    // The thread starts in the constructor's body, when the other members already have their
    // values, and holds `this`: the object must stay where it was made, which its unique_ptr in
    // the store sees to.
    postgres_listener(std::string url, record_listeners& to) : url_(std::move(url)), to_(to) {
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) throw store_error(store_failure::other, "cannot listen for records (eventfd)");
        thread_ = std::thread([this] { run(); });
        // Listening, or failed to once, before the first subscriber hears of any record.
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits on the flag rather than on the signal alone, so a thread that finished its first
        // try before this line is not missed. A failed try counts as well: without that, a
        // database that is down would keep the constructor here for good.
        tried_.wait(lock, [this] { return tried_once_; });
    }
    ~postgres_listener() {
        // Nothing reads the eventfd, so once written it stays readable and each later wait()
        // returns false at once. The thread may be busy connecting when this is written; it then
        // stops at its next wait().
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        // The join comes before the close, since the thread still polls wake_ until it has
        // returned.
        thread_.join();
        ::close(wake_);
    }

private:
    // False when woken to stop.
    bool wait(int fd, int ms) {
        // wake_ is first, so it can be polled alone: with fd at -1 only one entry is passed, and
        // the call is a sleep of `ms` that the store's end can cut short. A timeout, or data on fd
        // alone, gives true.
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(fds, fd >= 0 ? 2 : 1, ms);
        return !(fds[0].revents & POLLIN);
    }

    // Each round of the loop is one connection's life: connect, LISTEN, tell of what comes in
    // until the connection is lost, close, wait a second, begin again. It ends only through a
    // wait() that returns false.
    void run() {
        for (;;) {
            // As the store's connections give up on a silent server, and keepalives so that one
            // gone quiet while listening is found out; the URL's own settings win.
            const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                      "keepalives_count", "dbname", nullptr};
            // `dbname` holds the whole URL, which libpq takes apart because the last argument
            // below is 1. It must stay the last keyword: libpq lets later settings override
            // earlier ones, which is how the URL's own win over these.
            const char* values[] = {"10", "1", "60", "10", "3", url_.c_str(), nullptr};
            PGconn* db = PQconnectdbParams(keywords, values, 1);
            if (db && PQstatus(db) == CONNECTION_OK) {
                // libpq prints a server's notices to stderr unless it is given a processor; this
                // one drops them.
                PQsetNoticeProcessor(db, [](void*, const char*) {}, nullptr);
                // LISTEN takes a name, not a bound parameter, so the constant is joined into the
                // text. PostgreSQL folds an unquoted name to lower case, while pg_notify takes its
                // channel as given: the channel's name must stay in lower case, or the two no
                // longer meet.
                PGresult* r = PQexec(db, (std::string("LISTEN ") + records_channel).c_str());
                const bool listening = PQresultStatus(r) == PGRES_COMMAND_OK;
                PQclear(r);
                if (listening) tried();
                // `listening` doesn't change in here; the loop is left by the return when told to
                // stop, or by the break when the connection is lost.
                while (listening) {
                    if (!wait(PQsocket(db), -1)) return PQfinish(db);
                    // Failure here means the connection is gone; the break leads to the close and
                    // the new try below.
                    if (!PQconsumeInput(db)) break;
                    // One wake-up may bring several notifications, so all are taken before
                    // sleeping again; any left in libpq's queue would wait until more data
                    // arrived. Each must be freed by PQfreemem.
                    while (PGnotify* n = PQnotifies(db)) {
                        to_.tell(n->extra ? n->extra : "");
                        PQfreemem(n);
                    }
                }
            }
            // Reached after a failed connect as well: libpq wants PQfinish even then, and accepts
            // null.
            PQfinish(db);
            // Releases the constructor when the first try has failed; on later rounds it changes
            // nothing.
            tried();
            if (!wait(-1, 1000)) return;
        }
    }

    // The flag is set under the lock, so the constructor can't check it, miss the change and then
    // sleep through the signal.
    void tried() {
        std::lock_guard<std::mutex> lock(mutex_);
        tried_once_ = true;
        tried_.notify_all();
    }

    std::string url_;
    // Held by reference: the listeners must live until thread_ is joined. The store keeps to this
    // by declaring listeners_ before postgres_listener_, as members are destroyed in reverse
    // order.
    record_listeners& to_;
    std::mutex mutex_;
    std::condition_variable tried_;
    bool tried_once_ = false;
    int wake_ = -1;
    std::thread thread_;
};

// May outlive the store (a site closed after it): then there is no one left to leave.
class subscription final : public record_subscription {
public:
    subscription(std::weak_ptr<record_listeners> from, std::uint64_t id) : from_(std::move(from)), id_(id) {}
    ~subscription() override {
        // lock() keeps the listeners alive for the length of the removal, even if the store goes
        // away meanwhile. Once this returns, the listener is not called again.
        if (const auto listeners = from_.lock()) listeners->remove(id_);
    }

private:
    std::weak_ptr<record_listeners> from_;
    std::uint64_t id_;
};

// Public methods reach the database through with_connection, or through in_transaction when they
// write, and hold a pooled connection only for that call. The static helpers take the caller's
// connection instead, so that they work inside its transaction. None of the calls may be nested: a
// thread holding one connection while it waits for a second could wait forever when all eight are
// held that way.
class sql_store final : public result_store {
    // A connection of the pool for the length of `use`; a broken one is dropped, not returned.
    // When one breaks (the database restarted, say), the idle ones went with it: they are
    // dropped too, and `use` is tried once more on a fresh connection.
    template <class Use>
    auto with_connection(Use use) {
        // At most two rounds: attempt 0, and one more if its connection turned out broken.
        for (int attempt = 0;; ++attempt) {
            std::unique_ptr<sql_connection> db = take();
            try {
                // take() has already counted this connection and let go of the lock, so a slow
                // connect holds up no thread that can use another. If connecting throws, db is
                // still null and give_back frees the counted place.
                if (!db) db = connect_();
                // The result is kept in a variable while the connection goes back, so `use` must
                // return something; callers with nothing to say return 0.
                auto result = use(*db);
                give_back(std::move(db));
                return result;
            } catch (const store_error& e) {
                // Read before give_back takes db away. A connect that failed leaves db null, so it
                // doesn't count as broken and is not tried again.
                const bool broken = db && !db->usable();
                give_back(std::move(db));
                // All three must hold. An error on a connection that still works, such as a failed
                // statement, would only come again, so it goes straight to the caller.
                if (broken && attempt == 0 && e.kind() == store_failure::unavailable) continue;
                throw;
            } catch (...) {
                give_back(std::move(db));
                throw;
            }
        }
    }

    // An idle connection, or nothing when a new one may be opened (its place then kept).
    std::unique_ptr<sql_connection> take() {
        // The lock covers only the choice, not the connecting. Null is an answer here, not a
        // failure: it tells the caller to open a connection in the place just counted.
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return !idle_.empty() || open_ < most_connections; });
        if (idle_.empty()) {
            ++open_;
            return nullptr;
        }
        // The one given back last is taken first.
        auto db = std::move(idle_.back());
        idle_.pop_back();
        return db;
    }

    // Three cases: a usable connection becomes idle; null, from a connect that failed, frees its
    // place only; a broken one also takes the idle ones with it. With open_ at 5 and 3 idle, a
    // broken one leaves open_ at 4, then 1: the one still in another thread's hands.
    void give_back(std::unique_ptr<sql_connection> db) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (db && db->usable()) {
                idle_.push_back(std::move(db));
            } else {
                --open_;
                if (db) {
                    open_ -= idle_.size();
                    idle_.clear();
                }
            }
        }
        // Wakes all waiting threads, as dropping the idle connections may free several places at
        // once.
        freed_.notify_all();
    }

    // Runs `change` between begin_write and commit. A normal return commits, also one that reports
    // a conflict or an unknown lesson, so such returns must come before the first write. An
    // exception rolls back. As with_connection may run it a second time, `change` must build its
    // results afresh and touch nothing outside the database that a repeat would spoil.
    template <class Change>
    auto in_transaction(Change change) {
        return with_connection([&](sql_connection& db) {
            db.begin_write();
            try {
                auto result = change(db);
                db.commit();
                return result;
            } catch (...) {
                db.rollback();
                throw;
            }
        });
    }

public:
    // `listen_url`: PostgreSQL's, whose NOTIFY tells of records; empty: this process's own only.
    sql_store(std::function<std::unique_ptr<sql_connection>()> connect, std::string where, std::string listen_url = "")
        : connect_(std::move(connect)), where_(std::move(where)), listen_url_(std::move(listen_url)) {
        // Migrates before the store can be used: a database that can't be reached, or whose schema
        // is newer than the program's, makes the constructor throw.
        with_connection([this](sql_connection& db) {
            version_ = migrate(db);
            return 0;
        });
    }

    int schema_version() override { return version_; }
    // Throws when the database doesn't answer, after the one new try that with_connection makes
    // for a broken connection.
    void ping() override {
        with_connection([](sql_connection& db) { return db.query("SELECT 1").size(); });
    }
    std::string where() const override { return where_; }

    void publish_lesson(const lesson_info& lesson, const std::vector<lesson_file>& files) override {
        // The version is raised after write_lesson, since a lesson published for the first time
        // has no row before it. Its row begins at the column's default 0 and so leaves here at 1.
        in_transaction([&](sql_connection& db) {
            write_lesson(db, lesson, files);
            // A page editing the version before is told so at its next save.
            db.execute("UPDATE lessons SET edit_version = edit_version + 1 WHERE name = $1", {lesson.name});
            return 0;
        });
    }

    std::optional<lesson_info> find_lesson(const std::string& name) override {
        auto found = lesson_rows("WHERE l.name = $1", {name});
        if (found.empty()) return std::nullopt;
        return std::move(found.front());
    }

    std::optional<lesson_info> find_lesson_by_identity(const std::string& identity) override {
        // Several lessons may have had the same identity. One that has it now comes first, then
        // the one published with it most recently, then the first by name, so the answer doesn't
        // depend on the order of the rows.
        const auto name = with_connection([&](sql_connection& db) -> std::optional<std::string> {
            const auto rows = db.query(
                "SELECT l.name FROM lesson_identities i JOIN lessons l ON l.name = i.lesson WHERE i.identity = $1 "
                "ORDER BY CASE WHEN l.identity = $1 THEN 0 ELSE 1 END, i.published_at DESC, l.name LIMIT 1",
                {identity});
            if (rows.empty()) return std::nullopt;
            return rows[0][0];
        });
        if (!name) return std::nullopt;
        // Looked up only after the first connection has gone back to the pool. If the lesson is
        // gone by then, the result is simply empty.
        return find_lesson(*name);
    }

    std::vector<lesson_info> lessons() override { return lesson_rows("", {}); }

    std::optional<lesson_file> find_lesson_file(const std::string& lesson, const std::string& path) override {
        return with_connection([&](sql_connection& db) -> std::optional<lesson_file> {
            const auto rows =
                db.query("SELECT content_type, bytes FROM lesson_files WHERE lesson = $1 AND path = $2", {lesson, path});
            if (rows.empty()) return std::nullopt;
            return lesson_file{path, as_text(rows[0][0]), as_text(rows[0][1])};
        });
    }

    std::optional<lesson_edits> find_lesson_edits(const std::string& lesson) override {
        return with_connection([&](sql_connection& db) -> std::optional<lesson_edits> {
            // A lesson without a draft still gives a row, with NULLs from the left join. saved_by
            // is NOT NULL in drafts, so a NULL there can only mean that there is no draft.
            const auto rows = db.query(
                "SELECT l.edit_version, d.saved_by, d.saved_at FROM lessons l LEFT JOIN drafts d ON d.lesson = l.name "
                "WHERE l.name = $1",
                {lesson});
            if (rows.empty()) return std::nullopt;
            return lesson_edits{as_int(rows[0][0]), rows[0][1].has_value(), as_text(rows[0][1]), as_text(rows[0][2])};
        });
    }

    // The files an editor of the lesson starts from, each as its name and `column` (a fixed
    // expression over `bytes`): the draft's when there is one, else the published lesson's own.
    static std::vector<sql_row> edited_rows(sql_connection& db, const std::string& lesson, const char* column) {
        const std::string what = std::string(column) + " FROM ";
        // Asked each time, since a draft's files are a full copy made by its first save: a file
        // missing from the draft was removed in it and must not be filled in from the published
        // lesson. substr counts from 1 and "lesson/" is 7 characters, so from 8 on "lesson/a.png"
        // gives "a.png".
        return has_draft(db, lesson)
                   ? db.query("SELECT name, " + what + "draft_files WHERE lesson = $1", {lesson})
                   : db.query("SELECT substr(path, 8), " + what + "lesson_files " + published_own_files, {lesson});
    }

    std::vector<folder_entry> edited_files(const std::string& lesson) override {
        return with_connection([&](sql_connection& db) {
            std::vector<folder_entry> out;
            // Asks the database for each file's length only, so listing a lesson doesn't load its
            // files.
            for (const sql_row& row : edited_rows(db, lesson, "length(bytes)")) out.push_back({as_text(row[0]), as_int(row[1])});
            // In byte order, whatever collation the database sorts text by.
            std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
            return out;
        });
    }

    std::optional<std::string> edited_file(const std::string& lesson, const std::string& name) override {
        return with_connection([&](sql_connection& db) { return edited_bytes(db, lesson, has_draft(db, lesson), name); });
    }

    std::vector<folder_file> draft_files(const std::string& lesson) override {
        return with_connection([&](sql_connection& db) {
            std::vector<folder_file> out;
            for (const sql_row& row : edited_rows(db, lesson, "bytes")) out.push_back({as_text(row[0]), as_text(row[1])});
            std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
            return out;
        });
    }

    // Saves on top of edit version `base` and answers with the new version and the names that
    // changed. With the lesson at 4, a save based on 4 leaves it at 5; a second page still based
    // on 4 then gets a conflict with version 5 and changes nothing.
    draft_save save_draft(const std::string& lesson, std::int64_t base, const std::string& teacher,
                          const std::vector<folder_file>& written, const std::vector<std::string>& removed) override {
        return in_transaction([&](sql_connection& db) {
            const auto version = edit_version(db, lesson);
            if (!version) return draft_save{draft_outcome::unknown_lesson, 0, {}};
            if (*version != base) return draft_save{draft_outcome::conflict, *version, {}};
            const bool drafted = has_draft(db, lesson);
            // Only what differs from the draft (or, before one, from the published lesson).
            std::map<std::string, const std::string*> writes;
            std::vector<std::string> removes;
            // `writes` points into `written`, which outlives the transaction, so the bytes are not
            // copied. A file sent with the bytes it already has is left out.
            for (const folder_file& f : written) {
                const auto now = edited_bytes(db, lesson, drafted, f.name);
                if (!now || *now != f.bytes) writes[f.name] = &f.bytes;
            }
            // A name that has new bytes in `writes` stays, and one that isn't there needs no
            // delete, so neither is counted as removed.
            for (const std::string& name : removed)
                if (!writes.count(name) && edited_bytes(db, lesson, drafted, name)) removes.push_back(name);
            draft_save out{draft_outcome::done, base, {}};
            // Nothing to change: the version stays, so other pages keep a valid base, and no draft
            // is begun.
            if (writes.empty() && removes.empty()) return out;
            // Comes before any write, so that the conflict return below commits an unchanged
            // database.
            const auto raised = raise_version(db, lesson, base);
            if (!raised) return draft_save{draft_outcome::conflict, base, {}};
            out.version = *raised;
            if (drafted) {
                db.execute("UPDATE drafts SET saved_by = $2, saved_at = $3 WHERE lesson = $1", {lesson, teacher, utc_now()});
            } else {
                // The first save begins the draft with all of the published lesson's own files,
                // and the changes are laid over them below. The drafts row must come first, as
                // draft_files refers to it.
                db.execute("INSERT INTO drafts (lesson, saved_by, saved_at) VALUES ($1, $2, $3)",
                           {lesson, teacher, utc_now()});
                db.execute(std::string("INSERT INTO draft_files (lesson, name, bytes) SELECT lesson, substr(path, 8), "
                                       "bytes FROM lesson_files ") +
                               published_own_files,
                           {lesson});
            }
            for (const auto& [name, bytes] : writes) {
                db.execute(
                    "INSERT INTO draft_files (lesson, name, bytes) VALUES ($1, $2, $3) "
                    "ON CONFLICT (lesson, name) DO UPDATE SET bytes = excluded.bytes",
                    {lesson, name, sql_blob{*bytes}});
                out.written.push_back(name);
            }
            for (const std::string& name : removes) {
                db.execute("DELETE FROM draft_files WHERE lesson = $1 AND name = $2", {lesson, name});
                out.written.push_back(name);
            }
            // The order of a set, whatever order the names were sent in; a name given twice in
            // `removed` is reported once.
            std::sort(out.written.begin(), out.written.end());
            out.written.erase(std::unique(out.written.begin(), out.written.end()), out.written.end());
            return out;
        });
    }

    // `version` is set as soon as the lesson is found, so a caller told of a conflict learns the
    // current number; for an unknown lesson it is left as it was. On success it is the raised one.
    draft_outcome publish_draft(const lesson_info& lesson, const std::vector<lesson_file>& files, std::int64_t base,
                                std::int64_t& version) override {
        return in_transaction([&](sql_connection& db) {
            const auto now = edit_version(db, lesson.name);
            if (!now) return draft_outcome::unknown_lesson;
            version = *now;
            if (*now != base) return draft_outcome::conflict;
            if (!has_draft(db, lesson.name)) return draft_outcome::no_draft;
            // Raised before the lesson is written: if another change came first, the return leaves
            // the published files and the draft as they were.
            const auto raised = raise_version(db, lesson.name, base);
            if (!raised) return draft_outcome::conflict;
            write_lesson(db, lesson, files);
            // Names only the draft's own row; its files go through the ON DELETE CASCADE of
            // draft_files.
            db.execute("DELETE FROM drafts WHERE lesson = $1", {lesson.name});
            version = *raised;
            return draft_outcome::done;
        });
    }

    draft_outcome discard_draft(const std::string& lesson, std::int64_t base) override {
        return in_transaction([&](sql_connection& db) {
            const auto now = edit_version(db, lesson);
            if (!now) return draft_outcome::unknown_lesson;
            if (*now != base) return draft_outcome::conflict;
            if (!has_draft(db, lesson)) return draft_outcome::no_draft;
            // Discarding raises the version too, so that a page still showing the discarded draft
            // can't save on top of what is now the published lesson.
            if (!raise_version(db, lesson, base)) return draft_outcome::conflict;
            db.execute("DELETE FROM drafts WHERE lesson = $1", {lesson});
            return draft_outcome::done;
        });
    }

    std::vector<std::string> lessons_with_drafts() override {
        return with_connection([](sql_connection& db) {
            std::vector<std::string> out;
            for (const sql_row& row : db.query("SELECT lesson FROM drafts")) out.push_back(as_text(row[0]));
            std::sort(out.begin(), out.end());
            return out;
        });
    }

    add_outcome add_record(const record_row& r) override {
        const add_outcome outcome = insert_record(r);
        // Told only after insert_record has returned, so the record is committed and a listener
        // that looks for it finds it. With a listen_url_ the notification comes back through
        // postgres_listener; telling here as well would tell twice.
        if (outcome == add_outcome::stored && listen_url_.empty()) listeners_->tell(r.lesson);
        return outcome;
    }

    add_outcome insert_record(const record_row& r) {
        return in_transaction([&](sql_connection& db) {
            // records.lesson has no foreign key to lessons, so this query is what turns away a
            // record of an unknown lesson.
            if (db.query("SELECT 1 FROM lessons WHERE name = $1", {r.lesson}).empty()) return add_outcome::unknown_lesson;
            std::vector<sql_value> row{r.id, r.lesson, r.lesson_title, r.lesson_identity, r.first_name, r.last_name,
                                       r.started, nullptr, r.end, nullptr, std::int64_t{r.has_summary}, r.answered,
                                       r.correct, r.percent, r.line, std::int64_t{r.class_list_written}, utc_now(),
                                       r.json};
            // Fills the places held by nullptr above: row[7] is $8, `ended`, and row[9] is $10,
            // `status`. An entry added before them in the list would shift both.
            if (r.ended) row[7] = *r.ended;
            if (r.status) row[9] = *r.status;
            const auto inserted = db.query(
                "INSERT INTO records (id, lesson, lesson_title, lesson_identity, first_name, last_name, started, "
                "ended, end_state, status, has_summary, answered, correct, percent, line, class_list_written, "
                "received_at, record_json) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
                "$16, $17, $18) ON CONFLICT (id) DO NOTHING RETURNING sequence",
                row);
            // ON CONFLICT DO NOTHING returns no row for an id that is already stored. A record
            // sent twice is thus reported as a duplicate, its answers are not added again and no
            // one is notified.
            if (inserted.empty()) return add_outcome::duplicate;
            // Answers are numbered from 1 in the order they came; answers() sorts by this number
            // to give that order back.
            std::int64_t number = 0;
            for (const answer_row& a : r.answers)
                db.execute(
                    "INSERT INTO answers (record_id, answer_number, image_set, question_file, question, chosen, "
                    "right_answer, correct, answered_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                    {r.id, ++number, a.image_set, a.question_file, a.question, a.chosen, a.right,
                     std::int64_t{a.correct}, a.at});
            // Sent at the commit, to every server listening, this one too.
            if (db.dialect() == sql_dialect::postgres)
                db.execute("SELECT pg_notify($1, $2)", {std::string(records_channel), r.lesson});
            return add_outcome::stored;
        });
    }

    std::vector<stored_result> results(const std::string& lesson) override {
        return with_connection([&](sql_connection& db) {
            const std::string columns = result_columns;
            const auto rows = lesson.empty() ? db.query(columns + "ORDER BY sequence")
                                             : db.query(columns + "WHERE lesson = $1 ORDER BY sequence", {lesson});
            return results_of(rows);
        });
    }

    // A caller passes the largest sequence it has: with 12 it gets the records from 13 on. Gaps
    // are normal and don't mean a lost record: on PostgreSQL an insert turned away as a duplicate
    // has already used up a number.
    std::vector<stored_result> results_after(const std::string& lesson, std::int64_t after_sequence) override {
        return with_connection([&](sql_connection& db) {
            const auto rows = db.query(std::string(result_columns) + "WHERE lesson = $1 AND sequence > $2 ORDER BY sequence",
                                       {lesson, after_sequence});
            return results_of(rows);
        });
    }

    std::vector<answer_row> answers(const std::string& record_id) override {
        return with_connection([&](sql_connection& db) {
            const auto rows = db.query(
                "SELECT image_set, question_file, question, chosen, right_answer, correct, answered_at FROM answers "
                "WHERE record_id = $1 ORDER BY answer_number",
                {record_id});
            std::vector<answer_row> out;
            for (const sql_row& row : rows)
                out.push_back({as_text(row[0]), as_text(row[1]), as_int(row[2]), as_int(row[3]), as_int(row[4]),
                               as_int(row[5]) != 0, as_text(row[6])});
            return out;
        });
    }

    // True when the teacher is new, false when a password was changed. The change and the end of
    // the sessions share a transaction, so the new password is never in force beside sessions of
    // the old one.
    bool set_teacher(const std::string& name, const std::string& password_hash) override {
        return in_transaction([&](sql_connection& db) {
            const bool known = !db.query("SELECT 1 FROM teachers WHERE name = $1", {name}).empty();
            if (known) {
                db.execute("UPDATE teachers SET password_hash = $2 WHERE name = $1", {name, password_hash});
                // A new password ends the sessions the old one opened.
                db.execute("DELETE FROM sessions WHERE teacher = $1", {name});
            } else {
                db.execute("INSERT INTO teachers (name, password_hash, created_at) VALUES ($1, $2, $3)",
                           {name, password_hash, utc_now()});
            }
            return !known;
        });
    }

    std::optional<std::string> teacher_hash(const std::string& name) override {
        return with_connection([&](sql_connection& db) -> std::optional<std::string> {
            const auto rows = db.query("SELECT password_hash FROM teachers WHERE name = $1", {name});
            if (rows.empty()) return std::nullopt;
            return rows[0][0];
        });
    }

    void add_session(const std::string& token_hash, const std::string& teacher, std::int64_t expires_unix) override {
        in_transaction([&](sql_connection& db) {
            db.execute("INSERT INTO sessions (token_hash, teacher, expires_at) VALUES ($1, $2, $3)",
                       {token_hash, teacher, expires_unix});
            return 0;
        });
    }

    // The end is exclusive: a session with expires_at 1000 counts at 999 and no longer at 1000.
    // end_expired_sessions deletes with <=, the exact opposite, so it never removes one that this
    // would still accept.
    std::optional<std::string> session_teacher(const std::string& token_hash, std::int64_t now_unix) override {
        return with_connection([&](sql_connection& db) -> std::optional<std::string> {
            const auto rows =
                db.query("SELECT teacher FROM sessions WHERE token_hash = $1 AND expires_at > $2", {token_hash, now_unix});
            if (rows.empty()) return std::nullopt;
            return rows[0][0];
        });
    }

    // A lesson without records is missing from the map rather than there with 0.
    std::map<std::string, std::int64_t> record_counts() override {
        return with_connection([](sql_connection& db) {
            std::map<std::string, std::int64_t> out;
            for (const sql_row& row : db.query("SELECT lesson, COUNT(*) FROM records GROUP BY lesson"))
                out.emplace(as_text(row[0]), as_int(row[1]));
            return out;
        });
    }

    std::vector<question_stats> question_statistics(const std::string& lesson) override {
        return with_connection([&](sql_connection& db) {
            // One pass over the answers: each question's answers by the one chosen, counted.
            const auto rows = db.query(
                "SELECT a.question_file, a.question, a.chosen, a.correct, COUNT(*) FROM answers a "
                "JOIN records r ON r.id = a.record_id WHERE r.lesson = $1 "
                "GROUP BY a.question_file, a.question, a.chosen, a.correct "
                "ORDER BY a.question_file, a.question, a.chosen",
                {lesson});
            std::vector<question_stats> out;
            // Relies on the query's order: a question's rows stand together, so a new entry starts
            // whenever the file or the question changes. If choice 1 is wrong with 4 answers,
            // choice 2 right with 10 and choice 3 wrong with 4, the entry ends with 18 answered,
            // 10 right and top_wrong 1 with a count of 4.
            for (const sql_row& row : rows) {
                const std::string file = as_text(row[0]);
                const std::int64_t question = as_int(row[1]), chosen = as_int(row[2]), count = as_int(row[4]);
                if (out.empty() || out.back().question_file != file || out.back().question != question)
                    out.push_back({file, question, 0, 0, std::nullopt, 0});
                question_stats& q = out.back();
                q.answered += count;
                if (as_int(row[3]) != 0) {
                    q.right += count;
                } else if (count > q.top_wrong_count) {
                    // In the order chosen: a tie keeps the lower.
                    q.top_wrong = chosen;
                    q.top_wrong_count = count;
                }
            }
            return out;
        });
    }

    std::int64_t delete_results(const std::string& lesson) override {
        return in_transaction([&](sql_connection& db) {
            // Answers go first: they are found through their records, and they refer to them. The
            // count returned is of records, not of answers.
            db.execute("DELETE FROM answers WHERE record_id IN (SELECT id FROM records WHERE lesson = $1)", {lesson});
            return static_cast<std::int64_t>(db.query("DELETE FROM records WHERE lesson = $1 RETURNING id", {lesson}).size());
        });
    }

    std::unique_ptr<record_subscription> subscribe_records(record_listener listener) override {
        // Added before the listening thread starts, so nothing that thread hears can miss this
        // listener. The handle is made before it too: if starting it throws, the handle's
        // destructor takes the listener out again.
        const std::uint64_t id = listeners_->add(std::move(listener));
        auto handle = std::make_unique<subscription>(listeners_, id);
        if (!listen_url_.empty()) {
            // The lock keeps two first subscribers from starting two listening threads. Later ones
            // find the listener made and share it.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!postgres_listener_) postgres_listener_ = std::make_unique<postgres_listener>(listen_url_, *listeners_);
        }
        return handle;
    }

    void end_expired_sessions(std::int64_t now_unix) override {
        in_transaction([&](sql_connection& db) {
            db.execute("DELETE FROM sessions WHERE expires_at <= $1", {now_unix});
            return 0;
        });
    }

    void end_session(const std::string& token_hash) override {
        in_transaction([&](sql_connection& db) {
            db.execute("DELETE FROM sessions WHERE token_hash = $1", {token_hash});
            return 0;
        });
    }

private:
    // The lesson and its identity, files.json and files.js as publishing made them, in place of
    // what it had; within the caller's transaction.
    static void write_lesson(sql_connection& db, const lesson_info& lesson, const std::vector<lesson_file>& files) {
        // An update in place, not a delete and a new row: deleting the row would take the lesson's
        // identities and draft with it by ON DELETE CASCADE, and start edit_version again from 0.
        db.execute(
            "INSERT INTO lessons (name, title, identity, published_at) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (name) DO UPDATE SET title = excluded.title, identity = excluded.identity, "
            "published_at = excluded.published_at",
            {lesson.name, lesson.title, lesson.identity, lesson.published_at});
        // Earlier identities are kept. Publishing again with one the lesson has already had only
        // moves its date, which find_lesson_by_identity sorts by.
        db.execute(
            "INSERT INTO lesson_identities (identity, lesson, published_at) VALUES ($1, $2, $3) "
            "ON CONFLICT (identity, lesson) DO UPDATE SET published_at = excluded.published_at",
            {lesson.identity, lesson.name, lesson.published_at});
        // The whole set is replaced, so that a file the new version no longer has doesn't remain.
        db.execute("DELETE FROM lesson_files WHERE lesson = $1", {lesson.name});
        for (const lesson_file& f : files)
            db.execute("INSERT INTO lesson_files (lesson, path, content_type, bytes) VALUES ($1, $2, $3, $4)",
                       {lesson.name, f.path, f.content_type, sql_blob{f.bytes}});
    }

    // The published lesson's own files among its site's: lesson/NAME, less what publishing
    // writes of its own. $1 is the lesson.
    static constexpr const char* published_own_files =
        "WHERE lesson = $1 AND path LIKE 'lesson/%' AND path NOT LIKE 'lesson/%/%' "
        "AND path NOT IN ('lesson/files.json', 'lesson/files.js')";

    static bool has_draft(sql_connection& db, const std::string& lesson) {
        return !db.query("SELECT 1 FROM drafts WHERE lesson = $1", {lesson}).empty();
    }

    static std::optional<std::int64_t> edit_version(sql_connection& db, const std::string& lesson) {
        const auto rows = db.query("SELECT edit_version FROM lessons WHERE name = $1", {lesson});
        if (rows.empty()) return std::nullopt;
        return as_int(rows[0][0]);
    }

    // The edit version raised from `base`, or nothing when another change came first: the
    // row's own compare, so that two servers saving at once cannot both win.
    static std::optional<std::int64_t> raise_version(sql_connection& db, const std::string& lesson, std::int64_t base) {
        // If two saves both read version 4, the first makes it 5; the second's WHERE then matches
        // no row, and it gets nothing back instead of overwriting the first.
        const auto rows = db.query(
            "UPDATE lessons SET edit_version = edit_version + 1 WHERE name = $1 AND edit_version = $2 "
            "RETURNING edit_version",
            {lesson, base});
        if (rows.empty()) return std::nullopt;
        return as_int(rows[0][0]);
    }

    static std::optional<std::string> edited_bytes(sql_connection& db, const std::string& lesson, bool drafted,
                                                   const std::string& name) {
        // Keeps single lookups in step with published_own_files: without a draft, the two files
        // that publishing makes don't count as the lesson's own, though they lie in the same
        // folder.
        if (!drafted && (name == "files.json" || name == "files.js")) return std::nullopt;
        const auto rows = drafted ? db.query("SELECT bytes FROM draft_files WHERE lesson = $1 AND name = $2", {lesson, name})
                                  : db.query("SELECT bytes FROM lesson_files WHERE lesson = $1 AND path = $2",
                                             {lesson, "lesson/" + name});
        if (rows.empty()) return std::nullopt;
        return as_text(rows[0][0]);
    }

    // `where` is joined into the statement, so it must be fixed text with its values in `params`.
    // The file count includes all of the lesson's site, not just its own files.
    std::vector<lesson_info> lesson_rows(const std::string& where, const std::vector<sql_value>& params) {
        return with_connection([&](sql_connection& db) {
            const auto rows = db.query(
                "SELECT l.name, l.title, l.identity, l.published_at, "
                "(SELECT COUNT(*) FROM lesson_files f WHERE f.lesson = l.name) FROM lessons l " +
                    where + " ORDER BY l.name",
                params);
            std::vector<lesson_info> out;
            for (const sql_row& row : rows)
                out.push_back({as_text(row[0]), as_text(row[1]), as_text(row[2]), as_text(row[3]), as_int(row[4])});
            return out;
        });
    }

    std::function<std::unique_ptr<sql_connection>()> connect_;
    std::string where_;
    std::string listen_url_;
    // Shared so that a subscription can hold it weakly and notice that the store is gone. It must
    // stay declared before postgres_listener_, whose thread uses it until joined.
    std::shared_ptr<record_listeners> listeners_ = std::make_shared<record_listeners>();
    // Made at the first subscription, so that a command that never listens opens no connection for it.
    std::unique_ptr<postgres_listener> postgres_listener_;
    // Written only in the constructor, so it is read without the lock.
    int version_ = 0;
    // Guards idle_ and open_, and the making of postgres_listener_.
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<sql_connection>> idle_;
    // Counts idle connections, those in use and those being opened, so it is never less than
    // idle_.size() while the lock is free.
    std::size_t open_ = 0;
};

// The database a URL names, for messages: never its password.
std::string described(const std::string& url) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        // Copied before the next line frees libpq's own text.
        const std::string why = error ? error : "not a connection string";
        PQfreemem(error);
        throw store_error(store_failure::other, "--database: " + why);
    }
    std::string database, host, port;
    // The array lists every setting libpq knows and ends at a null keyword; those the URL doesn't
    // give have a null value.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val) continue;
        const std::string key = o->keyword;
        if (key == "dbname") database = o->val;
        // `host` wins over `hostaddr` in either order: it overwrites an address found earlier, and
        // an address found later is not taken.
        if (key == "host" || (key == "hostaddr" && host.empty())) host = o->val;
        if (key == "port") port = o->val;
    }
    PQconninfoFree(options);
    std::string text = "the PostgreSQL database";
    if (!database.empty()) text += " " + database;
    if (!host.empty()) text += " on " + host + (port.empty() ? "" : ":" + port);
    return text;
}

}  // namespace

std::string utc_now() { return host::utc_timestamp(std::chrono::system_clock::now()); }

std::unique_ptr<result_store> open_sqlite_store(const fs::path& data_dir, std::int64_t max_pages) {
    std::error_code ec;
    // True only when the folder was made by this call; a folder that was already there keeps the
    // permissions its owner gave it.
    const bool made = fs::create_directories(data_dir, ec);
    if (ec || !fs::is_directory(data_dir, ec))
        throw store_error(store_failure::unavailable, data_dir.string() + ": cannot make the data folder (" +
                                                          (ec ? ec.message() : "not a folder") + ")");
    // The students' names and results: a folder made here is for the server's own user only.
    if (made) fs::permissions(data_dir, fs::perms::owner_all, ec);
    const std::string file = (data_dir / "pictutor.sqlite3").string();
    // The lambda keeps its own copies, as the store calls it again whenever the pool needs another
    // connection.
    return std::make_unique<sql_store>([file, max_pages] { return connect_sqlite(file, max_pages); }, file);
}

std::unique_ptr<result_store> open_postgres_store(const std::string& url) {
    // Comes first, so that a URL libpq can't parse is refused with a clear message before any
    // connection is tried.
    const std::string where = described(url);
    // The URL is passed twice: for the pool's connections, and as listen_url, which makes records
    // be told through PostgreSQL's notifications.
    return std::make_unique<sql_store>([url] { return connect_postgres(url); }, where, url);
}

std::unique_ptr<result_store> open_store(const fs::path& data_dir, const std::string& database_url) {
    // A database URL decides alone: data_dir is then not used and no folder is made.
    if (!database_url.empty()) return open_postgres_store(database_url);
    return open_sqlite_store(data_dir);
}

}  // namespace server
