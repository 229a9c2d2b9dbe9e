// One connection to a database, SQLite's or PostgreSQL's, as the store uses it: statements with
// bound parameters only, numbered $1, $2, ... in both, rows of texts and bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/store/result_store.h"

namespace server {

enum class sql_dialect { sqlite, postgres };

// Bytes bound as a blob rather than as text.
struct sql_blob {
    std::string bytes;
};

using sql_value = std::variant<std::nullptr_t, std::int64_t, double, std::string, sql_blob>;
// A column's value: its text (a blob's bytes as they are), nothing for NULL.
using sql_row = std::vector<std::optional<std::string>>;

class sql_connection {
public:
    virtual ~sql_connection() = default;
    virtual sql_dialect dialect() const = 0;

    // One statement; throws store_error.
    virtual std::vector<sql_row> query(const std::string& sql, const std::vector<sql_value>& params = {}) = 0;
    void execute(const std::string& sql, const std::vector<sql_value>& params = {}) { query(sql, params); }

    // A transaction that will write: SQLite takes the write lock at once, so that two writers
    // never deadlock upgrading.
    virtual void begin_write() = 0;
    virtual void commit() { execute("COMMIT"); }
    virtual void rollback() noexcept = 0;

    // Held by the one connection migrating, across every server starting on the database.
    virtual void lock_migrations() = 0;
    virtual void unlock_migrations() noexcept = 0;

    // False once the connection is broken: it is then dropped, not reused.
    virtual bool usable() const = 0;
};

std::unique_ptr<sql_connection> connect_sqlite(const std::string& file, std::int64_t max_pages = 0);
std::unique_ptr<sql_connection> connect_postgres(const std::string& url);

// The migrations, applied in order each in a transaction of its own; the schema's version.
int migrate(sql_connection& db);
// The version this program's migrations reach.
int latest_schema_version();

}  // namespace server
