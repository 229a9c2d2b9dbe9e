// The teacher's pages, on SQLite and PostgreSQL alike: who may sign in and how often, the
// session's cookie and its CSRF token, a session good on every server of one database, the
// class's figures and downloads as the results command gives them, deleting, and the events
// that tell an open page of a record stored after it opened.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/http/http_server.h"
#include "server/http/site.h"
#include "server/store/passwords.h"
#include "server/teacher/teacher_pages.h"
#include "server/teacher/teacher_site.h"
#include "server_testing.h"

namespace {

using namespace server;
using server_testing::header_of;
using server_testing::backend;

// Form bodies below spell this password as correct+horse or correct%20horse, because a form
// encodes the space. A change here must be made in those bodies as well.
const std::string password = "correct horse";

// Totals, percent and result line are all worked out from the answers, so a test's record cannot
// contradict itself. The number n gives the id and the minute of the times, so two records in one
// store need different numbers.
record_row record_of(int n, const std::string& first, const std::string& last, std::vector<answer_row> answers) {
    record_row r;
    char id[40];
    // Pads n to 32 hex digits: 9 becomes 31 zeros and a 9. The buffer of 40 leaves room for the
    // terminator.
    std::snprintf(id, sizeof id, "%032x", n);
    r.id = id;
    r.lesson = "pc";
    r.lesson_title = "The Personal Computer";
    // The same identity that SetUp publishes for the lesson pc. A test that moves a record to the
    // lesson other changes the lesson alone and leaves this as it is.
    r.lesson_identity = "sha256:" + std::string(64, 'a');
    r.first_name = first;
    r.last_name = last;
    // Only the last digit of n goes into the minute, which keeps the time well formed for a larger
    // n: 9 starts at 09:09 and ends at 09:19, and 12 would start at 09:02.
    r.started = "2026-12-25T09:0" + std::to_string(n % 10) + ":00.000Z";
    r.ended = "2026-12-25T09:1" + std::to_string(n % 10) + ":00.000Z";
    r.end = "finished";
    r.status = 0;
    r.has_summary = true;
    for (const auto& a : answers) {
        ++r.answered;
        r.correct += a.correct;
    }
    // A record without answers gets 0 instead of a division by zero. Two right of three gives
    // 66.67 once printed with two decimals.
    r.percent = r.answered ? 100.0 * static_cast<double>(r.correct) / static_cast<double>(r.answered) : 0;
    char line[120];
    // The space before the newline belongs to the line: the stulist.txt download is later checked
    // for it, with the newline turned into a carriage return and a newline.
    std::snprintf(line, sizeof line, "%s %s  %.2f, %.2f, %.2f \n", first.c_str(), last.c_str(),
                  static_cast<double>(r.answered), static_cast<double>(r.correct), r.percent);
    r.line = line;
    // The vector is moved only now because the loop above still had to read it.
    r.answers = std::move(answers);
    r.json = "{}";
    return r;
}

// Whether the answer is correct follows from chosen and right, so the two cannot disagree: chosen
// 3 with right 2 is stored as wrong.
answer_row ans(const std::string& file, std::int64_t question, std::int64_t chosen, std::int64_t right) {
    return {"TOP", file, question, chosen, right, chosen == right, "2026-12-25T09:01:00.000Z"};
}

// The class the figures are checked against: KEYBOARD.que 1 right twice, 4 chosen once wrongly;
// 2 never right, 3 chosen twice and 1 once; a name that is HTML, and one a spreadsheet would run.
std::vector<record_row> known_class() {
    // By student this makes 1 of 2 right (50.00), 0 of 2 (0.00) and 2 of 3 (66.67). Several tests
    // look for these figures in pages and files, so a changed answer here changes what they must
    // expect.
    return {record_of(1, "Ann", "Lee", {ans("KEYBOARD.que", 1, 2, 2), ans("KEYBOARD.que", 2, 3, 2)}),
            record_of(2, "<script>alert(1)</script>", "Bö", {ans("KEYBOARD.que", 1, 4, 2), ans("KEYBOARD.que", 2, 3, 2)}),
            record_of(3, "=HYPERLINK(\"x\")", "Cy", {ans("KEYBOARD.que", 1, 2, 2), ans("KEYBOARD.que", 2, 1, 2),
                                                    ans("MOUSE.que", 1, 1, 1)})};
}

// One server without its network side. The site is built on the store, and members are destroyed
// in reverse order, so the site goes first.
struct server_side {
    std::unique_ptr<result_store> store;
    std::optional<site> answers;
};

class teacher_test : public testing::TestWithParam<backend> {
protected:
    // Leaves each test with an empty class: one running server, two published lessons and one
    // teacher. A fatal failure here makes the framework skip the test's body, so no test runs
    // without a store.
    void SetUp() override {
        try {
            place_ = server_testing::new_store_place(GetParam());
        } catch (const std::exception& e) {
            FAIL() << server_testing::backend_name(GetParam()) << " for the tests: " << e.what();
        }
        // The site is given this directory in start, so it is filled before the first server is
        // made.
        server_testing::make_player(player_.path());
        first_ = start(false);
        store().publish_lesson({"pc", "The Personal Computer", "sha256:" + std::string(64, 'a'), utc_now(), 0}, {});
        store().publish_lesson({"other", "Another", "sha256:" + std::string(64, 'b'), utc_now(), 0}, {});
        // The store receives a hash, while the sign-in form posts the plain password; the right
        // one must therefore get through the hashing on both sides.
        store().set_teacher("ms.lee", hash_password(password));
    }

