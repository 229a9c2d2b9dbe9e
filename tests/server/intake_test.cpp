// How records come in, and what the server does with a client that misbehaves: the lesson found
// by any identity it was published with, the record limit of one address, the connection cap, a
// request too slow, a disk that fills. A server of the test's own over loopback.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <thread>

#include "host/common/run_record.h"
#include "http_client.h"
#include "server/http/http_server.h"
#include "server/http/rate_limit.h"
#include "server/http/site.h"
#include "server/store/sql_connection.h"
#include "server_testing.h"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace server;
using namespace server_testing;

// One letter repeated 64 times after the prefix stands in for a digest, so a test names a lesson
// version by a single character. Different letters give different identities.
std::string identity_of(char c) { return "sha256:" + std::string(64, c); }

// Builds a request to hand straight to a site, with no socket between. The client address is the
// one the record limit counts against, so a test that sends many records has to vary it.
site_request request(const std::string& method, const std::string& target, const std::string& body,
                     const std::string& client = "127.0.0.1") {
    site_request r;
    r.method = method;
    r.target = target;
    r.body = body;
    r.client = client;
    return r;
}

// One call to the limiter. The cases share a single limiter and run in order, so each depends on
// the tokens the earlier ones left.
struct take_case {
    double at;  // seconds from the start
    const char* client;
    bool taken;
    long retry_after;  // when not taken
};

TEST(rate_limiter, lets_a_burst_through_then_the_rate_and_each_address_apart) {
    // Ten tokens a second, at most three saved up, two addresses remembered. At 0.1 s address a
    // has regained 0.1 * 10 = 1 token, so one call passes and the next is refused. By 1.0 s it
    // would have gained nine, but the cap leaves three. At 5.0 s a and b are full again and can be
    // forgotten without changing any answer. Had c been dropped when d came, it would have started
    // over with three tokens and its fourth call would have passed.
    rate_limiter limit(10, 3, 2);
    // Time is passed in rather than read from the clock, so the seconds in the table cost no
    // waiting and the results don't depend on the machine's speed.
    const auto start = rate_limiter::clock::time_point{} + std::chrono::hours(1);
    const std::vector<take_case> cases = {
        {0.0, "a", true, 0},    {0.0, "a", true, 0},    {0.0, "a", true, 0},
        {0.0, "a", false, 1},   // the burst spent; a token in 0.1 s, said as a whole second
        {0.0, "b", true, 0},    // another address has its own
        {0.1, "a", true, 0},    {0.1, "a", false, 1},
        {1.0, "a", true, 0},    {1.0, "a", true, 0},    {1.0, "a", true, 0},  // refilled, to the burst only
        {1.0, "a", false, 1},
        // More addresses than it remembers: the full buckets are forgotten, not the busy one.
        {5.0, "c", true, 0},    {5.0, "d", true, 0},    {5.0, "c", true, 0}, {5.0, "c", true, 0},
        {5.0, "c", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + " " + c.client);
        std::chrono::seconds wait{0};
        const auto now = start + std::chrono::duration_cast<rate_limiter::clock::duration>(std::chrono::duration<double>(c.at));
        EXPECT_EQ(limit.take(c.client, now, wait), c.taken);
        // The wait is compared only for a refused call, as the table gives it a meaning only
        // there.
        if (!c.taken) {
            EXPECT_EQ(wait.count(), c.retry_after);
        }
    }
}

