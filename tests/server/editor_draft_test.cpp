// The lesson editor in the class server, on SQLite and PostgreSQL alike: only a signed-in
// teacher reaches it, every change carries the session's CSRF token from its own origin, a save
// makes a draft that students do not get until it is published, and a page whose base another
// teacher saved over is told so rather than overwriting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

#include "server/http/site.h"
#include "server/store/passwords.h"
#include "server/teacher/store_workspace.h"
#include "server/teacher/teacher_site.h"
#include "server_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace server;
using server_testing::header_of;
using server_testing::backend;
using headers = std::vector<std::pair<std::string, std::string>>;

// The origin of every request that should count as the site's own. Its host is the same
// "class.example" that request() puts in the Host header, and the two must change together, as a
// POST whose Origin names another host is expected to get 403.
const std::string origin = "http://class.example";

// Encodes the files of a save, three bytes to four digits. A last group of n bytes gives n + 1
// digits and then '=' to fill it: "x" alone packs to 0x780000, whose first two digits are 30 and
// 0, so it comes out as "eA==". Empty input gives an empty string.
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Packs the group into 24 bits, first byte highest, with zeros for bytes past the end. The
        // cast to unsigned char matters where char is signed: a picture's byte of 0x80 or more
        // would otherwise widen to a negative number and set all the bits above it, spoiling the
        // bytes already packed.
        unsigned v = 0;
        for (std::size_t j = 0; j < 3; ++j)
            v = (v << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? digits[(v >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

// One running server: a store and the site that answers from it. The order of the members matters,
// since they are destroyed last to first: the site, built on a reference to the store, goes before
// the store does.
struct server_side {
    std::unique_ptr<result_store> store;
    std::optional<site> answers;
};

// Gives each test a store of its own with the lesson pc published in it, two teachers, and one
// server in the test's own process. Requests are passed to the site as values and no socket is
// opened; the helpers below build those requests and read the replies.
class editor_draft_test : public testing::TestWithParam<backend> {
protected:
    // Sets up in the order the parts need: the place for the store, the player, editor page and
    // lesson on disk, the publishing, and only then the server and its teachers.
    void SetUp() override {
        try {
            place_ = server_testing::new_store_place(GetParam());
        } catch (const std::exception& e) {
            // FAIL returns from SetUp, and googletest then skips the test's body, so a database
            // that can't be had shows as one clear failure and not as a crash further on.
            FAIL() << server_testing::backend_name(GetParam()) << " for the tests: " << e.what();
        }
        server_testing::make_player(dir_.path() / "player");
        dir_.write("editor-page/index.html", "<!doctype html><title>The editor</title>");
        fs::copy(PICTUTOR_TEST_LESSON, dir_.path() / "lesson", fs::copy_options::recursive);
        // The arguments that point the publishing program at the very store start() opens later.
        // Only SQLite has a data folder in place_ to name; for PostgreSQL the database is named
        // and the data folder is a plain relative one.
        const std::string store_args = GetParam() == backend::sqlite
                                           ? "--data " + server_testing::quoted((place_.data->path() / "data").string())
                                           : "--data data --database " + server_testing::quoted(place_.database);
        // Publishes with the real server program, so the tests begin from what a teacher's own
        // publishing leaves. It has ended, and its status has been checked, before this process
        // opens the store.
        const auto published = server_testing::run_in(
            dir_.path(), server_testing::quoted(PICTUTOR_SERVER) + " publish lesson --name pc --player player " + store_args);
        ASSERT_EQ(published.status, 0) << published.err;
        first_ = start();
        // Passwords are stored as hashes of the text with its space; the sign-in forms send the
        // same text form-encoded, as "correct+horse" and "battery+staple".
        store().set_teacher("ms.lee", hash_password("correct horse"));
        store().set_teacher("mr.ng", hash_password("battery staple"));
    }

    // A server on the test's database; several may share it.
    std::unique_ptr<server_side> start() {
        // Held by pointer so that the store and site stay at one address while the owner is handed
        // about. Each call opens the same place_ again with a store object of its own, which is
        // how a second server comes to share the database.
        auto s = std::make_unique<server_side>();
        s->store = server_testing::open_at(place_);
        s->answers.emplace(*s->store, site_options{.player = dir_.path() / "player",
                                                   .editor_page = dir_.path() / "editor-page"});
        return s;
    }
    // Shorthands for the first server. Both need start() to have run in SetUp, as first_ is null
    // until then.
    result_store& store() { return *first_->store; }
    site& web() { return *first_->answers; }

    // A request as the site receives it, with the target still percent-encoded. The Host header is
    // added to whatever the caller gives, and the client address is the same for all requests
    // unless a test changes it afterwards, as the sign-in test does.
    static site_request request(const std::string& method, const std::string& target, const std::string& body = "",
                                headers more = {}) {
        more.emplace_back("Host", "class.example");
        return {method, target, body, "192.0.2.1", std::move(more)};
    }

    // A session's token, from its cookie.
    static std::string sign_in(site& at, const std::string& name, const std::string& password_field) {
        // The password goes into the form as it stands, so the caller must have encoded it
        // already. The Origin header is sent here as well, since signing in is a POST.
        const site_reply r = at.answer(
            request("POST", "/teacher/sign-in", "name=" + name + "&password=" + password_field, {{"Origin", origin}}));
        // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing. A refused
        // sign-in is reported here and the test goes on with whatever the cookie gives.
        EXPECT_EQ(r.status, 303) << r.body;
        const std::string cookie = header_of(r, "Set-Cookie");
        // The token is what stands between the first '=' and the ';' after it: "name=abc; Path=/"
        // gives "abc". With no cookie at all, find gives npos, adding 1 wraps it to 0, and the
        // result is an empty string with nothing thrown.
        const auto from = cookie.find('=') + 1;
        return cookie.substr(from, cookie.find(';') - from);
    }
    std::string sign_in_lee() { return sign_in(web(), "ms.lee", "correct+horse"); }

    // The session's cookie alone, which is enough to read but not to change anything.
    static headers as(const std::string& token) {
        return {{"Cookie", std::string(teacher::cookie_name) + "=" + token}};
    }
    // A POST as the editor page sends it: the session's cookie and token, from this origin.
    static headers posting_as(const std::string& token) {
        // All three headers are needed for a change. The CSRF token is worked out from the
        // session's token, so one session's does not pass for another's.
        return {{"Cookie", std::string(teacher::cookie_name) + "=" + token},
                {"Origin", origin},
                {"X-CSRF-Token", teacher::teacher_site::csrf_token(token)}};
    }

    // Parses without exceptions: bad JSON comes back as a discarded value, and the failure then
    // shows the body that was received.
    static nlohmann::json json_of(const site_reply& r) {
        const auto j = nlohmann::json::parse(r.body, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << r.body;
        return j;
    }
    // What the editor loads first. Its "version" is the base a later save must name, so the tests
    // read it afresh after each change they mean to build on.
    nlohmann::json lesson_json(site& at, const std::string& token) {
        const site_reply r = at.answer(request("GET", "/teacher/edit/pc/api/lesson", "", as(token)));
        EXPECT_EQ(r.status, 200) << r.body;
        return json_of(r);
    }
    // The body of a save: the version it builds on, the files to write and the names to remove.
    // The bytes go as base64 because a JSON string must be valid UTF-8 and the files of a lesson,
    // such as its pictures, need not be.
    static std::string save_body(const std::string& base, const std::map<std::string, std::string>& files,
                                 const std::vector<std::string>& remove = {}) {
        // An explicit empty object, so that a save which only removes files still sends "files" as
        // {} and not as null.
        nlohmann::json body{{"base", base}, {"files", nlohmann::json::object()}, {"remove", remove}};
        for (const auto& [name, bytes] : files) body["files"][name] = base64(bytes);
        return body.dump();
    }
    // What a student's browser gets of the lesson.
    std::string student_gets(const std::string& name) {
        // Sent without a cookie, and so answered from the published lesson. A status other than
        // 200 comes back as text such as "(404)", which lets one comparison check both status and
        // content.
        const site_reply r = web().answer(request("GET", "/pc/lesson/" + name));
        return r.status == 200 ? r.body : "(" + std::to_string(r.status) + ")";
    }
    // The same for a signed-in teacher, who gets the draft's file where a draft waits. The name
    // goes into the address unencoded, so a test that wants a slash inside it writes %2F itself.
    std::string editor_gets(const std::string& token, const std::string& name) {
        const site_reply r = web().answer(request("GET", "/teacher/edit/pc/api/files/" + name, "", as(token)));
        return r.status == 200 ? r.body : "(" + std::to_string(r.status) + ")";
    }
    // Reads the test's own copy of the lesson folder, not the store. Saving and publishing in the
    // editor leave that folder alone, so it remains the measure of what was first published.
    std::string lesson_file(const std::string& name) const {
        return dir_.read("lesson/" + name);
    }

    // Destroyed last to first: the server closes its store before the scratch folder and the
    // store's place are cleared away.
    server_testing::store_place place_;
    server_testing::scratch dir_{"editor-draft"};
    std::unique_ptr<server_side> first_;
};

// One request that must be turned away. An empty location means the reply should carry no Location
// header; only the test of signed-out requests compares it.
struct refusal {
    const char* what;
    std::string method, path;
    headers sent;
    int status;
    std::string location;  // for a redirect
};

TEST_P(editor_draft_test, refuses_everyone_but_a_signed_in_teacher) {
    const std::string token = sign_in_lee();
    // A body that would be accepted from a live session: a current base and a real change. A
    // refusal below can then only come from who is asking.
    const std::string body = save_body(lesson_json(web(), token)["version"], {{"intro.txt", "Changed\r\n"}});
    // A second session of the same teacher, ended at once. Its cookie and the token made from it
    // are well formed, so only the server's knowledge that the session is over can refuse them.
    const std::string ended = sign_in_lee();
    web().answer(request("POST", "/teacher/sign-out", "csrf=" + teacher::teacher_site::csrf_token(ended),
                         {{"Cookie", std::string(teacher::cookie_name) + "=" + ended}, {"Origin", origin}}));
    const std::string forged(64, 'a');
    // The answer depends on the kind of request. The page sends a browser on to sign in, with the
    // way back in "next"; the API's reads answer 401, as a script can't use a form; changes answer
    // 403, even with the headers of an ended session.
    const std::vector<refusal> cases = {
        {"the page, signed out", "GET", "/teacher/edit/pc/", {}, 303, "/teacher/?next=/teacher/edit/pc/"},
        {"the lesson, signed out", "GET", "/teacher/edit/pc/api/lesson", {}, 401, ""},
        {"a file, signed out", "GET", "/teacher/edit/pc/api/files/TOP.dat", {}, 401, ""},
        {"a file, a session that ended", "GET", "/teacher/edit/pc/api/files/TOP.dat", as(ended), 401, ""},
        {"a file, a made-up session", "GET", "/teacher/edit/pc/api/files/TOP.dat", as(forged), 401, ""},
        {"a save, signed out", "POST", "/teacher/edit/pc/api/save", {{"Origin", origin}}, 403, ""},
        {"a save, a session that ended", "POST", "/teacher/edit/pc/api/save", posting_as(ended), 403, ""},
        {"a publish, signed out", "POST", "/teacher/edit/pc/api/publish", {{"Origin", origin}}, 403, ""},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const site_reply r = web().answer(request(c.method, c.path, body, c.sent));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(header_of(r, "Location"), c.location);
        // A refusal must not let slip the names of the lesson's files either.
        EXPECT_EQ(r.body.find("TOP"), std::string::npos) << r.body;
    }
    // The status alone would not show a save that was refused after it had been written, so the
    // store itself is asked.
    EXPECT_FALSE(store().find_lesson_edits("pc")->has_draft);
}

TEST_P(editor_draft_test, signing_in_from_the_editors_address_goes_back_to_the_editor_only) {
    // The address asked for travels as a hidden field of the form, from the query of the GET to
    // the POST that signs in.
    const site_reply form = web().answer(request("GET", "/teacher/?next=/teacher/edit/pc/"));
    EXPECT_NE(form.body.find("name=\"next\" value=\"/teacher/edit/pc/\""), std::string::npos) << form.body;
    struct return_case {
        const char* what;
        std::string next;
        std::string location;
    };
    // Each "next" is encoded as a form field. The fourth decodes to
    // "//evil.example/teacher/edit/pc/", which a browser reads as another host though it starts
    // with a slash; the fifth climbs to "/pc/"; the sixth holds a line end that would start a new
    // header in the reply. All but the first fall back to "/teacher/".
    const std::vector<return_case> cases = {
        {"a lesson's editor", "%2Fteacher%2Fedit%2Fpc%2F", "/teacher/edit/pc/"},
        {"nowhere asked", "", "/teacher/"},
        {"another site", "https%3A%2F%2Fevil.example%2F", "/teacher/"},
        {"a site by its path", "%2F%2Fevil.example%2Fteacher%2Fedit%2Fpc%2F", "/teacher/"},
        {"out of the editor", "%2Fteacher%2Fedit%2F..%2F..%2Fpc%2F", "/teacher/"},
        {"a header's line end", "%2Fteacher%2Fedit%2Fpc%0D%0ASet-Cookie%3A%20x%2F", "/teacher/"},
        {"a teacher's other page", "%2Fteacher%2Flessons%2Fpc%2F", "/teacher/"},
    };
    // Each from an address of its own, the two teachers in turn: within the sign-in's limits.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string who = n % 2 ? "name=mr.ng&password=battery+staple" : "name=ms.lee&password=correct+horse";
        site_request asked = request("POST", "/teacher/sign-in", who + "&next=" + c.next, {{"Origin", origin}});
        asked.client = "192.0.2." + std::to_string(10 + n++);
        const site_reply r = web().answer(asked);
        // An address that isn't accepted does not spoil the sign-in itself; only the place it
        // leads to changes.
        EXPECT_EQ(r.status, 303) << r.body;
        EXPECT_EQ(header_of(r, "Location"), c.location);
    }
    site_request wrong_try = request("POST", "/teacher/sign-in", "name=mr.ng&password=wrong&next=%2Fteacher%2Fedit%2Fpc%2F",
                                     {{"Origin", origin}});
    // An address none of the cases above used, so that this is judged as a wrong password and not
    // as one try too many.
    wrong_try.client = "192.0.2.99";
    const site_reply wrong = web().answer(wrong_try);
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.body.find("value=\"/teacher/edit/pc/\""), std::string::npos) << "the next try goes there too";
}

TEST_P(editor_draft_test, a_change_needs_the_sessions_token_from_this_origin) {
    const std::string token = sign_in_lee();
    // A second live session, whose token is genuine but belongs to someone else.
    const std::string other = sign_in(web(), "mr.ng", "battery+staple");
    const std::string body = save_body(lesson_json(web(), token)["version"], {{"intro.txt", "Changed\r\n"}});
    const std::string cookie = std::string(teacher::cookie_name) + "=" + token;
    const std::string csrf = teacher::teacher_site::csrf_token(token);
    // Each case spoils one thing and leaves the cookie good. Where there is no Origin header,
    // Sec-Fetch-Site, which browsers set themselves, still tells that the request comes from
    // another site.
    const std::vector<refusal> cases = {
        {"no token", "POST", "/teacher/edit/pc/api/save", {{"Cookie", cookie}, {"Origin", origin}}, 403, ""},
        {"another session's token", "POST", "/teacher/edit/pc/api/save",
         {{"Cookie", cookie}, {"Origin", origin}, {"X-CSRF-Token", teacher::teacher_site::csrf_token(other)}}, 403, ""},
        {"the token cut short", "POST", "/teacher/edit/pc/api/save",
         {{"Cookie", cookie}, {"Origin", origin}, {"X-CSRF-Token", csrf.substr(1)}}, 403, ""},
        {"another site", "POST", "/teacher/edit/pc/api/save",
         {{"Cookie", cookie}, {"Origin", "http://evil.example"}, {"X-CSRF-Token", csrf}}, 403, ""},
        {"no origin, from another site", "POST", "/teacher/edit/pc/api/save",
         {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}, {"X-CSRF-Token", csrf}}, 403, ""},
        {"a publish, no token", "POST", "/teacher/edit/pc/api/publish", {{"Cookie", cookie}, {"Origin", origin}}, 403,
         ""},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(web().answer(request(c.method, c.path, body, c.sent)).status, c.status);
    }
    // Checked before the good save that follows, which sends the same body and so proves that the
    // headers alone made the difference.
    EXPECT_FALSE(store().find_lesson_edits("pc")->has_draft);
    // The same with all of it: saved.
    EXPECT_EQ(web().answer(request("POST", "/teacher/edit/pc/api/save", body, posting_as(token))).status, 200);
    EXPECT_TRUE(store().find_lesson_edits("pc")->has_draft);
}

TEST_P(editor_draft_test, gives_the_editor_page_and_the_published_lesson_files) {
    const std::string token = sign_in_lee();
    const site_reply page = web().answer(request("GET", "/teacher/edit/pc/", "", as(token)));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!doctype html><title>The editor</title>");
    // The editor's own policy: the engine is WebAssembly.
    EXPECT_NE(header_of(page, "Content-Security-Policy").find("'wasm-unsafe-eval'"), std::string::npos);
    // Without its closing slash the address gives a redirect, not the page.
    EXPECT_EQ(web().answer(request("GET", "/teacher/edit/pc", "", as(token))).status, 308);

    const auto lesson = lesson_json(web(), token);
    EXPECT_EQ(lesson["name"], "pc");
    EXPECT_EQ(lesson["title"], "The Personal Computer");
    EXPECT_EQ(lesson["csrf"], teacher::teacher_site::csrf_token(token));
    EXPECT_EQ(lesson["source"], false);
    // What a student meets: every published lesson file, none of what publishing adds.
    std::vector<std::string> names;
    for (const auto& f : lesson["files"]) {
        names.push_back(f["name"]);
        // The size is that of the file's own bytes, not of its base64 form.
        EXPECT_EQ(f["size"], lesson_file(f["name"]).size()) << f["name"];
    }
    // The order is compared too. It is by byte value, capitals before small letters, which is why
    // intro.txt comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"KEYBOARD.que", "MONITOR.dat", "MONITOR.hlp", "MONITOR.pal", "MONITOR.pic",
                                               "MOUSE.que", "SCREEN.que", "TOP.dat", "TOP.hlp", "TOP.pal", "TOP.pic",
                                               "intro.txt"}));
    EXPECT_EQ(editor_gets(token, "TOP.pic"), lesson_file("TOP.pic"));
    // Students do get files.json, but it is made by publishing and so is not a file the editor
    // offers.
    EXPECT_EQ(editor_gets(token, "files.json"), "(404)");
    // Decoded, the name is "../pc/TOP.pic", which would lead back to a real file if it were
    // followed as a path. It counts as a name, and no file has it.
    EXPECT_EQ(editor_gets(token, "..%2Fpc%2FTOP.pic"), "(404)");
    EXPECT_EQ(web().answer(request("GET", "/teacher/edit/nowhere/api/lesson", "", as(token))).status, 404);
}

