// pictutor-server's commands as a teacher runs them: publish, teacher add, results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "server/http/record_intake.h"
#include "server/store/passwords.h"
#include "server_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace server;
using server_testing::quoted;
using server_testing::run_result;
using server_testing::scratch;

// A scratch folder with a copy of the test lesson in it, a player, and the server's data.
class command_folder : public scratch {
public:
    // The lesson is copied so that a case can delete, rename or rewrite its files without touching
    // the shared test lesson. The names lesson, player and data in the tests' commands are
    // relative to this folder.
    command_folder() : scratch("commands") {
        fs::copy(PICTUTOR_TEST_LESSON, path() / "lesson", fs::copy_options::recursive);
        server_testing::make_player(path() / "player");
    }
    // The arguments go into the command line as they are, so a name with a space has to bring its
    // own quotes, as 'my lesson' and 'ms lee' do in the tables below. The input becomes the
    // command's standard input.
    run_result server(const std::string& args, const std::string& input = "") const {
        return server_testing::run_in(path(), quoted(PICTUTOR_SERVER) + " " + args + " --data data", input);
    }
    // Opens the data folder that server() names with --data, going round the command: the tests
    // check what was stored, not what the command says it stored.
    std::unique_ptr<result_store> store() const { return open_store(path() / "data", ""); }
};

// One run of publish on a fresh folder, and what must be true afterwards.
struct publish_case {
    const char* what;
    // Runs on the lesson's copy before the command; null leaves the copy as it is.
    std::function<void(const fs::path& lesson)> change;
    std::string args;
    int status;
    std::string stored;  // the lesson's name in the store; empty: nothing stored
    // A piece of the text is enough, and it may stand in standard output or standard error, since
    // the two are searched joined.
    std::string said;    // in the output
};

