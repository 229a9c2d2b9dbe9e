// PostgreSQL through libpq: parameters sent apart from the statement, blobs as binary, and the
// database's error class telling a full disk and an unreachable server from the rest.
#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "server/store/sql_connection.h"

namespace server {

namespace {

// The type number PQftype reports for a bytea column, by which query knows which values to
// unescape.
constexpr unsigned bytea_type = 17;
// Any number of the server's own, the same in every copy of it.
constexpr const char* migration_lock = "7360514329";

// Sorts an SQLSTATE by its first two characters, its class. Null, as when the failure came from
// libpq and not the server, ends as other.
store_failure failure_of(const char* sqlstate) {
    const std::string code = sqlstate ? sqlstate : "";
    // Must come before the class test: a full disk is 53100, which class 53 below would otherwise
    // report as unavailable.
    if (code == "53100") return store_failure::full;
    const std::string group = code.substr(0, 2);
    // Connection trouble, lack of resources, operator intervention and rolled-back transactions:
    // the same request may succeed later.
    if (group == "08" || group == "53" || group == "57" || group == "40") return store_failure::unavailable;
    if (group == "22" || group == "23") return store_failure::refused;
    return store_failure::other;
}

std::string trimmed(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Owns one libpq connection from construction to destruction. Failures in query become store_error
// with a kind; rollback and unlock_migrations are noexcept and drop theirs.
class postgres_connection final : public sql_connection {
public:
    explicit postgres_connection(const std::string& url) : db_(connect(url)) {
        // libpq returns null only when out of memory; a failed connection is still an object,
        // which holds the message and has to be freed.
        if (!db_ || PQstatus(db_) != CONNECTION_OK) {
            // Copied before PQfinish, which frees the message with the connection. The destructor
            // does not run when a constructor throws, hence the PQfinish here.
            const std::string why = db_ ? trimmed(PQerrorMessage(db_)) : "out of memory";
            PQfinish(db_);
            db_ = nullptr;
            throw store_error(store_failure::unavailable, "PostgreSQL: cannot connect (" + why + ")");
        }
        // Notices (such as "already exists, skipping") are no part of the server's log.
        PQsetNoticeProcessor(db_, [](void*, const char*) {}, nullptr);
        execute("SET client_encoding = 'UTF8'", {});
        // A commit then returns only once it is on disk, whatever the database's own default;
        // add_record's promise rests on that.
        execute("SET synchronous_commit = on", {});
    }
    ~postgres_connection() override { PQfinish(db_); }

    sql_dialect dialect() const override { return sql_dialect::postgres; }

    std::vector<sql_row> query(const std::string& sql, const std::vector<sql_value>& params) override {
        // Sized once and never grown, because values keeps pointers into these strings until the
        // statement has run.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<int> lengths(params.size(), 0);
        std::vector<int> formats(params.size(), 0);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const sql_value& v = params[i];
            // The pointer stays null, which libpq sends as SQL NULL.
            if (std::holds_alternative<std::nullptr_t>(v)) continue;
            if (const auto* n = std::get_if<std::int64_t>(&v)) {
                texts[i] = std::to_string(*n);
            } else if (const auto* d = std::get_if<double>(&v)) {
                char text[40];
                // 17 significant digits bring a double back exactly when it is read again.
                std::snprintf(text, sizeof text, "%.17g", *d);
                texts[i] = text;
            } else if (const auto* s = std::get_if<std::string>(&v)) {
                texts[i] = *s;
            } else {
                // Points straight at the caller's bytes, without a copy. Format 1 marks the
                // parameter as binary, so the length counts and zero bytes are kept.
                values[i] = std::get<sql_blob>(v).bytes.data();
                lengths[i] = static_cast<int>(std::get<sql_blob>(v).bytes.size());
                formats[i] = 1;
                continue;
            }
            values[i] = texts[i].c_str();
            lengths[i] = static_cast<int>(texts[i].size());
        }
        // The holder frees the result on each way out, the throws below included. No parameter
        // types are given, so the server infers them, and the final 0 asks for every column as
        // text.
        const std::unique_ptr<PGresult, void (*)(PGresult*)> result(
            PQexecParams(db_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                         formats.data(), 0),
            PQclear);
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* sqlstate = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
            // A lost connection is tested first, since it often leaves no SQLSTATE and would
            // otherwise count as other.
            const store_failure kind = PQstatus(db_) != CONNECTION_OK ? store_failure::unavailable : failure_of(sqlstate);
            throw store_error(kind, "PostgreSQL: " + trimmed(PQerrorMessage(db_)));
        }
        std::vector<sql_row> rows;
        const int count = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r) {
            sql_row row;
            for (int c = 0; c < columns; ++c) {
                // Needed because PQgetvalue gives an empty string for NULL too.
                if (PQgetisnull(result.get(), r, c)) {
                    row.emplace_back();
                    continue;
                }
                const char* text = PQgetvalue(result.get(), r, c);
                // Every other type stays the text the server sent, numbers included: a count of 12
                // arrives as "12".
                if (PQftype(result.get(), c) != bytea_type) {
                    row.emplace_back(std::string(text, static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
                    continue;
                }
                std::size_t size = 0;
                // In text form a bytea comes escaped; this gives the raw bytes and their number in
                // memory of libpq's own, to be freed with PQfreemem.
                unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
                if (!bytes) throw store_error(store_failure::other, "PostgreSQL: out of memory reading a file");
                row.emplace_back(std::string(reinterpret_cast<const char*>(bytes), size));
                PQfreemem(bytes);
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void begin_write() override { execute("BEGIN", {}); }
    void rollback() noexcept override {
        // Outside a transaction there is nothing to undo. PQexec is called directly because query
        // throws, which a noexcept function must not let out; PQclear accepts a null result.
        if (PQtransactionStatus(db_) != PQTRANS_IDLE) PQclear(PQexec(db_, "ROLLBACK"));
    }
    // Waits until no other session holds the lock. It belongs to the session, not to a
    // transaction, so a rollback keeps it; unlocking or closing the connection frees it.
    void lock_migrations() override { execute(std::string("SELECT pg_advisory_lock(") + migration_lock + ")", {}); }
    void unlock_migrations() noexcept override {
        PQclear(PQexec(db_, (std::string("SELECT pg_advisory_unlock(") + migration_lock + ")").c_str()));
    }
    // The state libpq last saw, without asking the server: a broken connection shows only after a
    // statement has failed on it.
    bool usable() const override { return PQstatus(db_) == CONNECTION_OK; }

private:
    // A server that does not answer is given up after a while, unless the URL says how long.
    static PGconn* connect(const std::string& url) {
        // Order matters: the final 1 in the call lets dbname be a whole URL, whose settings
        // replace those listed before it. A connect_timeout in the URL therefore wins over the 10
        // seconds here.
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"10", url.c_str(), nullptr};
        return PQconnectdbParams(keywords, values, 1);
    }

    PGconn* db_;
};

}  // namespace

std::unique_ptr<sql_connection> connect_postgres(const std::string& url) {
    return std::make_unique<postgres_connection>(url);
}

}  // namespace server