TEST_P(editor_draft_test, a_saved_draft_reaches_students_only_when_published) {
    const std::string token = sign_in_lee();
    const auto before = lesson_json(web(), token);
    // Kept from before the change, to show below that publishing gives the lesson a new identity.
    const std::string identity = store().find_lesson("pc")->identity;
    // The first line of intro.txt is the lesson's title, so this draft changes the title as well
    // as the text.
    const std::string intro = "A Closer Look at the PC\r\nThe parts of a PC, once more.\r\n";
    const site_reply saved = web().answer(request(
        "POST", "/teacher/edit/pc/api/save",
        save_body(before["version"], {{"intro.txt", intro}, {"TOP.hlp", lesson_file("TOP.hlp")}}), posting_as(token)));
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto answer = json_of(saved);
    // Only the file that changed; a new version.
    EXPECT_EQ(answer["written"], nlohmann::json::array({"intro.txt"}));
    EXPECT_NE(answer["version"], before["version"]);

    // The same name now gives two answers: the draft to the teacher, the published file to the
    // student.
    EXPECT_EQ(editor_gets(token, "intro.txt"), intro);
    EXPECT_EQ(student_gets("intro.txt"), lesson_file("intro.txt"));
    EXPECT_EQ(lesson_json(web(), token)["version"], answer["version"]);
    // The teacher's pages say a draft waits, and who saved it.
    const site_reply lessons = web().answer(request("GET", "/teacher/", "", as(token)));
    EXPECT_NE(lessons.body.find("href=\"/teacher/edit/pc/\""), std::string::npos);
    EXPECT_NE(lessons.body.find("a draft waits"), std::string::npos);
    const site_reply page = web().answer(request("GET", "/teacher/lessons/pc/", "", as(token)));
    EXPECT_NE(page.body.find("Publish draft"), std::string::npos);
    EXPECT_NE(page.body.find("Saved by ms.lee"), std::string::npos);

    const site_reply published =
        web().answer(request("POST", "/teacher/edit/pc/api/publish", "{}", posting_as(token)));
    ASSERT_EQ(published.status, 200) << published.body;
    EXPECT_EQ(student_gets("intro.txt"), intro);
    EXPECT_EQ(student_gets("TOP.pic"), lesson_file("TOP.pic"));
    // Gathered as publishing a folder gathers it: its title, identity and files.json follow.
    const auto now = store().find_lesson("pc");
    EXPECT_EQ(now->title, "A Closer Look at the PC");
    EXPECT_NE(now->identity, identity);
    EXPECT_NE(student_gets("files.json").find("\"A Closer Look at the PC\""), std::string::npos);
    // Publishing answers with the version the editor will read next, so the page can go on saving
    // without loading the lesson again.
    EXPECT_EQ(json_of(published)["version"], lesson_json(web(), token)["version"]);
    const site_reply after = web().answer(request("GET", "/teacher/lessons/pc/", "", as(token)));
    EXPECT_EQ(after.body.find("Publish draft"), std::string::npos);
}