    // Another server on the same database.
    std::unique_ptr<server_side> start(bool tls) {
        auto s = std::make_unique<server_side>();
        // Each call opens the same place anew, so two servers share sessions and records through
        // the database and not through an object in memory.
        s->store = server_testing::open_at(place_);
        s->answers.emplace(*s->store, site_options{player_.path(), "'self'", tls});
        return s;
    }
    result_store& store() { return *first_->store; }
    site& web() { return *first_->answers; }

    // Builds a request as a browser would send it to class.example. Tests of changes add an Origin
    // header, which must agree with this Host to be accepted.
    static site_request request(const std::string& method, const std::string& target, const std::string& body = "",
                                std::vector<std::pair<std::string, std::string>> headers = {},
                                const std::string& client = "192.0.2.1") {
        headers.emplace_back("Host", "class.example");
        return {method, target, body, client, std::move(headers)};
    }

    // Signed in: the session's token, from its cookie.
    static std::string sign_in(site& at, const std::string& client = "192.0.2.1") {
        // Attempts are limited by address, so a test that signs in more than once can pass another
        // client.
        const site_reply r = at.answer(request("POST", "/teacher/sign-in", "name=ms.lee&password=correct+horse",
                                               {{"Origin", "http://class.example"}}, client));
        // An EXPECT and not an ASSERT, since an ASSERT may only stand in a function returning
        // void. After a failure the code below still copes with an empty cookie: find gives npos,
        // adding 1 wraps to 0, and the token comes out empty.
        EXPECT_EQ(r.status, 303) << r.body;
        const std::string cookie = header_of(r, "Set-Cookie");
        const auto at_token = cookie.find('=') + 1;
        return cookie.substr(at_token, cookie.find(';') - at_token);
    }
    // Another cookie stands first, so the site has to pick its own out of a list and cannot take
    // the whole header or its first entry.
    static std::pair<std::string, std::string> cookie(const std::string& token) {
        return {"Cookie", "theme=dark; " + std::string(teacher::cookie_name) + "=" + token};
    }
    // The CSRF token is computed from the session's token, so a test can make the right form field
    // without fetching a page.
    static std::string form_csrf(const std::string& token) { return "csrf=" + teacher::teacher_site::csrf_token(token); }