class identity_test : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        place = new_store_place(GetParam());
        make_player(place.data->path() / "player");
        open();
    }
    // Also used to open the same place a second time, after a test has changed the database
    // underneath. The site is built on the store, so the store has to be opened first.
    void open() {
        store = open_at(place);
        answers.emplace(*store, site_options{place.data->path() / "player", "'self'", false});
    }
    // Publishes without any files: the identity is given outright, and these tests look only at
    // which lesson it leads to.
    void publish(const std::string& name, char identity) {
        store->publish_lesson({name, "The Personal Computer", identity_of(identity), utc_now(), 0}, {});
    }
    site_reply post(const std::string& target, const std::string& id, char identity) {
        return answers->answer(request("POST", target, record_body(id, identity_of(identity))));
    }
    // The empty name asks for the results of all lessons, so a record filed under the wrong lesson
    // is still found and shows up as a wrong name. An empty return means the record was not
    // stored.
    std::string lesson_of(const std::string& id) {
        for (const auto& r : store->results(""))
            if (r.id == id) return r.lesson;
        return "";
    }

    store_place place;
    // Declared before the site that is built on it: members are destroyed in reverse order, so the
    // site goes first.
    std::unique_ptr<result_store> store;
    std::optional<site> answers;
};

struct identity_case {
    const char* what;
    std::string target;
    char identity;
    int status;
    std::string lesson;  // stored under; empty: not stored
};

// Identity b ends up published under both pc and pc-copy, and the latest publication decides,
// which is pc again. Identity a is no longer the current version of pc but still leads there. The
// route with a lesson's name in it does not look the identity up, so even the unknown d is taken
// for garden.
TEST_P(identity_test, takes_a_record_for_every_version_a_lesson_was_published_as) {
    publish("pc", 'a');
    publish("pc", 'b');  // corrected during the class
    publish("garden", 'c');
    publish("pc-copy", 'b');  // the same files under another name, later
    publish("pc", 'b');       // and the first again, so that it is the one that has them now
    const std::vector<identity_case> cases = {
        {"the version before", "/api/records", 'a', 201, "pc"},
        {"the version now", "/api/records", 'b', 201, "pc"},
        {"another lesson", "/api/records", 'c', 201, "garden"},
        {"no lesson ever", "/api/records", 'd', 404, ""},
        {"by name, whatever its identity", "/garden/records", 'd', 201, "garden"},
    };
    unsigned long n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new id for each case, since a repeated one would be answered 200 as a duplicate and
        // hide what the case is about.
        const std::string id = record_id(++n);
        const site_reply r = post(c.target, id, c.identity);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(lesson_of(id), c.lesson);
    }
    // Id 1 was stored by the first case, so sending it again is acknowledged with 200 rather than
    // 201.
    EXPECT_EQ(post("/api/records", record_id(1), 'a').status, 200);
    EXPECT_EQ(answers->answer(request("GET", "/api/records", "")).status, 405);
}

TEST_P(identity_test, remembers_the_identities_of_lessons_published_before_it_kept_them) {
    publish("pc", 'a');
    // Both are let go before the schema is changed by hand, so that open() below starts from the
    // database alone, with nothing remembered in memory.
    store.reset();
    answers.reset();
    {
        // The database as the first schema left it: the lesson, and no history of identities.
        auto raw = GetParam() == backend::sqlite
                       ? connect_sqlite((place.data->path() / "data" / "pictutor.sqlite3").string())
                       : connect_postgres(place.database);
        raw->execute("DROP TABLE draft_files");
        raw->execute("DROP TABLE drafts");
        raw->execute("ALTER TABLE lessons DROP COLUMN edit_version");
        raw->execute("DROP TABLE lesson_identities");
        // With the later versions struck from the table, the next open takes the database for one
        // at version 1 and upgrades it. What those versions added is dropped above, so that the
        // upgrade can create it again.
        raw->execute("DELETE FROM schema_version WHERE version > 1");
    }
    open();
    EXPECT_EQ(store->schema_version(), latest_schema_version());
    // The history table was dropped with its rows, so identity a can be found now only if the
    // upgrade filled the new table from the lessons themselves.
    ASSERT_TRUE(store->find_lesson_by_identity(identity_of('a')));
    EXPECT_EQ(store->find_lesson_by_identity(identity_of('a'))->name, "pc");
    // A new version must add to the rebuilt history, not replace it: a still leads to pc after b
    // is published.
    publish("pc", 'b');
    EXPECT_EQ(store->find_lesson_by_identity(identity_of('a'))->name, "pc");
    EXPECT_FALSE(store->find_lesson_by_identity(identity_of('c')));
}