TEST_P(editor_draft_test, publishing_a_draft_with_warnings_tells_the_server_s_output_nothing) {
    const std::string token = sign_in_lee();
    // A help line of 60 characters, long enough for the check to warn of but not to refuse: the
    // publish below still succeeds.
    const std::string long_line(60, 'h');
    ASSERT_EQ(web().answer(request("POST", "/teacher/edit/pc/api/save",
                                   save_body(lesson_json(web(), token)["version"], {{"TOP.hlp", long_line + "\r\n"}}),
                                   posting_as(token)))
                  .status,
              200);
    // The site runs in the test's own process, so whatever it prints would land here.
    testing::internal::CaptureStdout();
    const site_reply published = web().answer(request("POST", "/teacher/edit/pc/api/publish", "{}", posting_as(token)));
    // Taken before the assertion below, which leaves the test when it fails: the capture would
    // then stay on, and googletest allows only one at a time.
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(published.status, 200) << published.body;
    EXPECT_EQ(student_gets("TOP.hlp"), long_line + "\r\n");
    // The check ran in a scratch folder: its report would name it, on no one's terminal.
    EXPECT_EQ(said, "");
}

TEST_P(editor_draft_test, a_save_on_a_base_another_teacher_saved_over_is_refused) {
    const std::string lee = sign_in_lee();
    // Mr Ng on another server of the same database.
    const auto second = start();
    const std::string ng = sign_in(*second->answers, "mr.ng", "battery+staple");
    // Both teachers start from one version. The first save moves the lesson past it, and the
    // second save still names it.
    const std::string base = lesson_json(web(), lee)["version"];
    ASSERT_EQ(lesson_json(*second->answers, ng)["version"], base);

    const site_reply theirs = second->answers->answer(
        request("POST", "/teacher/edit/pc/api/save", save_body(base, {{"TOP.hlp", "Mr Ng's help\r\n"}}), posting_as(ng)));
    ASSERT_EQ(theirs.status, 200) << theirs.body;
    const site_reply mine = web().answer(
        request("POST", "/teacher/edit/pc/api/save", save_body(base, {{"TOP.hlp", "Ms Lee's help\r\n"}}), posting_as(lee)));
    EXPECT_EQ(mine.status, 409) << mine.body;
    // The refusal carries the version that is there now, which is the one Mr Ng's save was given.
    EXPECT_EQ(json_of(mine)["version"], json_of(theirs)["version"]);
    // Read through the first server, though the save went to the second: the draft lives in the
    // store and not in either server.
    EXPECT_EQ(editor_gets(lee, "TOP.hlp"), "Mr Ng's help\r\n");
    EXPECT_EQ(store().find_lesson_edits("pc")->saved_by, "mr.ng");

    // The lesson page's button, shown before that save, publishes nothing unseen either.
    const std::string form = "csrf=" + teacher::teacher_site::csrf_token(lee) + "&version=" + base;
    const site_reply stale = web().answer(request("POST", "/teacher/lessons/pc/publish", form,
                                                  {{"Cookie", std::string(teacher::cookie_name) + "=" + lee},
                                                   {"Origin", origin}}));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(student_gets("TOP.hlp"), lesson_file("TOP.hlp"));
}