    // Runs the real program's results command on the store this test has filled and returns what
    // it printed. SQLite is found by its data directory, PostgreSQL by the database argument.
    std::string command(const std::string& args) {
        const std::string store_args = GetParam() == backend::sqlite
                                           ? "--data " + server_testing::quoted((place_.data->path() / "data").string())
                                           : "--data data --database " + server_testing::quoted(place_.database);
        const auto run = server_testing::run_in(player_.path(), server_testing::quoted(PICTUTOR_SERVER) + " results " +
                                                                    store_args + " " + args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    // The order of these three matters at the end of a test: they are destroyed from the last to
    // the first, so the server closes its store before the player's directory and the store's
    // place go.
    server_testing::store_place place_;
    server_testing::scratch player_{"teacher-player"};
    std::unique_ptr<server_side> first_;
};

struct sign_in_case {
    const char* what;
    std::string body;
    int status;
    bool session;
};

TEST_P(teacher_test, signs_in_only_with_the_right_password) {
    const std::vector<sign_in_case> cases = {
        {"right", "name=ms.lee&password=correct+horse", 303, true},
        {"right, fields the other way round", "password=correct%20horse&name=ms.lee", 303, true},
        {"wrong password", "name=ms.lee&password=correct+horsE", 401, false},
        {"no password", "name=ms.lee", 401, false},
        {"unknown name", "name=mr.lee&password=correct+horse", 401, false},
        {"not a name", "name=ms%20lee%3B&password=correct+horse", 401, false},
    };
    // Each case comes from an address of its own, so the limit per address cannot turn an expected
    // 401 into a 429. Four of the six cases name ms.lee, so another one added here also counts
    // towards the limit per name.
    int client = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const site_reply r = web().answer(request("POST", "/teacher/sign-in", c.body, {{"Origin", "http://class.example"}},
                                                  "192.0.2." + std::to_string(client++)));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(!header_of(r, "Set-Cookie").empty(), c.session);
        // A wrong password, an unknown name and a malformed name all get the same words, so the
        // reply does not tell which names exist.
        if (c.status == 401) {
            EXPECT_NE(r.body.find("The name or the password is wrong."), std::string::npos);
        }
    }
    // Without a session the first page is no error and no redirect: it answers 200 and holds the
    // sign-in form.
    const site_reply home = web().answer(request("GET", "/teacher/"));
    EXPECT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("action=\"/teacher/sign-in\""), std::string::npos);
}

TEST_P(teacher_test, limits_attempts_per_address_and_per_name) {
    // Five at once, then none for an hour: no attempt of the test's finds one refilled.
    teacher::teacher_options options;
    // Written 1.0 because 1 / 3600 in whole numbers would be 0.
    options.attempts_per_second = 1.0 / 3600;
    // Built directly on the store, since the fixture's server takes no such options. Its answer
    // function therefore also needs the path already split into parts.
    teacher::teacher_site pages(store(), options);
    struct attempt {
        const char* client;
        const char* name;
        const char* password;
        int status;
    };
    // The sixth from one address waits, even with the right password; so does the sixth for one name.
    const std::vector<attempt> attempts = {
        {"198.51.100.1", "ms.lee", "x", 401},       {"198.51.100.1", "ms.lee", "x", 401},
        {"198.51.100.1", "someone", "x", 401},      {"198.51.100.1", "ms.lee", "x", 401},
        {"198.51.100.1", "ms.lee", "x", 401},       {"198.51.100.1", "ms.lee", "correct+horse", 429},
        {"198.51.100.2", "ms.lee", "x", 401},       {"198.51.100.3", "ms.lee", "correct+horse", 429},
        {"198.51.100.4", "someone", "x", 401},
    };
    // The order of the rows matters. Four wrong tries for ms.lee from the first address count, and
    // the sixth row is refused for its address without counting for the name. So the seventh is
    // the name's fifth and still gets 401, and the eighth is its sixth and gets 429. The last row
    // shows that another name is not held up.
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const auto& a = attempts[i];
        SCOPED_TRACE(i);
        const site_reply r = pages.answer(request("POST", "/teacher/sign-in",
                                                  std::string("name=") + a.name + "&password=" + a.password,
                                                  {{"Origin", "http://class.example"}}, a.client),
                                          {"teacher", "sign-in"});
        EXPECT_EQ(r.status, a.status);
        if (a.status == 429) {
            // The wait is at least one whole second. A missing header fails here too, because stoi
            // throws on an empty string.
            EXPECT_GE(std::stoi(header_of(r, "Retry-After")), 1);
            EXPECT_TRUE(header_of(r, "Set-Cookie").empty());
        }
    }
}

