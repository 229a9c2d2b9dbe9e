// SQLite: one file, written ahead (WAL) so that readers never wait for the writer, each commit on
// the disk before it returns (synchronous=FULL), and a bounded wait for another writer.
#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/store/sql_connection.h"

namespace server {

namespace {

constexpr int busy_wait_ms = 10000;

store_failure failure_of(int code) {
    // Extended codes keep the plain code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF is 5, which is SQLITE_BUSY.
    switch (code & 0xFF) {
        case SQLITE_FULL: return store_failure::full;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_PERM: return store_failure::unavailable;
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG: return store_failure::refused;
        default: return store_failure::other;
    }
}

// This process's writers to a file queue here, not in SQLite's busy wait: that sleeps up to
// 100 ms at a time, so a record waited long after the lock was free.
std::mutex& writers_of(const std::string& file) {
    static std::mutex guard;
    static std::map<std::string, std::mutex> writers;
    std::lock_guard<std::mutex> lock(guard);
    // A map never moves its nodes, so the reference stays good after guard is released and while
    // other files are added. The key is the path as spelt: connections share a mutex only when
    // they pass the same string.
    return writers[file];
}

// Parameters are written $1, $2, ... for both databases; SQLite numbers them ?1, ?2, ...
std::string numbered(const std::string& sql) {
    std::string out = sql;
    // Only the sign changes, so $12 becomes ?12. Quotes are not parsed: a $ before a digit changes
    // inside a literal too, so such text belongs in params.
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
    return out;
}

class sqlite_connection final : public sql_connection {
public:
    sqlite_connection(const std::string& file, std::int64_t max_pages) : file_(file), writers_(writers_of(file)) {
        const int rc = sqlite3_open_v2(file.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open usually still leaves a handle, which holds the message and has to be
            // closed; the message is copied before the close frees it.
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw store_error(store_failure::unavailable, file + ": cannot open the database (" + why + ")");
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, busy_wait_ms);
        // A new file turned to WAL by several connections at once can answer "locked" without a
        // busy wait: this process's connections make the change one at a time.
        const std::lock_guard<std::mutex> setting_up(writers_);
        const auto mode = query("PRAGMA journal_mode=WAL", {});
        // SQLite answers with the mode now in force, and keeping the old one is not an error to
        // it, so the answer itself is compared.
        if (mode.empty() || !mode[0][0] || *mode[0][0] != "wal")
            throw store_error(store_failure::unavailable, file + ": the database cannot be written ahead (WAL)");
        // The file remembers WAL, but these settings last only as long as the connection, so each
        // new one makes them again.
        execute("PRAGMA synchronous=FULL", {});
        execute("PRAGMA foreign_keys=ON", {});
        // Zero or less leaves SQLite's own limit. A write that needs more pages fails with
        // SQLITE_FULL, which callers get as store_failure::full.
        if (max_pages > 0) execute("PRAGMA max_page_count=" + std::to_string(max_pages), {});
    }
    // writing_ is destroyed after this body, so a mutex still held is released only once the close
    // has rolled back an open transaction.
    ~sqlite_connection() override { sqlite3_close_v2(db_); }

    sql_dialect dialect() const override { return sql_dialect::sqlite; }

    std::vector<sql_row> query(const std::string& sql, const std::vector<sql_value>& params) override {
        sqlite3_stmt* raw = nullptr;
        const std::string text = numbered(sql);
        int rc = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &raw, nullptr);
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
        if (rc != SQLITE_OK) fail(rc);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            const sql_value& v = params[i];
            if (std::holds_alternative<std::nullptr_t>(v))
                rc = sqlite3_bind_null(raw, at);
            else if (const auto* n = std::get_if<std::int64_t>(&v))
                rc = sqlite3_bind_int64(raw, at, *n);
            else if (const auto* d = std::get_if<double>(&v))
                rc = sqlite3_bind_double(raw, at, *d);
            else if (const auto* s = std::get_if<std::string>(&v))
                rc = sqlite3_bind_text64(raw, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else {
                const std::string& b = std::get<sql_blob>(v).bytes;
                rc = sqlite3_bind_blob64(raw, at, b.data(), b.size(), SQLITE_TRANSIENT);
            }
            // More params than the statement has numbers fails here with SQLITE_RANGE; a number
            // left without a param stays NULL.
            if (rc != SQLITE_OK) fail(rc);
        }
        std::vector<sql_row> rows;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(raw);
            sql_row row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
                    row.emplace_back();
                    continue;
                }
                // Asked for before the size, since this call may convert the value: the integer 42
                // comes back as the two characters "42". A blob of no length gives a null pointer,
                // and becomes an empty string rather than the empty element that stands for NULL.
                const void* bytes = sqlite3_column_blob(raw, c);
                const int size = sqlite3_column_bytes(raw, c);
                row.emplace_back(bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
                                       : std::string());
            }
            rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) fail(rc);
        return rows;
    }

    void begin_write() override {
        // Taken before SQLite's lock and held until commit or rollback. The mutex is not recursive
        // and the constructor locks it too, so a thread that is writing must neither begin again
        // nor open another connection to the same file.
        writing_ = std::unique_lock<std::mutex>(writers_);
        try {
            // IMMEDIATE takes the write lock now, so a wait for another process happens here and
            // not at the first write after some reads.
            execute("BEGIN IMMEDIATE", {});
        } catch (...) {
            writing_ = {};
            throw;
        }
    }
    void commit() override {
        execute("COMMIT", {});
        // Reached only when COMMIT succeeded; after a throw the mutex stays held until rollback
        // releases it.
        writing_ = {};
    }
    void rollback() noexcept override {
        // SQLite ends the transaction itself on some errors, such as a full disk; autocommit is
        // then on again and a ROLLBACK would only fail.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        writing_ = {};
    }
    // BEGIN IMMEDIATE already lets one migrating start at a time.
    void lock_migrations() override {}
    void unlock_migrations() noexcept override {}
    bool usable() const override { return true; }

private:
    [[noreturn]] void fail(int rc) const {
        // The message is that of the connection's latest call, so no other call on db_ may come
        // between the failure and this.
        throw store_error(failure_of(rc), file_ + ": " + sqlite3_errmsg(db_));
    }

    std::string file_;
    sqlite3* db_ = nullptr;
    std::mutex& writers_;
    std::unique_lock<std::mutex> writing_;
};

}  // namespace

std::unique_ptr<sql_connection> connect_sqlite(const std::string& file, std::int64_t max_pages) {
    return std::make_unique<sqlite_connection>(file, max_pages);
}

}  // namespace server