TEST_P(editor_draft_test, the_lesson_page_publishes_or_throws_away_the_draft_it_shows) {
    const std::string token = sign_in_lee();
    const auto saved = json_of(web().answer(request(
        "POST", "/teacher/edit/pc/api/save",
        save_body(lesson_json(web(), token)["version"], {{"TOP.hlp", "New help\r\n"}}), posting_as(token))));
    // No X-CSRF-Token header here, so the field in the form is the only token these requests can
    // carry.
    const headers form_from = {{"Cookie", std::string(teacher::cookie_name) + "=" + token}, {"Origin", origin}};
    // Naming the version ties the button to the draft the teacher saw; if another has been saved
    // since, the answer is 409.
    const std::string form = "csrf=" + teacher::teacher_site::csrf_token(token) + "&version=" + std::string(saved["version"]);
    // Without the form's token: nothing.
    EXPECT_EQ(web().answer(request("POST", "/teacher/lessons/pc/publish", "version=" + std::string(saved["version"]),
                                   form_from))
                  .status,
              403);
    EXPECT_EQ(student_gets("TOP.hlp"), lesson_file("TOP.hlp"));
    const site_reply published = web().answer(request("POST", "/teacher/lessons/pc/publish", form, form_from));
    EXPECT_EQ(published.status, 303) << published.body;
    EXPECT_EQ(student_gets("TOP.hlp"), "New help\r\n");

    // A second draft, thrown away: the published lesson stays.
    const auto again = json_of(web().answer(request(
        "POST", "/teacher/edit/pc/api/save",
        save_body(lesson_json(web(), token)["version"], {{"TOP.hlp", "Newer help\r\n"}}), posting_as(token))));
    const site_reply discarded = web().answer(request(
        "POST", "/teacher/lessons/pc/discard",
        "csrf=" + teacher::teacher_site::csrf_token(token) + "&version=" + std::string(again["version"]), form_from));
    EXPECT_EQ(discarded.status, 303);
    // With the draft gone the editor falls back to the published file, which is the first draft's
    // text and not the lesson's original.
    EXPECT_EQ(editor_gets(token, "TOP.hlp"), "New help\r\n");
    EXPECT_FALSE(store().find_lesson_edits("pc")->has_draft);
}