TEST_P(teacher_test, the_cookie_is_http_only_strict_and_secure_under_tls) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        const auto server = start(tls);
        // The scheme in Origin has to follow the server's setting, or the request would count as
        // coming from another site.
        const site_reply r = server->answers->answer(request("POST", "/teacher/sign-in", "name=ms.lee&password=correct+horse",
                                                             {{"Origin", tls ? "https://class.example" : "http://class.example"}}));
        ASSERT_EQ(r.status, 303) << r.body;
        const std::string cookie = header_of(r, "Set-Cookie");
        EXPECT_EQ(cookie.rfind(std::string(teacher::cookie_name) + "=", 0), 0u) << cookie;
        // The age is in seconds: 43200 is 12 hours.
        for (const char* part : {"; HttpOnly", "; SameSite=Strict", "; Path=/teacher/", "; Max-Age=43200"})
            EXPECT_NE(cookie.find(part), std::string::npos) << part << " in " << cookie;
        // Secure must be present with TLS and absent without it, since a browser would not send
        // such a cookie back over plain HTTP.
        EXPECT_EQ(cookie.find("; Secure") != std::string::npos, tls) << cookie;
        // The token itself is in no row of the store: only its hash.
        const std::string token = cookie.substr(cookie.find('=') + 1, 64);
        // Looking up the hash finds the session and looking up the token finds none, so a row read
        // from the table cannot be used as a cookie.
        EXPECT_TRUE(server->store->session_teacher(session_token_hash(token), 0));
        EXPECT_FALSE(server->store->session_teacher(token, 0));
    }
}

