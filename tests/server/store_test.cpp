// The store, the same tests for SQLite and PostgreSQL: what a server relies on whichever keeps
// its records.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "server/store/passwords.h"
#include "server/store/sql_connection.h"
#include "server_testing.h"

namespace {

using namespace server;
using server_testing::backend;

// The fixed identity and time are the same for every lesson, so a test that tells lessons apart
// does it by name.
lesson_info lesson_named(const std::string& name, const std::string& title = "The Personal Computer") {
    return {name, title, "sha256:" + std::string(64, 'a'), "2026-12-25T09:00:00.000Z", 0};
}

// A finished run whose numbers agree with each other: two answers, one of them right, so 50
// percent, both in the columns and in the class list's line. Tests change single fields from here.
record_row record_of(const std::string& id, const std::string& lesson, const std::string& first = "Ann",
                     const std::string& last = "Lee") {
    record_row r;
    r.id = id;
    r.lesson = lesson;
    r.lesson_title = "The Personal Computer";
    r.lesson_identity = "sha256:" + std::string(64, 'a');
    r.first_name = first;
    r.last_name = last;
    r.started = "2026-12-25T09:00:00.000Z";
    r.ended = "2026-12-25T09:04:12.345Z";
    r.end = "finished";
    r.status = 0;
    r.has_summary = true;
    r.answered = 2;
    r.correct = 1;
    r.percent = 50.0;
    r.line = first + " " + last + "  2.00, 1.00, 50.00 \n";
    r.class_list_written = true;
    // The first answer chose box 2 and 2 was right; the second chose 3 where 1 was right. They
    // differ in every number but one, so columns mixed up in storing would show.
    r.answers = {{"TOP", "KEYBOARD.que", 1, 2, 2, true, "2026-12-25T09:01:02.003Z"},
                 {"TOP", "KEYBOARD.que", 2, 3, 1, false, "2026-12-25T09:01:20.500Z"}};
    r.json = "{\"id\": \"" + id + "\"}";
    return r;
}

// Pads to the 32 hexadecimal digits of a record id: 10 gives 31 zeros and an "a". The buffer of 40
// has room for them and the closing NUL.
std::string id_number(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

// Runs each test on a new, empty store of the kind given as its parameter. place_ stays while
// store_ may be reset and opened again, which is how a restart is tested.
class store_test : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        try {
            place_ = server_testing::new_store_place(GetParam());
        } catch (const std::exception& e) {
            // A fatal failure in SetUp keeps the test's body from running, so a PostgreSQL that
            // cannot start is reported as a failed test with its reason, not passed over.
            FAIL() << server_testing::backend_name(GetParam()) << " for the tests: " << e.what();
        }
        store_ = open();
    }
    std::unique_ptr<result_store> open() const { return server_testing::open_at(place_); }
    // A raw connection to the same database, for what the store itself never does.
    std::unique_ptr<sql_connection> raw() const {
        // The path must be the one the store makes for itself inside the data folder; SQLite would
        // otherwise be looking at some other database.
        return GetParam() == backend::sqlite ? connect_sqlite((place_.data->path() / "data" / "pictutor.sqlite3").string())
                                             : connect_postgres(place_.database);
    }

    server_testing::store_place place_;
    std::unique_ptr<result_store> store_;
};

TEST_P(store_test, migrates_an_empty_database_once_and_keeps_it_on_restart) {
    ASSERT_TRUE(store_);
    EXPECT_EQ(store_->schema_version(), latest_schema_version());
    store_->publish_lesson(lesson_named("pc"), {});
    ASSERT_EQ(store_->add_record(record_of(id_number(1), "pc")), add_outcome::stored);
    // The first store is closed before the second opens, so what is found afterwards comes from
    // the database and not from memory.
    store_.reset();

    const auto again = open();
    EXPECT_EQ(again->schema_version(), latest_schema_version());
    EXPECT_EQ(again->results("").size(), 1u);
    // Each migration was applied once.
    const auto versions = raw()->query("SELECT COUNT(*), MAX(version) FROM schema_version");
    // One row for each version up to the latest: a migration applied again on the second opening
    // and noted again would make the count larger.
    EXPECT_EQ(versions[0][0], std::to_string(latest_schema_version()));
}