TEST_P(editor_draft_test, a_draft_with_errors_is_kept_and_not_published) {
    const std::string token = sign_in_lee();
    // The first picture gone: the program would stop at once, so check refuses the lesson.
    const site_reply saved = web().answer(request("POST", "/teacher/edit/pc/api/save",
                                                  save_body(lesson_json(web(), token)["version"], {}, {"TOP.pic"}),
                                                  posting_as(token)));
    // Saving doesn't check the lesson, so work that is half done can be kept; the check comes with
    // publishing.
    ASSERT_EQ(saved.status, 200) << saved.body;
    const site_reply published = web().answer(request("POST", "/teacher/edit/pc/api/publish", "{}", posting_as(token)));
    EXPECT_EQ(published.status, 400) << published.body;
    const std::string error = json_of(published)["error"];
    EXPECT_NE(error.find("the draft of pc"), std::string::npos) << error;
    // The check runs on a copy in a scratch folder, and its messages must speak of the draft, not
    // of that folder's name.
    EXPECT_EQ(error.find("pictutor-draft-"), std::string::npos) << error;
    EXPECT_NE(error.find("TOP.pic"), std::string::npos) << error;
    EXPECT_EQ(student_gets("TOP.pic"), lesson_file("TOP.pic"));
    // The draft still holds the removal while students keep the picture.
    EXPECT_EQ(editor_gets(token, "TOP.pic"), "(404)");
    EXPECT_TRUE(store().find_lesson_edits("pc")->has_draft);
}