TEST_P(teacher_test, refuses_changes_without_this_sessions_token_or_from_another_site) {
    const std::string token = sign_in(web());
    // A second session of the same teacher. Its CSRF token is valid for itself, so refusing it
    // below shows that the token is tied to the session and not to the name.
    const std::string other = sign_in(web(), "192.0.2.9");
    const std::string right = form_csrf(token);
    struct change_case {
        const char* what;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    // The first four cases send no Origin, so the token alone decides them. The next three carry
    // the right token and fail for where they come from alone. The last two show both places a
    // token may be sent.
    const std::vector<change_case> cases = {
        {"no token", "confirm=yes", {cookie(token)}, 403},
        {"a wrong token", "confirm=yes&csrf=" + std::string(64, '0'), {cookie(token)}, 403},
        {"another session's token", "confirm=yes&" + form_csrf(other), {cookie(token)}, 403},
        {"the session's token itself", "confirm=yes&csrf=" + token, {cookie(token)}, 403},
        {"from another site", "confirm=yes&" + right, {cookie(token), {"Origin", "http://evil.example"}}, 403},
        {"from a sandboxed page", "confirm=yes&" + right, {cookie(token), {"Origin", "null"}}, 403},
        {"cross-site by Sec-Fetch-Site", "confirm=yes&" + right, {cookie(token), {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"no session", "confirm=yes&" + right, {}, 403},
        {"right, in the form", "confirm=yes&" + right, {cookie(token), {"Origin", "http://class.example"}}, 303},
        {"right, in the header",
         "confirm=yes",
         {cookie(token), {"X-CSRF-Token", teacher::teacher_site::csrf_token(token)}, {"Sec-Fetch-Site", "same-origin"}},
         303},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Offered before every case so that none starts with an empty lesson: after a refusal the
        // record is still there from the round before, after a deletion it is put back.
        store().add_record(known_class()[0]);
        const site_reply r = web().answer(request("POST", "/teacher/lessons/pc/delete", c.body, c.headers));
        EXPECT_EQ(r.status, c.status) << r.body;
        // The store is asked as well as the status, so a reply of 403 that had deleted the records
        // anyway would fail.
        EXPECT_EQ(store().results("pc").empty(), c.status == 303);
    }
    // Signing in is a change too: from another site it is refused before the password is looked at.
    EXPECT_EQ(web().answer(request("POST", "/teacher/sign-in", "name=ms.lee&password=correct+horse",
                                   {{"Origin", "http://evil.example"}}))
                  .status,
              403);
}

TEST_P(teacher_test, a_session_is_good_on_every_server_until_signed_out_or_expired) {
    const std::string token = sign_in(web());
    const auto second = start(false);
    // The first page answers 200 with or without a session, so the status proves nothing. Signed
    // in means that the body has the teacher's name and a link to the lesson.
    const auto lessons_on = [&](site& at, const std::string& t) {
        const site_reply r = at.answer(request("GET", "/teacher/", "", {cookie(t)}));
        EXPECT_EQ(r.status, 200);
        return r.body.find("Signed in as ms.lee") != std::string::npos &&
               r.body.find("/teacher/lessons/pc/") != std::string::npos;
    };
    EXPECT_TRUE(lessons_on(web(), token));
    EXPECT_TRUE(lessons_on(*second->answers, token));

    // Signed out on the second: gone on the first too.
    const site_reply out = second->answers->answer(
        request("POST", "/teacher/sign-out", form_csrf(token), {cookie(token), {"Origin", "http://class.example"}}));
    EXPECT_EQ(out.status, 303);
    // An age of 0 makes the browser drop its cookie at once.
    EXPECT_NE(header_of(out, "Set-Cookie").find("Max-Age=0"), std::string::npos);
    // The first server answered this token a moment ago and must refuse it now, so a session may
    // not be remembered in a server's memory past its sign-out.
    EXPECT_FALSE(lessons_on(web(), token));
    EXPECT_FALSE(lessons_on(*second->answers, token));
    // A download without a session is refused with 401, while a lesson's page, at the end of this
    // test, redirects with 303.
    EXPECT_EQ(web().answer(request("GET", "/teacher/lessons/pc/results.csv", "", {cookie(token)})).status, 401);

    // Expired a second ago, and one that ends in an hour.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string old_token = new_session_token(), new_token = new_session_token();
    // Sessions are put into the store directly because signing in cannot make one that is already
    // over. The hash is stored, as the lookup expects, and the end is in seconds since the epoch.
    store().add_session(session_token_hash(old_token), "ms.lee", now - 1);
    store().add_session(session_token_hash(new_token), "ms.lee", now + 3600);
    EXPECT_FALSE(lessons_on(*second->answers, old_token));
    EXPECT_TRUE(lessons_on(*second->answers, new_token));
    EXPECT_EQ(web().answer(request("GET", "/teacher/lessons/pc/", "", {cookie(old_token)})).status, 303);
}

TEST_P(teacher_test, counts_each_questions_answers_and_the_wrong_answer_chosen_most) {
    for (const auto& r : known_class()) ASSERT_EQ(store().add_record(r), add_outcome::stored);
    // The same file and question in another lesson. If lessons were mixed, question 2 would show 5
    // answers instead of 3, and answer 4 would tie with answer 3 at two each.
    auto elsewhere = record_of(9, "Di", "Ng", {ans("KEYBOARD.que", 2, 4, 2), ans("KEYBOARD.que", 2, 4, 2)});
    elsewhere.lesson = "other";
    store().add_record(elsewhere);

    struct expected {
        const char* file;
        std::int64_t question, answered, right;
        // Empty when nobody chose wrongly, as for MOUSE.que, and the count is then 0.
        std::optional<std::int64_t> top_wrong;
        std::int64_t top_wrong_count;
    };
    const std::vector<expected> want = {
        {"KEYBOARD.que", 1, 3, 2, 4, 1}, {"KEYBOARD.que", 2, 3, 0, 3, 2}, {"MOUSE.que", 1, 1, 1, std::nullopt, 0}};
    // Compared by position, so the order counts too: by file, then by question within it.
    const auto got = store().question_statistics("pc");
    // Fatal, because the loop below indexes the result by the expected length.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].file + std::string(" ") + std::to_string(want[i].question));
        EXPECT_EQ(got[i].question_file, want[i].file);
        EXPECT_EQ(got[i].question, want[i].question);
        EXPECT_EQ(got[i].answered, want[i].answered);
        EXPECT_EQ(got[i].right, want[i].right);
        EXPECT_EQ(got[i].top_wrong, want[i].top_wrong);
        EXPECT_EQ(got[i].top_wrong_count, want[i].top_wrong_count);
    }
    EXPECT_EQ(store().record_counts(), (std::map<std::string, std::int64_t>{{"other", 1}, {"pc", 3}}));

    const std::string token = sign_in(web());
    const site_reply page = web().answer(request("GET", "/teacher/lessons/pc/", "", {cookie(token)}));
    // Among the pieces looked for are Ann's row with 2 answered, 1 right and 50.00, and one
    // student in the band 60-69, which is the third with 66.67.
    ASSERT_EQ(page.status, 200);
    // Each student a row, the name as text.
    for (const char* row : {"<td data-value=\"Ann Lee\">Ann Lee</td><td class=\"n\" data-value=\"2\">2</td><td class=\"n\" "
                            "data-value=\"1\">1</td><td class=\"n\" data-value=\"50.00\">50.00</td>",
                            "&lt;script&gt;alert(1)&lt;/script&gt; Bö", "answer 3 (2 times)", "answer 4 (1 time)",
                            "none wrong", "<th scope=\"row\">60-69</th><td class=\"n\">1</td>"})
        EXPECT_NE(page.body.find(row), std::string::npos) << row;
    EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.body.find("Di Ng"), std::string::npos);
    EXPECT_EQ(header_of(page, "Cache-Control"), "no-store");
    EXPECT_NE(header_of(page, "Content-Security-Policy").find("script-src 'self';"), std::string::npos);

    // The third record stored is the only one after 2, so its name must be there and the first
    // one's must not.
    const site_reply rows = web().answer(request("GET", "/teacher/lessons/pc/rows?after=2", "", {cookie(token)}));
    EXPECT_EQ(rows.status, 200);
    EXPECT_NE(rows.body.find("Cy"), std::string::npos);
    EXPECT_EQ(rows.body.find("Ann"), std::string::npos);
}

TEST_P(teacher_test, answers_only_the_pages_it_has) {
    const std::string token = sign_in(web());
    struct path_case {
        const char* target;
        int status;
        std::string location;
    };
    // An empty location means that no such header may be sent. The number of twenty nines does not
    // fit in 64 bits and must be refused as a bad request, not wrapped round or cut down.
    const std::vector<path_case> cases = {
        {"/teacher", 308, "/teacher/"},
        {"/teacher/lessons/pc", 303, "/teacher/lessons/pc/"},
        {"/teacher/lessons/pc/", 200, ""},
        {"/teacher/teacher.js", 200, ""},
        {"/teacher/teacher.css", 200, ""},
        {"/teacher/lessons/nope/", 404, ""},
        {"/teacher/lessons/pc/nothing", 404, ""},
        {"/teacher/lessons/../", 404, ""},
        {"/teacher/nothing", 404, ""},
        {"/teacher/lessons/pc/rows?after=1", 200, ""},
        {"/teacher/lessons/pc/rows?after=-1", 400, ""},
        {"/teacher/lessons/pc/rows?after=99999999999999999999", 400, ""},
        // No header made of what the address says.
        {"/teacher/lessons/a%0d%0aSet-Cookie:%20x=y", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const site_reply r = web().answer(request("GET", c.target, "", {cookie(token)}));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(header_of(r, "Location"), c.location);
        // In the last case the address holds an encoded line break. A lesson's address without its
        // final slash is normally redirected, so the unknown lesson must be answered 404 before a
        // Location is made from it.
        EXPECT_TRUE(header_of(r, "Set-Cookie").empty());
    }
}

TEST(teacher_pages_test, bands_percents_by_tens_with_a_hundred_in_the_last) {
    std::vector<stored_result> results;
    // 0 and 9.99 fall in the first band, 10 opens the second, 55.5 is in the sixth and 89.99 still
    // in the ninth. 90 and 100 share the tenth, where dividing 100 by ten would point to an
    // eleventh. The eighth result has no summary and is in no band, so the counts add up to 7.
    for (const double p : {0.0, 9.99, 10.0, 55.5, 89.99, 90.0, 100.0}) {
        stored_result r;
        r.has_summary = true;
        r.percent = p;
        results.push_back(r);
    }
    results.emplace_back();  // a run with no result line
    EXPECT_EQ(teacher::percent_bands(results), (std::vector<std::int64_t>{2, 1, 0, 0, 0, 1, 0, 0, 1, 2}));
}

TEST_P(teacher_test, downloads_are_the_results_commands_bytes) {
    for (const auto& r : known_class()) store().add_record(r);
    const std::string token = sign_in(web());
    struct download_case {
        const char* target;
        std::string args;
        std::string type;
    };
    const std::vector<download_case> cases = {
        {"/teacher/lessons/pc/results.csv", "--csv --lesson pc", "text/csv; charset=utf-8"},
        {"/teacher/lessons/pc/results.csv?bom=1", "--csv --bom --lesson pc", "text/csv; charset=utf-8"},
        {"/teacher/lessons/pc/stulist.txt", "--stulist --lesson pc", "text/plain; charset=IBM850"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const site_reply r = web().answer(request("GET", c.target, "", {cookie(token)}));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_NE(header_of(r, "Content-Disposition").find("attachment"), std::string::npos);
        // The whole body is compared with the command's output, so line ends, encoding and byte
        // order mark must agree to the byte.
        EXPECT_EQ(r.body, command(c.args));
    }
    const std::string csv = web().answer(request("GET", "/teacher/lessons/pc/results.csv", "", {cookie(token)})).body;
    // The apostrophe makes a spreadsheet take the name as text instead of running it. The field is
    // quoted, with the quotes inside it doubled.
    EXPECT_NE(csv.find("\r\n\"'=HYPERLINK(\"\"x\"\") Cy\",3,2,66.67,"), std::string::npos) << csv;
    // The byte order mark comes only when the address asks for it with bom=1.
    EXPECT_EQ(csv.find("\xEF\xBB\xBF"), std::string::npos);
    const std::string list = web().answer(request("GET", "/teacher/lessons/pc/stulist.txt", "", {cookie(token)})).body;
    EXPECT_NE(list.find("B\x94  2.00, 0.00, 0.00 \r\n"), std::string::npos);  // ö in code page 850
}

TEST_P(teacher_test, deletes_one_lessons_results_after_asking) {
    for (const auto& r : known_class()) store().add_record(r);
    auto elsewhere = record_of(9, "Di", "Ng", {ans("KEYBOARD.que", 1, 2, 2)});
    elsewhere.lesson = "other";
    store().add_record(elsewhere);
    const std::string token = sign_in(web());
    // Opening the address only asks: it names the number of records and holds the form's token,
    // and all three records must still be there afterwards.
    const site_reply ask = web().answer(request("GET", "/teacher/lessons/pc/delete", "", {cookie(token)}));
    EXPECT_EQ(ask.status, 200);
    EXPECT_NE(ask.body.find("3 records"), std::string::npos);
    EXPECT_NE(ask.body.find("value=\"" + teacher::teacher_site::csrf_token(token) + "\""), std::string::npos);
    EXPECT_EQ(store().results("pc").size(), 3u);

    const auto post = [&](const std::string& body) {
        return web().answer(request("POST", "/teacher/lessons/pc/delete", body, {cookie(token), {"Origin", "http://class.example"}}));
    };
    // The token is right, so this is 400 for a missing confirmation and not 403.
    EXPECT_EQ(post(form_csrf(token)).status, 400);  // not confirmed
    EXPECT_EQ(store().results("pc").size(), 3u);
    const site_reply done = post(form_csrf(token) + "&confirm=yes");
    EXPECT_EQ(done.status, 303);
    EXPECT_EQ(header_of(done, "Location"), "/teacher/lessons/pc/");
    EXPECT_TRUE(store().results("pc").empty());
    // The answers must go with their records, or the figures by question would still count
    // students who are gone.
    EXPECT_TRUE(store().question_statistics("pc").empty());
    EXPECT_EQ(store().results("other").size(), 1u);
    // The other lesson keeps its record and that record's answers, though they are for the same
    // question file.
    EXPECT_EQ(store().answers(elsewhere.id).size(), 1u);
}

// What a stream sent, waited for without a clock in the assertion.
struct heard {
    // Guards the text and the flag, because the stream may call back on a thread other than the
    // test's.
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool ended = false;
    // Returns at once if the text has already arrived, since the condition is checked before
    // waiting. The 30 seconds only bound a failure, which gives false.
    bool wait_for(const std::string& what) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return text.find(what) != std::string::npos; });
    }
};