// Several servers may be started on one new database at the same moment. All must end up with the
// latest schema, and none may fail because another one was quicker to make a table.
TEST_P(store_test, servers_starting_together_migrate_once) {
    store_.reset();
    const auto fresh = server_testing::new_store_place(GetParam());
    std::vector<std::future<int>> starts;
    // The launch policy gives each opening its own thread; without it they could run one after
    // another and never meet. fresh is captured by reference, and outlives the futures because it
    // is declared before them.
    for (int i = 0; i < 6; ++i)
        starts.push_back(std::async(std::launch::async, [&fresh] { return server_testing::open_at(fresh)->schema_version(); }));
    // get throws again what an opening threw, so a failed one fails the test.
    for (auto& s : starts) EXPECT_EQ(s.get(), latest_schema_version());
}

// Plays an older server meeting a database that a newer one has already changed: the raw
// connection notes a version one above the latest, and opening must then fail with the schema kind
// and say why.
TEST_P(store_test, refuses_a_schema_newer_than_its_own) {
    store_.reset();
    raw()->execute("INSERT INTO schema_version (version, applied_at) VALUES ($1, $2)",
                   {std::int64_t{latest_schema_version() + 1}, std::string("2030-01-01T00:00:00.000Z")});
    try {
        open();
        FAIL() << "opened a database of a newer schema";
    } catch (const store_error& e) {
        EXPECT_EQ(e.kind(), store_failure::schema);
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
}

// The id alone decides what is a duplicate. The second record differs in its name, and the first
// must stay as it was: neither overwritten nor given its two answers again.
TEST_P(store_test, stores_a_record_sent_twice_once) {
    store_->publish_lesson(lesson_named("pc"), {});
    const record_row r = record_of(id_number(7), "pc");
    EXPECT_EQ(store_->add_record(r), add_outcome::stored);
    record_row again = r;
    again.first_name = "Changed";
    EXPECT_EQ(store_->add_record(again), add_outcome::duplicate);
    const auto results = store_->results("pc");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first_name, "Ann");
    EXPECT_EQ(store_->answers(r.id).size(), 2u);
}

// No lesson is published here at all, so the record must be turned away by its outcome, not by an
// exception, and leave nothing behind.
TEST_P(store_test, takes_records_only_for_a_published_lesson) {
    EXPECT_EQ(store_->add_record(record_of(id_number(1), "unpublished")), add_outcome::unknown_lesson);
    EXPECT_TRUE(store_->results("").empty());
}

TEST_P(store_test, lists_records_in_the_order_received_after_a_restart) {
    store_->publish_lesson(lesson_named("pc"), {});
    store_->publish_lesson(lesson_named("garden"), {});
    // Ids out of their own order, lessons mixed: only the order received counts.
    const std::vector<std::pair<int, std::string>> sent = {{9, "pc"}, {3, "garden"}, {7, "pc"}, {1, "pc"}, {5, "garden"}};
    // Asserted, since one record missing would make both lists below wrong for a reason they do
    // not show.
    for (const auto& [n, lesson] : sent) ASSERT_EQ(store_->add_record(record_of(id_number(n), lesson)), add_outcome::stored);
    store_.reset();
    const auto again = open();
    std::vector<std::string> all, pc;
    for (const auto& r : again->results("")) all.push_back(r.id);
    for (const auto& r : again->results("pc")) pc.push_back(r.id);
    // Neither sorted by id, which would start with 1, nor grouped by lesson: 9, 3, 7, 1, 5 as
    // sent. With a lesson named, the same order is kept and the others are left out, giving 9, 7,
    // 1.
    EXPECT_EQ(all, (std::vector<std::string>{id_number(9), id_number(3), id_number(7), id_number(1), id_number(5)}));
    EXPECT_EQ(pc, (std::vector<std::string>{id_number(9), id_number(7), id_number(1)}));
}

