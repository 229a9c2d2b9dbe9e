// A lesson's draft in the store, on SQLite and PostgreSQL alike: saved apart from what students
// get, only what differs counted, a stale base refused however it went stale, and publishing
// that makes the draft the lesson in one go.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "server_testing.h"

namespace {

using namespace server;
using server_testing::backend;

// Bytes a text column would spoil: NUL, high bytes, CR LF, DOS's end of file.
const std::string binary("\x00\xff\x80\r\n\x1a", 6);

// Makes an identity from one letter repeated 64 times, so "a" and "b" stand for two different
// publications without hashing any files. Just the first character of the argument counts.
lesson_info lesson_named(const std::string& name, const std::string& identity_letter = "a") {
    return {name, "The Personal Computer", "sha256:" + std::string(64, identity_letter[0]), "2026-12-25T09:00:00.000Z", 0};
}

// Builds what publish_lesson and publish_draft are given: each file under lesson/, then the two
// file lists. TOP.pic becomes lesson/TOP.pic, for instance. The lists are not the lesson's own
// files, and the editor must not be shown them.
std::vector<lesson_file> site_of(const std::vector<folder_file>& files) {
    std::vector<lesson_file> out;
    for (const auto& f : files) out.push_back({"lesson/" + f.name, "application/octet-stream", f.bytes});
    out.push_back({"lesson/files.json", "application/json", "{\"files\": []}\n"});
    out.push_back({"lesson/files.js", "text/javascript; charset=utf-8", "// files\n"});
    return out;
}

// Keeps the store's order, so the comparisons check that too. It is by byte, capitals first:
// TOP.pic comes before intro.txt, where a database sorting by language would put intro.txt first.
std::vector<std::string> names_of(const std::vector<folder_entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

class draft_store_test : public testing::TestWithParam<backend> {
protected:
    // Starts each test with pc published and no draft. It can be called again within a test to
    // start over on a new place.
    void SetUp() override {
        try {
            place_ = server_testing::new_store_place(GetParam());
        } catch (const std::exception& e) {
            // A database that cannot be had fails the test instead of skipping it. When the
            // framework calls SetUp, the test's body is then not run.
            FAIL() << server_testing::backend_name(GetParam()) << " for the tests: " << e.what();
        }
        store_ = server_testing::open_at(place_);
        store_->publish_lesson(lesson_named("pc"), site_of({{"TOP.dat", binary}, {"TOP.pic", "picture"},
                                                            {"intro.txt", "The PC\r\n"}}));
    }
    // Reads the version from the store each time. The lesson must exist, as it does after SetUp,
    // because the result is dereferenced unchecked.
    std::int64_t version() { return store_->find_lesson_edits("pc")->version; }
    // Reads the published side. A missing file gives "(none)", which keeps it apart from a file
    // that is there but empty.
    std::string student_gets(const std::string& name) {
        const auto f = store_->find_lesson_file("pc", "lesson/" + name);
        return f ? f->bytes : "(none)";
    }
    // Reads the draft if there is one, otherwise the published files.
    std::string editor_gets(const std::string& name) { return store_->edited_file("pc", name).value_or("(none)"); }

    // Kept so that a test can open a second store on the same database. Being declared before
    // store_, it is destroyed after it.
    server_testing::store_place place_;
    std::unique_ptr<result_store> store_;
};

TEST_P(draft_store_test, a_draft_starts_as_the_published_files_and_students_keep_them_until_published) {
    // Before any draft the editor sees the lesson's own files, not what publishing added.
    EXPECT_EQ(names_of(store_->edited_files("pc")), (std::vector<std::string>{"TOP.dat", "TOP.pic", "intro.txt"}));
    // The content begins with NUL, so a size taken as for a C string would be 0 and not 6.
    EXPECT_EQ(store_->edited_files("pc")[0].size, 6);
    EXPECT_FALSE(store_->edited_file("pc", "files.json"));
    EXPECT_FALSE(store_->find_lesson_edits("pc")->has_draft);

    const std::int64_t base = version();
    // One file changed, one new and one removed. TOP.dat is not named, and must come into the
    // draft from the published files by itself.
    const draft_save saved = store_->save_draft("pc", base, "ms.lee", {{"TOP.pic", "redrawn"}, {"NEW.que", binary}},
                                                {"intro.txt"});
    ASSERT_EQ(saved.outcome, draft_outcome::done);
    EXPECT_GT(saved.version, base);
    EXPECT_EQ(saved.version, version());
    // A removal counts as written too, so intro.txt is in the list.
    EXPECT_EQ(saved.written, (std::vector<std::string>{"NEW.que", "TOP.pic", "intro.txt"}));
    const auto edits = store_->find_lesson_edits("pc");
    EXPECT_TRUE(edits->has_draft);
    EXPECT_EQ(edits->saved_by, "ms.lee");
    EXPECT_FALSE(edits->saved_at.empty());

    // The draft: the copy, with the save's changes; every byte kept.
    EXPECT_EQ(names_of(store_->edited_files("pc")), (std::vector<std::string>{"NEW.que", "TOP.dat", "TOP.pic"}));
    EXPECT_EQ(editor_gets("TOP.dat"), binary);
    EXPECT_EQ(editor_gets("NEW.que"), binary);
    EXPECT_EQ(editor_gets("TOP.pic"), "redrawn");
    EXPECT_EQ(editor_gets("intro.txt"), "(none)");
    // Students: as published.
    EXPECT_EQ(student_gets("TOP.pic"), "picture");
    EXPECT_EQ(student_gets("intro.txt"), "The PC\r\n");
    EXPECT_EQ(student_gets("NEW.que"), "(none)");
    EXPECT_EQ(store_->lessons_with_drafts(), std::vector<std::string>{"pc"});

    std::int64_t published = 0;
    lesson_info next = lesson_named("pc", "b");
    // The caller builds the site from the draft's files and hands it over with the version it was
    // built from. A save made in between would move the version, and the publishing would be
    // refused. The new version comes back in published.
    ASSERT_EQ(store_->publish_draft(next, site_of(store_->draft_files("pc")), saved.version, published),
              draft_outcome::done);
    // Publishing moves the version as a save does, so a page still working from the saved version
    // is out of date.
    EXPECT_GT(published, saved.version);
    EXPECT_EQ(published, version());
    EXPECT_EQ(student_gets("TOP.pic"), "redrawn");
    EXPECT_EQ(student_gets("NEW.que"), binary);
    EXPECT_EQ(student_gets("intro.txt"), "(none)");
    EXPECT_EQ(store_->find_lesson("pc")->identity, next.identity);
    EXPECT_FALSE(store_->find_lesson_edits("pc")->has_draft);
    EXPECT_TRUE(store_->lessons_with_drafts().empty());
    // With the draft gone the editor reads what students get.
    EXPECT_EQ(names_of(store_->edited_files("pc")), (std::vector<std::string>{"NEW.que", "TOP.dat", "TOP.pic"}));
}

TEST_P(draft_store_test, counts_only_what_differs) {
    const std::int64_t base = version();
    // The same bytes, and the removal of a file the lesson does not have: nothing at all.
    const draft_save same = store_->save_draft("pc", base, "ms.lee", {{"TOP.dat", binary}}, {"GONE.que"});
    EXPECT_EQ(same.outcome, draft_outcome::done);
    EXPECT_TRUE(same.written.empty());
    EXPECT_EQ(same.version, base);
    EXPECT_FALSE(store_->find_lesson_edits("pc")->has_draft);

    // Of the two files sent TOP.dat is unchanged, so TOP.pic alone is reported, and that one
    // difference is enough to start a draft.
    const draft_save one =
        store_->save_draft("pc", base, "ms.lee", {{"TOP.dat", binary}, {"TOP.pic", "redrawn"}}, {"GONE.que"});
    EXPECT_EQ(one.written, std::vector<std::string>{"TOP.pic"});
    // Against the draft now: the same again changes nothing, not even the version.
    const draft_save again = store_->save_draft("pc", one.version, "mr.ng", {{"TOP.pic", "redrawn"}}, {});
    EXPECT_TRUE(again.written.empty());
    EXPECT_EQ(again.version, one.version);
    // A save that changes nothing leaves the name of the last teacher who did change something.
    EXPECT_EQ(store_->find_lesson_edits("pc")->saved_by, "ms.lee");
}

// Each way a page's base goes out of date while it edits.
struct staling {
    const char* name;
    // Gets the base the page started from, so that the other teacher's first save is accepted;
    // publishing from the folder does not need it.
    std::function<void(result_store&, std::int64_t base)> act;
};

TEST_P(draft_store_test, refuses_a_change_made_on_a_stale_base_whatever_made_it_stale) {
    const std::vector<staling> cases = {
        {"another teacher saved",
         [](result_store& s, std::int64_t base) { s.save_draft("pc", base, "mr.ng", {{"TOP.pic", "theirs"}}, {}); }},
        {"the lesson was published again from its folder",
         [](result_store& s, std::int64_t) {
             // publish_lesson takes no base and so cannot be refused, but it has to move the
             // version all the same.
             s.publish_lesson(lesson_named("pc", "c"), site_of({{"TOP.dat", binary}, {"TOP.pic", "from the folder"}}));
         }},
        {"another teacher published the draft",
         [](result_store& s, std::int64_t base) {
             const auto saved = s.save_draft("pc", base, "mr.ng", {{"TOP.pic", "theirs"}}, {});
             std::int64_t v = 0;
             s.publish_draft(lesson_named("pc", "d"), site_of(s.draft_files("pc")), saved.version, v);
         }},
        {"another teacher threw the draft away",
         [](result_store& s, std::int64_t base) {
             // Afterwards the files are the same as at the start. Comparing contents would find
             // nothing stale; the version has to show it.
             const auto saved = s.save_draft("pc", base, "mr.ng", {{"TOP.pic", "theirs"}}, {});
             s.discard_draft("pc", saved.version);
         }},
    };
    for (const staling& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new place: a draft or a publication left by the case before would
        // change what this one starts from.
        SetUp();
        const std::int64_t base = version();
        c.act(*store_, base);
        // Without a moved version the base would still be good, and the conflicts expected below
        // would test nothing.
        ASSERT_NE(version(), base);
        const std::string before = editor_gets("TOP.pic");
        const std::string students = student_gets("TOP.pic");
        // Sends a change and a removal together. Both files are looked at afterwards, so a save
        // refused halfway, with one of the two done, would show.
        const draft_save mine = store_->save_draft("pc", base, "ms.lee", {{"TOP.pic", "mine"}}, {"TOP.dat"});
        EXPECT_EQ(mine.outcome, draft_outcome::conflict);
        EXPECT_TRUE(mine.written.empty());
        // A refusal gives back the version as it is now, not the base that was sent.
        EXPECT_EQ(mine.version, version());
        EXPECT_EQ(editor_gets("TOP.pic"), before);
        EXPECT_EQ(editor_gets("TOP.dat"), binary);
        std::int64_t v = 0;
        // In the last three cases there is no draft at this point, and the answer is still
        // conflict: a stale base is reported before a missing draft. The same holds for
        // discard_draft below.
        EXPECT_EQ(store_->publish_draft(lesson_named("pc", "e"), site_of({{"TOP.pic", "mine"}}), base, v),
                  draft_outcome::conflict);
        EXPECT_EQ(student_gets("TOP.pic"), students);
        EXPECT_EQ(store_->discard_draft("pc", base), draft_outcome::conflict);
    }
}

TEST_P(draft_store_test, of_saves_made_at_once_on_one_base_one_wins) {
    const std::int64_t base = version();
    // Two servers on the database, four teachers each, let go together.
    const auto other = server_testing::open_at(place_);
    // A gate for the threads: each waits on the shared future, and set_value lets them go
    // together. A thread that gets there later passes straight through.
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::vector<std::future<draft_save>> saves;
    // std::launch::async gives each save its own thread. Without it a save could be put off until
    // get(), and the saves would run one after another with no contest.
    for (int i = 0; i < 8; ++i)
        saves.push_back(std::async(std::launch::async, [&, i] {
            started.wait();
            // Odd numbers go to the second store and even ones to the first, so the saves meet
            // both within one store object and between two.
            return (i % 2 ? *other : *store_)
                .save_draft("pc", base, "t" + std::to_string(i), {{"TOP.pic", "from " + std::to_string(i)}}, {});
        }));
    go.set_value();
    int won = 0;
    std::string winner;
    for (int i = 0; i < 8; ++i) {
        // Waits for the save to end, and throws here whatever was thrown in its thread.
        const draft_save s = saves[static_cast<std::size_t>(i)].get();
        if (s.outcome == draft_outcome::done) {
            ++won;
            winner = "from " + std::to_string(i);
        } else {
            EXPECT_EQ(s.outcome, draft_outcome::conflict);
        }
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(editor_gets("TOP.pic"), winner);
    // The version moves by exactly one: the seven refused saves must not use up numbers.
    EXPECT_EQ(version(), base + 1);
}

TEST_P(draft_store_test, publishing_keeps_the_results_and_earlier_identities_of_the_lesson) {
    record_row r;
    r.id = std::string(31, '0') + "1";
    r.lesson = "pc";
    // The identity of the lesson as SetUp published it. The test then publishes under another one,
    // which makes this the earlier identity.
    r.lesson_identity = lesson_named("pc").identity;
    r.started = "2026-12-25T09:00:00.000Z";
    r.end = "finished";
    r.line = "Ann Lee\n";
    r.json = "{}";
    ASSERT_EQ(store_->add_record(r), add_outcome::stored);
    const auto saved = store_->save_draft("pc", version(), "ms.lee", {{"TOP.pic", "redrawn"}}, {});
    std::int64_t v = 0;
    ASSERT_EQ(store_->publish_draft(lesson_named("pc", "b"), site_of(store_->draft_files("pc")), saved.version, v),
              draft_outcome::done);
    EXPECT_EQ(store_->results("pc").size(), 1u);
    // A record names the identity it was played with, so an old identity must still lead to the
    // lesson after a new one has replaced it.
    EXPECT_EQ(store_->find_lesson_by_identity(lesson_named("pc").identity)->name, "pc");
}

TEST_P(draft_store_test, tells_an_unknown_lesson_and_a_missing_draft_apart_from_a_conflict) {
    std::int64_t v = 0;
    // The lesson is looked for before the base is compared; otherwise 0 could come back as a
    // conflict.
    EXPECT_EQ(store_->save_draft("nowhere", 0, "ms.lee", {{"TOP.pic", "x"}}, {}).outcome, draft_outcome::unknown_lesson);
    EXPECT_EQ(store_->publish_draft(lesson_named("nowhere"), {}, 0, v), draft_outcome::unknown_lesson);
    EXPECT_FALSE(store_->find_lesson_edits("nowhere"));
    EXPECT_TRUE(store_->edited_files("nowhere").empty());
    // Nothing saved: nothing to publish or throw away, and the version stays.
    const std::int64_t base = version();
    // The base is current here, so the missing draft is the reason given. The site passed in must
    // not reach the students, which the last check confirms.
    EXPECT_EQ(store_->publish_draft(lesson_named("pc", "b"), site_of({}), base, v), draft_outcome::no_draft);
    EXPECT_EQ(store_->discard_draft("pc", base), draft_outcome::no_draft);
    EXPECT_EQ(version(), base);
    EXPECT_EQ(student_gets("TOP.pic"), "picture");
}

TEST_P(draft_store_test, a_discarded_draft_leaves_the_published_lesson_as_it_was) {
    // A changed file and a removed one: discarding has to undo both kinds of change for the
    // editor.
    const auto saved = store_->save_draft("pc", version(), "ms.lee", {{"TOP.pic", "redrawn"}}, {"intro.txt"});
    ASSERT_EQ(store_->discard_draft("pc", saved.version), draft_outcome::done);
    EXPECT_FALSE(store_->find_lesson_edits("pc")->has_draft);
    EXPECT_EQ(editor_gets("TOP.pic"), "picture");
    EXPECT_EQ(editor_gets("intro.txt"), "The PC\r\n");
}

// Runs every test of the suite once on each database, with the database's name in the test's name
// so that a failure tells which one it was.
INSTANTIATE_TEST_SUITE_P(both, draft_store_test, testing::Values(backend::sqlite, backend::postgres),
                         [](const auto& info) { return server_testing::backend_name(info.param); });

}  // namespace