INSTANTIATE_TEST_SUITE_P(both, identity_test, testing::Values(backend::sqlite, backend::postgres),
                         [](const auto& info) { return backend_name(info.param); });

// The record the desktop program makes for a lesson folder names the lesson that folder was
// published as.
TEST(desktop_record, finds_the_lesson_published_from_its_folder) {
    scratch dir("desktop");
    fs::copy(PICTUTOR_TEST_LESSON, dir.path() / "lesson", fs::copy_options::recursive);
    make_player(dir.path() / "player");
    // Run as a separate process in the scratch folder, which is why its paths are relative. It has
    // ended by the time the store is opened below.
    const auto published = run_in(dir.path(), quoted(PICTUTOR_SERVER) + " publish lesson --name pc --player player --data data");
    ASSERT_EQ(published.status, 0) << published.err;
    host::record_keeper keeper(dir.path() / "lesson", nullptr);
    keeper.finish(0);
    auto store = open_store(dir.path() / "data", "");
    site answers(*store, site_options{dir.path() / "player", "'self'", false});
    // This route names no lesson, so the identity in the record is all there is to go by. A 201
    // therefore means that the keeper and the publish command work out the same identity from the
    // same files.
    const site_reply r = answers.answer(request("POST", "/api/records", host::record_json(keeper.record())));
    EXPECT_EQ(r.status, 201) << r.body;
    ASSERT_EQ(store->results("pc").size(), 1u);
}

// A server of the test's own with short timeouts and a small cap.
class abuse_test : public testing::Test {
protected:
    // Built from the bottom up, as each part works on the one before: store, site, server, and the
    // thread that runs it last.
    void SetUp() override {
        make_player(dir.path() / "player");
        store = open_store(dir.path() / "data", "");
        store->publish_lesson({"pc", "The Personal Computer", identity_of('b'), utc_now(), 0}, {});
        answers.emplace(*store, site_options{dir.path() / "player", "'self'", false});
        listen_options listen;
        // Port 0 lets the system pick a free one; the tests ask the server for it with port().
        listen.port = 0;
        listen.threads = 2;
        listen.log = false;
        // The cap test holds exactly this many connections open, so the two numbers have to change
        // together.
        listen.max_connections = 6;
        // Short enough to wait for in a test, yet longer than the one second between bytes in the
        // slow request.
        listen.read_timeout = std::chrono::seconds(2);
        server.emplace(*answers, listen);
        running = std::thread([this] { server->run(false); });
    }
    void TearDown() override {
        // run() returns only after the stop, so the join has to come second. Without the join,
        // destroying the running thread would end the whole test program.
        server->stop();
        running.join();
    }
    // Someone else, meanwhile: answered as ever.
    void expect_others_served() {
        // Static, so that ids go on rising across calls: a repeated id in the same store would get
        // 200 instead of the 201 expected here. The address is one no other test uses, so their
        // floods don't use up its record limit.
        static unsigned long n = 5000;
        http_client other(server->port(), "127.0.0.99");
        EXPECT_EQ(other.post("/api/records", record_body(record_id(++n), identity_of('b'))).status, 201);
        EXPECT_EQ(other.get("/healthz").status, 200);
    }
    // Bytes as sent, and what came back until the server closed.
    std::string raw(const std::string& bytes, std::chrono::milliseconds between = std::chrono::milliseconds(0)) {
        net::io_context ioc;
        tcp::socket s(ioc);
        s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
        boost::system::error_code ec;
        // With a pause the bytes go out one at a time, otherwise all in one write. A failed write
        // ends the sending but not the function, as the server may have answered and closed before
        // it had everything.
        for (std::size_t i = 0; i < bytes.size() && !ec; i += between.count() ? 1 : bytes.size()) {
            net::write(s, net::buffer(bytes.data() + i, between.count() ? 1 : bytes.size()), ec);
            if (between.count()) std::this_thread::sleep_for(between);
        }
        std::string got;
        char chunk[4096];
        // Reads until the connection ends. A server that keeps it alive holds this up until its
        // read timeout, which is why most of the requests below ask for the connection to be
        // closed.
        for (std::size_t n; (n = s.read_some(net::buffer(chunk), ec)) > 0 || !ec;) got.append(chunk, n);
        return got;
    }