// Takes a record of a run still going on, the one case where fields are empty, and names with
// letters outside ASCII, which take two bytes each in UTF-8.
TEST_P(store_test, keeps_every_column_and_answer_of_a_record) {
    store_->publish_lesson(lesson_named("pc"), {});
    record_row r = record_of(id_number(2), "pc", "Zoë", "Brontë");
    // An end not yet known must come back as none, not as an empty text.
    r.ended.reset();
    r.end = "running";
    r.status.reset();
    // Has no exact binary form, so it would show a column that rounds or keeps fewer digits, as
    // 50.0 would not.
    r.percent = 33.33;
    ASSERT_EQ(store_->add_record(r), add_outcome::stored);
    const auto got = store_->results("pc").at(0);
    EXPECT_EQ(got.first_name, "Zoë");
    EXPECT_EQ(got.last_name, "Brontë");
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(got.end, "running");
    EXPECT_EQ(got.answered, 2);
    EXPECT_EQ(got.correct, 1);
    EXPECT_DOUBLE_EQ(got.percent, 33.33);
    EXPECT_EQ(got.line, r.line);
    const auto answers = store_->answers(r.id);
    ASSERT_EQ(answers.size(), 2u);
    // The second answer is looked at, as it is the wrong one: its chosen and right boxes differ,
    // and the order of the two is checked with it.
    EXPECT_EQ(answers[1].question, 2);
    EXPECT_EQ(answers[1].chosen, 3);
    EXPECT_EQ(answers[1].right, 1);
    EXPECT_FALSE(answers[1].correct);
    EXPECT_EQ(answers[1].at, "2026-12-25T09:01:20.500Z");
}

TEST_P(store_test, replaces_a_lesson_whole_or_not_at_all) {
    // Bytes a text column would spoil: NUL, high bytes, CR LF.
    const std::string binary("\x00\xff\x80\r\n\x1a", 6);
    // OLD.que is only in the first version, so the second must do more than overwrite files of the
    // same name: it has to remove what it no longer has.
    store_->publish_lesson(lesson_named("pc", "First"), {{"lesson/TOP.pic", "application/octet-stream", binary},
                                                         {"lesson/OLD.que", "application/octet-stream", "old"}});
    store_->publish_lesson(lesson_named("pc", "Second"), {{"lesson/TOP.pic", "application/octet-stream", "new"},
                                                          {"lesson/files.json", "application/json", "{}"}});
    EXPECT_EQ(store_->find_lesson("pc")->title, "Second");
    // Counted by the store from the files given: lesson_named passes 0 for every lesson.
    EXPECT_EQ(store_->find_lesson("pc")->files, 2);
    EXPECT_EQ(store_->find_lesson_file("pc", "lesson/TOP.pic")->bytes, "new");
    EXPECT_FALSE(store_->find_lesson_file("pc", "lesson/OLD.que"));
    EXPECT_EQ(store_->find_lesson_file("pc", "lesson/files.json")->content_type, "application/json");

    // The same path twice fails half-way: nothing of it may show.
    EXPECT_THROW(store_->publish_lesson(lesson_named("pc", "Third"), {{"lesson/A", "x", "1"}, {"lesson/A", "x", "2"}}),
                 store_error);
    // The failed publish had to replace the title and files before it met the second "lesson/A",
    // or was free to. All of the version before must be back, and the first "lesson/A" gone with
    // the rest.
    EXPECT_EQ(store_->find_lesson("pc")->title, "Second");
    EXPECT_EQ(store_->find_lesson_file("pc", "lesson/TOP.pic")->bytes, "new");
    EXPECT_FALSE(store_->find_lesson_file("pc", "lesson/A"));

    store_->publish_lesson(lesson_named("bin"), {{"lesson/TOP.pic", "application/octet-stream", binary}});
    EXPECT_EQ(store_->find_lesson_file("bin", "lesson/TOP.pic")->bytes, binary);
}

