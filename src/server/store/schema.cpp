// The one schema, for SQLite and PostgreSQL alike, as numbered migrations. A migration is never
// changed once released: a change to the schema is a new one at the end.
#include <string>
#include <vector>

#include "server/store/sql_connection.h"

namespace server {

namespace {

// Written once for both databases; {blob} and {sequence} are the two types they spell apart.
const std::vector<std::vector<std::string>> migrations = {
    // 1: lessons and their files, records and their answers, teachers and their sessions.
    {
        R"(CREATE TABLE lessons (
             name TEXT PRIMARY KEY,
             title TEXT NOT NULL,
             identity TEXT NOT NULL,
             published_at TEXT NOT NULL))",
        R"(CREATE TABLE lesson_files (
             lesson TEXT NOT NULL REFERENCES lessons (name) ON DELETE CASCADE,
             path TEXT NOT NULL,
             content_type TEXT NOT NULL,
             bytes {blob} NOT NULL,
             PRIMARY KEY (lesson, path)))",
        R"(CREATE TABLE records (
             sequence {sequence},
             id TEXT NOT NULL UNIQUE,
             lesson TEXT NOT NULL,
             lesson_title TEXT NOT NULL,
             lesson_identity TEXT NOT NULL,
             first_name TEXT NOT NULL,
             last_name TEXT NOT NULL,
             started TEXT NOT NULL,
             ended TEXT,
             end_state TEXT NOT NULL,
             status BIGINT,
             has_summary INTEGER NOT NULL,
             answered BIGINT NOT NULL,
             correct BIGINT NOT NULL,
             percent DOUBLE PRECISION NOT NULL,
             line TEXT NOT NULL,
             class_list_written INTEGER NOT NULL,
             received_at TEXT NOT NULL,
             record_json TEXT NOT NULL))",
        "CREATE INDEX records_by_lesson ON records (lesson, sequence)",
        R"(CREATE TABLE answers (
             record_id TEXT NOT NULL REFERENCES records (id) ON DELETE CASCADE,
             answer_number INTEGER NOT NULL,
             image_set TEXT NOT NULL,
             question_file TEXT NOT NULL,
             question INTEGER NOT NULL,
             chosen INTEGER NOT NULL,
             right_answer INTEGER NOT NULL,
             correct INTEGER NOT NULL,
             answered_at TEXT NOT NULL,
             PRIMARY KEY (record_id, answer_number)))",
        "CREATE INDEX answers_by_question ON answers (question_file, question)",
        R"(CREATE TABLE teachers (
             name TEXT PRIMARY KEY,
             password_hash TEXT NOT NULL,
             created_at TEXT NOT NULL))",
        R"(CREATE TABLE sessions (
             token_hash TEXT PRIMARY KEY,
             teacher TEXT NOT NULL REFERENCES teachers (name) ON DELETE CASCADE,
             expires_at BIGINT NOT NULL))",
        "CREATE INDEX sessions_by_expiry ON sessions (expires_at)",
    },
    // 2: every identity each lesson has been published with, so that a record made from an
    // earlier version still finds its lesson after the teacher republishes it.
    {
        R"(CREATE TABLE lesson_identities (
             identity TEXT NOT NULL,
             lesson TEXT NOT NULL REFERENCES lessons (name) ON DELETE CASCADE,
             published_at TEXT NOT NULL,
             PRIMARY KEY (identity, lesson)))",
        "INSERT INTO lesson_identities (identity, lesson, published_at) SELECT identity, name, published_at FROM lessons",
    },
    // 3: a lesson's draft, saved in the editor and not yet what students get, and the lesson's
    // edit version, which tells an editor page that its base was saved over or published.
    {
        "ALTER TABLE lessons ADD COLUMN edit_version BIGINT NOT NULL DEFAULT 0",
        R"(CREATE TABLE drafts (
             lesson TEXT PRIMARY KEY REFERENCES lessons (name) ON DELETE CASCADE,
             saved_by TEXT NOT NULL,
             saved_at TEXT NOT NULL))",
        R"(CREATE TABLE draft_files (
             lesson TEXT NOT NULL REFERENCES drafts (lesson) ON DELETE CASCADE,
             name TEXT NOT NULL,
             bytes {blob} NOT NULL,
             PRIMARY KEY (lesson, name)))",
    },
};

std::string for_dialect(std::string sql, sql_dialect dialect) {
    const auto replace = [&sql](const std::string& token, const std::string& with) {
        for (auto at = sql.find(token); at != std::string::npos; at = sql.find(token, at + with.size()))
            sql.replace(at, token.size(), with);
    };
    const bool sqlite = dialect == sql_dialect::sqlite;
    replace("{blob}", sqlite ? "BLOB" : "BYTEA");
    // SQLite's rowid: never reused while the table's largest stays, as AUTOINCREMENT would add.
    replace("{sequence}", sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    return sql;
}

int current_version(sql_connection& db) {
    const auto rows = db.query("SELECT MAX(version) FROM schema_version");
    return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

}  // namespace

int latest_schema_version() { return static_cast<int>(migrations.size()); }

int migrate(sql_connection& db) {
    db.lock_migrations();
    try {
        db.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)");
        for (std::size_t i = 0; i < migrations.size(); ++i) {
            const int version = static_cast<int>(i) + 1;
            db.begin_write();
            try {
                // Asked again inside the transaction: another server may have just applied it.
                if (current_version(db) >= version) {
                    db.rollback();
                    continue;
                }
                for (const std::string& statement : migrations[i]) db.execute(for_dialect(statement, db.dialect()));
                db.execute("INSERT INTO schema_version (version, applied_at) VALUES ($1, $2)",
                           {std::int64_t{version}, utc_now()});
                db.commit();
            } catch (...) {
                db.rollback();
                throw;
            }
        }
        const int version = current_version(db);
        if (version > latest_schema_version())
            throw store_error(store_failure::schema, "the database's schema is version " + std::to_string(version) +
                                                         ", newer than this program's (" +
                                                         std::to_string(latest_schema_version()) +
                                                         "): a newer pictutor-server made it");
        db.unlock_migrations();
        return version;
    } catch (...) {
        db.unlock_migrations();
        throw;
    }
}

}  // namespace server