// Two requests that read the same version, the second's save or publish coming after the
// first's save: the store refuses it however close together they came.
TEST_P(editor_draft_test, a_workspace_whose_version_went_meanwhile_writes_nothing) {
    const fs::path player = dir_.path() / "player";
    // Three workspaces opened on the same version, before any of them writes. Going straight to
    // the workspace fixes the interleaving that two requests at the same moment would only
    // sometimes give.
    auto first = teacher::store_workspace::open(store(), "pc", "ms.lee", player);
    auto second = teacher::store_workspace::open(store(), "pc", "mr.ng", player);
    auto third = teacher::store_workspace::open(store(), "pc", "mr.ng", player);
    ASSERT_TRUE(first && second && third);
    // A lesson the store doesn't have gives no workspace, and nothing is thrown.
    EXPECT_FALSE(teacher::store_workspace::open(store(), "nowhere", "ms.lee", player));
    const auto saved = first->save({{{"TOP.hlp", "First\r\n"}}, {}});
    EXPECT_EQ(saved.written, std::vector<std::string>{"TOP.hlp"});
    // A workspace moves on to the version of its own save, so it can save again; the others stay
    // at the version they read.
    EXPECT_EQ(saved.version, first->version());
    EXPECT_NE(saved.version, second->version());
    EXPECT_THROW(second->save({{{"TOP.hlp", "Second\r\n"}}, {}}), std::runtime_error);
    // The two flags let the caller tell a lost race, which is answered with a conflict, from a
    // store that failed.
    EXPECT_TRUE(second->conflicted());
    EXPECT_FALSE(second->store_failure());
    // The draft is there now, but not the one this workspace read.
    auto later = teacher::store_workspace::open(store(), "pc", "mr.ng", player);
    // When this workspace read the lesson there was no draft, so there is nothing it may publish,
    // whatever has been saved since.
    EXPECT_THROW(third->publish(), editor::not_publishable);
    EXPECT_EQ(*store().edited_file("pc", "TOP.hlp"), "First\r\n");
    EXPECT_EQ(student_gets("TOP.hlp"), lesson_file("TOP.hlp"));
    // One that read the version after the save publishes it.
    const std::string published = later->publish();
    // The version is a number in the store and text everywhere the editor passes it on.
    EXPECT_EQ(published, std::to_string(store().find_lesson_edits("pc")->version));
    EXPECT_EQ(student_gets("TOP.hlp"), "First\r\n");
    // Even the workspace that made the draft is out of date now, as publishing also changes the
    // version.
    EXPECT_THROW(first->publish(), std::runtime_error);
    EXPECT_TRUE(first->conflicted());
}