TEST_P(store_test, checks_a_teachers_password_against_its_hash) {
    // True for a teacher not known before; the second call below gets false, as it changes one who
    // is.
    EXPECT_TRUE(store_->set_teacher("ms.lee", hash_password("correct horse")));
    const auto stored = store_->teacher_hash("ms.lee");
    ASSERT_TRUE(stored);
    // Found at position 0, so the text starts with it: what is kept names its hashing method and
    // is not the password.
    EXPECT_EQ(stored->rfind("$argon2id$", 0), 0u) << *stored;
    EXPECT_TRUE(password_matches(*stored, "correct horse"));
    EXPECT_FALSE(password_matches(*stored, "correct horsE"));
    EXPECT_FALSE(store_->teacher_hash("mr.lee"));

    // A new password replaces the old one and ends the sessions it opened.
    store_->add_session(session_token_hash("token"), "ms.lee", 2000);
    // Asked at 1000, well before the session's end at 2000, so when the same question fails after
    // the new password, time cannot be the reason.
    EXPECT_EQ(store_->session_teacher(session_token_hash("token"), 1000), "ms.lee");
    EXPECT_FALSE(store_->set_teacher("ms.lee", hash_password("battery staple")));
    EXPECT_FALSE(password_matches(*store_->teacher_hash("ms.lee"), "correct horse"));
    EXPECT_TRUE(password_matches(*store_->teacher_hash("ms.lee"), "battery staple"));
    EXPECT_FALSE(store_->session_teacher(session_token_hash("token"), 1000));
}

TEST_P(store_test, keeps_sessions_until_they_expire_or_end) {
    // The store keeps this text as given; only password_matches would read it, and no password is
    // tried here.
    store_->set_teacher("ms.lee", "$argon2id$not-checked-here");
    const std::string token = new_session_token();
    EXPECT_EQ(token.size(), 64u);
    store_->add_session(session_token_hash(token), "ms.lee", 2000);
    // The end is the first moment that no longer counts: with 2000 as the end, 1999 still finds
    // the teacher and 2000 does not.
    EXPECT_EQ(store_->session_teacher(session_token_hash(token), 1999), "ms.lee");
    EXPECT_FALSE(store_->session_teacher(session_token_hash(token), 2000));
    // The database holds only the hash, so what is read out of it cannot be sent as a session's
    // token. Looking up by the token must find nothing, even at a time when the session is valid.
    EXPECT_FALSE(store_->session_teacher(token, 1000)) << "the token itself is no key";
    store_->end_session(session_token_hash(token));
    // Asked for 1999, which was answered before, so only the ending can have removed it.
    EXPECT_FALSE(store_->session_teacher(session_token_hash(token), 1999));
}

// Texts that would change a statement pasted into it, each stored and read back as it is.
TEST_P(store_test, stores_quotes_and_semicolons_verbatim) {
    // Quotes that would close a literal, comment marks, the placeholders of both databases, a
    // backslash, and the wildcards of LIKE.
    const std::vector<std::string> texts = {
        "O'Brien", "Robert'); DROP TABLE records;--", "\"; DELETE FROM lessons; --", "$1 ?1 :name @x", "back\\slash",
        "100% _under_", "'' OR '1'='1",
    };
    int n = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string lesson = "lesson" + std::to_string(n);
        // Each text goes in as a title, a file's path and its bytes, and below as both names, a
        // teacher's name and a hash, so that each kind of statement meets it.
        store_->publish_lesson(lesson_named(lesson, text), {{"lesson/" + text, "application/octet-stream", text}});
        ASSERT_EQ(store_->add_record(record_of(id_number(++n), lesson, text, text)), add_outcome::stored);
        EXPECT_TRUE(store_->set_teacher(text, text));
        EXPECT_EQ(store_->find_lesson(lesson)->title, text);
        EXPECT_EQ(store_->find_lesson_file(lesson, "lesson/" + text)->bytes, text);
        const auto results = store_->results(lesson);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].first_name, text);
        EXPECT_EQ(results[0].last_name, text);
        EXPECT_EQ(store_->teacher_hash(text), text);
    }
    // Counted after all of them: a DROP or DELETE that had been carried out would have taken
    // earlier rows with it, though each text was read back rightly at the time.
    EXPECT_EQ(store_->results("").size(), texts.size());
    EXPECT_EQ(store_->lessons().size(), texts.size());
}

INSTANTIATE_TEST_SUITE_P(both, store_test, testing::Values(backend::sqlite, backend::postgres),
                         [](const testing::TestParamInfo<backend>& info) {
                             // GoogleTest makes this part of the test's name, which may hold only
                             // letters, digits and underscores, so a new backend's name must keep
                             // to them.
                             return server_testing::backend_name(info.param);
                         });

}  // namespace