// Each row gets its own folder and store, so a lesson stored by one row cannot hide that a later
// row stored nothing.
TEST(publish_command, stores_a_lesson_that_passes_check_and_refuses_the_rest) {
    const std::vector<publish_case> cases = {
        {"a lesson as it is", nullptr, "lesson", 0, "lesson", "Published lesson as lesson (\"The Personal Computer\""},
        {"under a name of its own", nullptr, "lesson --name pc-1_B", 0, "pc-1_B", "served at /pc-1_B/"},
        {"with a check error", [](const fs::path& l) { fs::remove(l / "KEYBOARD.que"); }, "lesson", 1, "",
         "needs KEYBOARD.que"},
        {"with a check error, said once", [](const fs::path& l) { fs::remove(l / "KEYBOARD.que"); }, "lesson", 1, "",
         "has errors (above): no lesson written\n"},
        {"under the teacher's pages' name", nullptr, "lesson --name teacher", 1, "", "not a lesson name"},
        {"under the health check's name", nullptr, "lesson --name healthz", 1, "", "not a lesson name"},
        {"under a name leaving its folder", nullptr, "lesson --name ../x", 1, "", "not a lesson name"},
        {"under a name too long", nullptr, "lesson --name " + std::string(65, 'a'), 1, "", "not a lesson name"},
        {"from a folder whose name is none", [](const fs::path& l) { fs::rename(l, l.parent_path() / "my lesson"); },
         "'my lesson'", 1, "", "not a lesson name"},
        {"that is not a folder", nullptr, "intro.txt --name x", 1, "", "not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        command_folder dir;
        // Calling an empty std::function throws, so the rows with nullptr have to be passed over
        // here.
        if (c.change) c.change(dir.path() / "lesson");
        // This row needs a plain file where a folder is expected. It is picked by its description:
        // if that text is changed in the table, it must be changed here too, or the row tests a
        // path that does not exist.
        if (std::string(c.what) == "that is not a folder") dir.write("intro.txt", "x");
        const run_result r = dir.server("publish " + c.args + " --player player");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        const auto store = dir.store();
        const auto lessons = store->lessons();
        // A refused lesson must leave the store empty, not half written; there is then no lesson
        // for the checks below.
        if (c.stored.empty()) {
            EXPECT_TRUE(lessons.empty());
            continue;
        }
        // Stops the test here if nothing was stored, before lessons[0] is read.
        ASSERT_EQ(lessons.size(), 1u);
        EXPECT_EQ(lessons[0].name, c.stored);
        EXPECT_EQ(lessons[0].title, "The Personal Computer");
        // rfind with position 0 can match at the very start alone, so this asks whether the
        // identity begins with sha256:.
        EXPECT_EQ(lessons[0].identity.rfind("sha256:", 0), 0u);
    }
}

TEST(publish_command, stores_what_web_publishes_and_replaces_it_when_published_again) {
    command_folder dir;
    // Put there before publishing, so that its absence from the store below shows it was left out.
    dir.write("lesson/stulist.txt", "Ann Lee  2.00, 2.00, 100.00 \r\n");
    ASSERT_EQ(dir.server("publish lesson --player player").status, 0);
    {
        // The block closes this store before publish runs a second time on the same data folder.
        const auto store = dir.store();
        const auto top = store->find_lesson_file("lesson", "lesson/TOP.pic");
        ASSERT_TRUE(top);
        EXPECT_EQ(top->bytes, dir.read("lesson/TOP.pic"));
        EXPECT_EQ(top->content_type, "application/octet-stream");
        EXPECT_EQ(store->find_lesson_file("lesson", "lesson/files.json")->content_type, "application/json");
        EXPECT_TRUE(store->find_lesson_file("lesson", "lesson/files.js"));
        // The class list is the students' and never published; the player is the server's own.
        EXPECT_FALSE(store->find_lesson_file("lesson", "lesson/stulist.txt"));
        EXPECT_FALSE(store->find_lesson_file("lesson", "index.html"));
    }
    // The title is the first line without its CR LF: of these two lines, "A New Title" is what the
    // store must give below.
    dir.write("lesson/intro.txt", "A New Title\r\nAbout the PC.\r\n");
    dir.write("lesson/TOP.hlp", "A new help text\r\n");
    const run_result again = dir.server("publish lesson --player player");
    ASSERT_EQ(again.status, 0) << again.err;
    const auto store = dir.store();
    EXPECT_EQ(store->find_lesson_file("lesson", "lesson/TOP.hlp")->bytes, "A new help text\r\n");
    EXPECT_EQ(store->find_lesson("lesson")->title, "A New Title");
    // Publishing under the same name replaces the lesson; a second entry would make this 2.
    EXPECT_EQ(store->lessons().size(), 1u);
}

// One run of teacher add: the name goes in the arguments, the password through standard input.
struct teacher_case {
    const char* what;
    std::string name;
    std::string input;
    int status;
    std::string password;  // what signs in afterwards; empty: no teacher stored
    std::string said;
};

TEST(teacher_command, stores_a_password_read_from_standard_input_as_its_hash) {
    const std::vector<teacher_case> cases = {
        {"a password", "ms.lee", "correct horse\n", 0, "correct horse", "Added teacher ms.lee"},
        {"a line ended CR LF", "ms.lee", "correct horse\r\n", 0, "correct horse", "Added teacher ms.lee"},
        {"a last line without its end", "ms.lee", "correct horse", 0, "correct horse", "Added teacher ms.lee"},
        {"eight characters, some beyond ASCII", "ms.lee", "pässwörd\n", 0, "pässwörd", "Added"},
        {"no input", "ms.lee", "", 1, "", "no password"},
        {"an empty line", "ms.lee", "\nsecond line\n", 1, "", "no password"},
        {"seven characters", "ms.lee", "1234567\n", 1, "", "shorter than 8"},
        {"a name with a space", "'ms lee'", "correct horse\n", 1, "", "not a teacher's name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        command_folder dir;
        const run_result r = dir.server("teacher add " + c.name, c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        // The first line without its end: "correct horse\r\n" gives "correct horse". With no line
        // end find_first_of gives npos, and substr takes the whole input.
        const std::string typed = c.input.substr(0, c.input.find_first_of("\r\n"));
        // An empty string is found in any text, so the rows with no password would fail the check
        // below. The refused seven characters are still looked for.
        if (typed.size() > 3) {
            EXPECT_EQ((r.out + r.err).find(typed), std::string::npos) << "the password was shown";
        }
        const auto store = dir.store();
        const auto hash = store->teacher_hash("ms.lee");
        if (c.password.empty()) {
            EXPECT_FALSE(hash);
            continue;
        }
        ASSERT_TRUE(hash);
        EXPECT_TRUE(password_matches(*hash, c.password));
        // A carriage return kept from a CR LF line would make this longer password the one that
        // matches.
        EXPECT_FALSE(password_matches(*hash, c.password + "\r"));
    }
}

// Two students' runs of the test lesson by pictutor-play, with their records; the class list
// they wrote is the lesson's stulist.txt.
class played_runs : public testing::Test {
protected:
    // Both runs write to one records file, Ann's first, so records[0] is hers and records[1]
    // Zoë's. The lesson is published as pc, the name the results are asked for by.
    void SetUp() override {
        std::ifstream in(PICTUTOR_FIXTURES "/test-lesson-session.play", std::ios::binary);
        const std::string script(std::istreambuf_iterator<char>(in), {});
        std::string other = script;
        // The 9 is the length of "type Ann\n" with its line end. The session script must hold that
        // line: otherwise find gives npos and replace throws.
        other.replace(other.find("type Ann\n"), 9, "type Zoë\n");
        dir.write("ann.play", script);
        dir.write("zoe.play", other);
        for (const char* run : {"ann.play", "zoe.play"}) {
            const run_result played = server_testing::run_in(
                dir.path(), quoted(PICTUTOR_PLAY) + " --lesson lesson --record records.jsonl " + run);
            ASSERT_EQ(played.status, 0) << played.out << played.err;
        }
        ASSERT_EQ(dir.server("publish lesson --name pc --player player").status, 0);
        std::istringstream lines(dir.read("records.jsonl"));
        for (std::string line; std::getline(lines, line);) records.push_back(line);
        ASSERT_EQ(records.size(), 2u);
    }

    // Puts the records into the store directly, with no server running. A failed ASSERT in here
    // ends this function but not the test that called it.
    void send_all() const {
        const auto store = dir.store();
        for (const std::string& json : records) {
            const record_intake in = read_record(json, "pc");
            ASSERT_TRUE(in.row) << in.error;
            // The outcome is not checked, so a test may send records that are already stored.
            store->add_record(*in.row);
        }
    }

    command_folder dir;
    std::vector<std::string> records;
};

TEST_F(played_runs, results_as_the_class_list_are_the_bytes_the_program_wrote) {
    send_all();
    send_all();  // sent again: still once each
    const std::string written = dir.read("lesson/stulist.txt");
    // Makes sure the class list holds a byte beyond ASCII, so that the comparison below also tests
    // the way back from the record's text to code page 850.
    ASSERT_NE(written.find("Zo\x89 Lee"), std::string::npos) << "the name in code page 850";
    for (const char* args : {"results --stulist --lesson pc", "results --stulist"}) {
        SCOPED_TRACE(args);
        const run_result r = dir.server(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, written);
    }
}

TEST_F(played_runs, results_as_csv_and_as_a_table) {
    send_all();
    // Cuts the end time out of the record's text: 10 is the length of "ended": " with its quotes
    // and space, and 24 that of a time such as 2026-12-25T09:00:00.000Z.
    const auto ended = [this](std::size_t i) {
        const std::string& r = records[i];
        const auto at = r.find("\"ended\": \"") + 10;
        return r.substr(at, 24);
    };
    // The times differ with each run, so they are taken from the records; the rest of the rows is
    // fixed.
    const std::string rows = "name,answered,correct,percent,when,lesson\r\n"
                             "Ann Lee,2,2,100.00," + ended(0) + ",pc\r\n"
                             "Zoë Lee,2,2,100.00," + ended(1) + ",pc\r\n";
    const run_result csv = dir.server("results --csv");
    EXPECT_EQ(csv.out, rows) << csv.err;
    // The mark is three bytes in front, and everything after it must be the same as without --bom.
    EXPECT_EQ(dir.server("results --csv --bom --lesson pc").out, "\xEF\xBB\xBF" + rows);
    const run_result table = dir.server("results");
    EXPECT_NE(table.out.find("Zoë Lee         2        2   100.00  " + ended(1) + "  pc"), std::string::npos)
        << table.out;
    // The count goes to standard error, which keeps it out of a listing sent to a file.
    EXPECT_NE(table.err.find("Listed 2 results of 2 records"), std::string::npos) << table.err;

    const run_result unknown = dir.server("results --lesson garden");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no lesson garden"), std::string::npos) << unknown.err;
    // The two formats exclude each other; any status but 0 will do.
    EXPECT_NE(dir.server("results --csv --stulist").status, 0);
}

}  // namespace