    scratch dir{"abuse"};
    std::unique_ptr<result_store> store;
    std::optional<site> answers;
    std::optional<http_server> server;
    std::thread running;
};

struct raw_case {
    const char* what;
    std::string bytes;
    std::string answer;  // the status line's start
};

TEST_F(abuse_test, answers_each_bad_request_and_serves_others_after) {
    // A valid record for pc. Padded with spaces, which JSON allows at its end, it is wrong only in
    // its size; sent to garden, it is wrong only in its route.
    const std::string good = record_body(record_id(1), identity_of('b'));
    const auto post = [](const std::string& target, const std::string& body) {
        return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };
    const std::vector<raw_case> cases = {
        {"a body beyond 1 MiB", post("/api/records", good + std::string(1024 * 1024, ' ')), "HTTP/1.1 413"},
        {"a length beyond 1 MiB, not sent", "POST /api/records HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n",
         "HTTP/1.1 413"},
        {"not JSON", post("/api/records", "{\"schema\""), "HTTP/1.1 400"},
        {"not UTF-8", post("/api/records", "{\"id\": \"\xff\xfe\"}"), "HTTP/1.1 400"},
        {"headers beyond 8 KiB", "GET /healthz HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\n", "HTTP/1.1 431"},
        {"not HTTP", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400"},
        {"out of the site", "GET /pc/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404"},
        {"a record for no lesson", post("/garden/records", good), "HTTP/1.1 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = raw(c.bytes);
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << got.substr(0, 200);
        // Checked after each case rather than once at the end, so a request that harms the server
        // is named by its own trace.
        expect_others_served();
    }
}

TEST_F(abuse_test, answers_408_to_a_request_sent_a_byte_a_second) {
    std::string got;
    // The request is 52 bytes, so at this pace it would take most of a minute. A byte arrives
    // every second, within the two second timeout, so the 408 shows that the limit covers the
    // request as a whole and not each read.
    std::thread slow([&] { got = raw("POST /api/records HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", std::chrono::seconds(1)); });
    expect_others_served();
    // The thread writes its answer into got, which may be read only after the join.
    slow.join();
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 408") << got;
    // Sent nothing at all: closed without an answer.
    EXPECT_EQ(raw("", std::chrono::milliseconds(0)), "");
    expect_others_served();
}

TEST_F(abuse_test, answers_429_to_a_flood_of_records_from_one_address) {
    http_client flood(server->port(), "127.0.0.7");
    int stored = 0, limited = 0;
    const auto burst = static_cast<unsigned long>(limits::records_burst);
    // Twenty more than the burst. Tokens may come back while the loop runs, so how many are stored
    // isn't fixed: at least the burst, and fewer than all.
    for (unsigned long n = 1; n <= burst + 20; ++n) {
        const http_reply r = flood.post("/api/records", record_body(record_id(n), identity_of('b')));
        ASSERT_TRUE(r.status == 201 || r.status == 429) << r.status << " " << r.body;
        if (r.status == 201) ++stored;
        if (r.status == 429) {
            ++limited;
            EXPECT_GE(std::stoi(r.retry_after), 1);
        }
    }
    EXPECT_GE(stored, static_cast<int>(burst));
    EXPECT_GT(limited, 0);
    // Nothing refused was kept.
    EXPECT_EQ(store->results("").size(), static_cast<std::size_t>(stored));
    expect_others_served();
}

TEST_F(abuse_test, closes_connections_beyond_its_cap_at_once) {
    std::vector<std::unique_ptr<http_client>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(std::make_unique<http_client>(server->port(), "127.0.0.1"));
        // Waiting for the answer makes sure the server has taken the connection in and counted it
        // before the next is opened. The client then keeps it open.
        ASSERT_EQ(held.back()->get("/healthz").status, 200);
    }
    // The status -1 means that the connection ended without any HTTP answer.
    EXPECT_EQ(http_client(server->port(), "127.0.0.2").get("/healthz").status, -1);
    held.clear();
    // Room again once the server has seen them go: a bounded wait.
    int status = -1;
    for (int tries = 0; tries < 200 && status != 200; ++tries) {
        status = http_client(server->port(), "127.0.0.2").get("/healthz").status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, 200);
}

// A disk that fills, as SQLite sees one: a bound on the database's pages.
TEST(full_disk, answers_503_and_keeps_what_it_acknowledged) {
    scratch dir("full");
    make_player(dir.path() / "player");
    // The store is a temporary, closed at the end of this statement, before the file is opened
    // directly below.
    open_store(dir.path() / "data", "")->publish_lesson({"pc", "The Personal Computer", identity_of('b'), utc_now(), 0}, {});
    std::int64_t pages = 0;
    {
        auto raw = connect_sqlite((dir.path() / "data" / "pictutor.sqlite3").string());
        pages = std::stoll(*raw->query("PRAGMA page_count")[0][0]);
    }
    std::vector<std::pair<std::string, int>> sent;
    {
        // The bound is the size just measured plus eight pages: room for some records, but few
        // enough to run out well within the 400 tries.
        auto store = open_sqlite_store(dir.path() / "data", pages + 8);
        site answers(*store, site_options{dir.path() / "player", "'self'", false});
        int full = 0;
        for (unsigned long n = 1; n <= 400 && full < 3; ++n) {
            const std::string id = record_id(n);
            // The address changes every 50 records to stay below the record limit, as a 429 would
            // fail the check that follows.
            const site_reply r = answers.answer(request("POST", "/api/records", record_body(id, identity_of('b')),
                                                         "127.0.0." + std::to_string(n / 50 + 1)));
            ASSERT_TRUE(r.status == 201 || r.status == 503) << r.status << " " << r.body;
            full += r.status == 503;
            // Refused records are noted too, as the second half has to show that they left nothing
            // behind.
            sent.emplace_back(id, r.status);
        }
        ASSERT_EQ(full, 3) << "the store never filled";
        // Reading still works.
        EXPECT_EQ(answers.answer(request("GET", "/healthz", "")).status, 200);
    }
    // Opened again without the bound, as if space had been made, and from the file alone, so what
    // is found is what was really written.
    auto store = open_store(dir.path() / "data", "");
    site answers(*store, site_options{dir.path() / "player", "'self'", false});
    std::set<std::string> kept;
    for (const auto& r : store->results("")) kept.insert(r.id);
    std::size_t n = 0;
    for (const auto& [id, status] : sent) {
        SCOPED_TRACE(id);
        // Holds both ways: an acknowledged record is there, and one answered 503 is not there.
        EXPECT_EQ(kept.count(id), status == 201 ? 1u : 0u);
        const site_reply again = answers.answer(
            request("POST", "/api/records", record_body(id, identity_of('b')), "127.0.1." + std::to_string(++n / 50 + 1)));
        EXPECT_EQ(again.status, status == 201 ? 200 : 201);
    }
    // Counts rows rather than the ids in the set, so a record stored twice would show here.
    EXPECT_EQ(store->results("").size(), sent.size());
}

}  // namespace