TEST_P(teacher_test, events_tell_an_open_page_of_records_stored_after_on_any_server) {
    const std::string token = sign_in(web());
    const site_reply r = web().answer(request("GET", "/teacher/lessons/pc/events", "", {cookie(token)}));
    ASSERT_EQ(r.status, 200);
    ASSERT_TRUE(r.stream);
    EXPECT_EQ(r.content_type, "text/event-stream");
    heard got;
    // Takes two callbacks, one for each piece of text and one for the end. Pieces are joined, so
    // an event split between two calls is still found.
    r.stream->start(
        [&got](std::string more) {
            std::lock_guard<std::mutex> lock(got.mutex);
            got.text += more;
            got.changed.notify_all();
        },
        [&got] {
            std::lock_guard<std::mutex> lock(got.mutex);
            got.ended = true;
        });
    // Waits for the stream's first words before storing anything, so that the records below are
    // stored after the page has opened.
    ASSERT_TRUE(got.wait_for("retry: "));
    // Another lesson's record tells this page nothing; this lesson's does. On PostgreSQL it comes
    // through another server.
    const auto second = start(false);
    result_store& by = GetParam() == backend::postgres ? *second->store : store();
    auto elsewhere = known_class()[0];
    elsewhere.lesson = "other";
    // An id of its own, different from the numbered ones of the class.
    elsewhere.id = std::string(32, 'e');
    by.add_record(elsewhere);
    by.add_record(known_class()[1]);
    ASSERT_TRUE(got.wait_for("event: record\ndata: pc\n\n")) << got.text;
    // The other lesson's record was stored first, so its event would have come before the one just
    // waited for. That is why its absence can be checked without a further wait.
    EXPECT_EQ(got.text.find("data: other"), std::string::npos);
    // The callbacks refer to got, which is declared after the reply and so destroyed before it;
    // the stream is stopped while got still exists.
    r.stream->stop();

    // Without a session, no stream.
    const site_reply refused = web().answer(request("GET", "/teacher/lessons/pc/events"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_FALSE(refused.stream);
}

// The same over a real connection: the headers, then an event, from the server's own loop.
TEST_P(teacher_test, events_come_over_http_as_records_are_stored) {
    listen_options listen;
    // Port 0 lets the system choose a free one, which server.port() then tells, so tests can run
    // side by side.
    listen.port = 0;
    listen.threads = 2;
    listen.log = false;
    http_server server(web(), listen);
    // Running the server blocks until it is stopped, so it gets a thread of its own.
    std::thread running([&] { server.run(false); });
    // Signs in on the site object itself. The server answers from that same site, so the token is
    // good over the connection too.
    const std::string token = sign_in(web());

    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), server.port()});
    const std::string ask = "GET /teacher/lessons/pc/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                            std::string(teacher::cookie_name) + "=" + token + "\r\nAccept: text/event-stream\r\n\r\n";
    net::write(socket, net::buffer(ask));
    std::string got;
    // Keeps everything read in got, so text that arrived together with an earlier match is found
    // without reading again. It ends at a match or at the first error, and a closed connection
    // gives false.
    const auto read_until = [&](const std::string& what) {
        boost::system::error_code ec;
        while (got.find(what) == std::string::npos && !ec) {
            char buffer[512];
            got.append(buffer, socket.read_some(net::buffer(buffer), ec));
        }
        return got.find(what) != std::string::npos;
    };
    // The headers come before the body, so once this text is in, the three checks after it can
    // search got without reading more.
    ASSERT_TRUE(read_until("retry: ")) << got;
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
    EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(got.find("X-Content-Type-Options: nosniff"), std::string::npos);
    const auto second = start(false);
    (GetParam() == backend::postgres ? *second->store : store()).add_record(known_class()[2]);
    EXPECT_TRUE(read_until("event: record\ndata: pc\n\n")) << got;
    // Stopping ends the stream: the connection is closed after it.
    server.stop();
    // Reads away whatever was still on its way until the connection ends. It must end with eof,
    // the orderly close; a reset connection would leave another error and fail.
    boost::system::error_code ec;
    char rest[64];
    while (!ec) socket.read_some(net::buffer(rest), ec);
    EXPECT_EQ(ec, net::error::eof);
    socket.close();
    // The server has been stopped by now, so run returns and the join ends. A thread destroyed
    // without being joined would terminate the whole program.
    running.join();
}

// Runs every TEST_P above once for each backend, with the backend's name at the end of the test's
// name. The test of the percent bands needs no store and runs once.
INSTANTIATE_TEST_SUITE_P(both_stores, teacher_test, testing::Values(backend::sqlite, backend::postgres),
                         [](const auto& info) { return server_testing::backend_name(info.param); });

}  // namespace