// A save to be refused for the names in it: the files it would write and those it would remove.
struct bad_save {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> remove;
};

TEST_P(editor_draft_test, refuses_a_save_of_names_the_editor_never_writes) {
    const std::string token = sign_in_lee();
    // Still the current version for every case, so each refusal is a 400 for the names and can't
    // be a 409 for the base.
    const std::string base = lesson_json(web(), token)["version"];
    const std::vector<bad_save> cases = {
        {"a folder", {{"../escape.txt", "x"}}, {}},
        {"a hidden file", {{".hidden", "x"}}, {}},
        {"what publishing makes", {{"files.json", "{}"}}, {}},
        {"the class list", {{"stulist.txt", "Ann Lee\r\n"}}, {}},
        {"removing what publishing makes", {}, {"files.js"}},
        {"saved and removed", {{"TOP.hlp", "x"}}, {"TOP.hlp"}},
    };
    for (const bad_save& c : cases) {
        SCOPED_TRACE(c.what);
        const site_reply r = web().answer(
            request("POST", "/teacher/edit/pc/api/save", save_body(base, c.files, c.remove), posting_as(token)));
        EXPECT_EQ(r.status, 400) << r.body;
    }
    EXPECT_FALSE(store().find_lesson_edits("pc")->has_draft);
    // Had any of the refused saves written something, even in part, the version would have moved.
    EXPECT_EQ(lesson_json(web(), token)["version"], base);
}

// Runs every test once on each backend. The backend's name ends the test's name, so a failure says
// which one it was; googletest takes only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(both, editor_draft_test, testing::Values(backend::sqlite, backend::postgres),
                         [](const auto& info) { return server_testing::backend_name(info.param); });

}  // namespace
