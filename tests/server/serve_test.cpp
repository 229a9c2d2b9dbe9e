// pictutor-server's web answers over loopback, to a small client of the test's own: a published
// lesson's files, records taken once, and nothing served that is not the site's.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>

#include "host/common/run_record.h"
#include "server/http/http_server.h"
#include "server/http/site.h"
#include "http_client.h"
#include "server_testing.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace server;

// A status of -1 means no HTTP answer came at all; body then holds the socket error's text, so a
// test that prints the body on failure also shows why the connection broke.
struct answer {
    int status = 0;
    std::string body;
    http::fields headers;
};

// Opens a new connection, sends one HTTP/1.1 request and blocks until the answer is read; the
// socket closes on return, so calls share nothing on the client's side. An empty body sends
// neither a content type nor a length.
answer ask(unsigned short port, const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& content_type = "application/json") {
    net::io_context ioc;
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return {-1, ec.message(), {}};
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (!body.empty()) {
        req.set(http::field::content_type, content_type);
        req.body() = body;
        // Sets Content-Length from the body's size, so that the server can tell where the request
        // ends.
        req.prepare_payload();
    }
    // The error left in ec is not looked at: the read below overwrites it, and only that one
    // decides whether there was an answer.
    http::write(socket, req, ec);
    // A refused body may close the connection before all of it is sent; the answer still comes.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // An answer to HEAD may give the Content-Length of a body that never follows. Without this the
    // parser would wait for those bytes.
    parser.skip(method == "HEAD");
    http::read(socket, buffer, parser, ec);
    if (ec) return {-1, ec.message(), {}};
    answer a;
    a.status = static_cast<int>(parser.get().result_int());
    a.body = parser.get().body();
    // The fields are copied because they must outlive the parser. As set replaces, a header sent
    // more than once keeps its last value only.
    for (const auto& f : parser.get()) a.headers.set(f.name_string(), f.value());
    return a;
}

// The identity, 64 times 'b', is the one SetUp publishes "pc" under. The two must stay alike, or
// the cases built from this record would name a lesson identity the store does not have.
std::string record_json(const std::string& id, const std::string& first = "Ann") {
    return server_testing::record_body(id, "sha256:" + std::string(64, 'b'), first);
}

// The fields are declared in the order they are built on each other, so they are destroyed the
// other way round: the server before the site, the site before the store, and the scratch folder
// last.
class serve_test : public testing::Test {
protected:
    void SetUp() override {
        server_testing::make_player(dir.path() / "site" / "player");
        // Beside the player, what must never be served.
        dir.write("site/secret.txt", "not for the web");
        // One secret lies one level above the player and this one two levels above, so that both
        // "../secret.txt" and "../../secret.txt" would find something if a path could climb out.
        dir.write("secret.txt", "not for the web");
        store = open_store(dir.path() / "data", "");
        // The picture's length of 5 is given because its first byte is NUL: made from the literal
        // alone, the string would be empty.
        store->publish_lesson({"pc", "The Personal Computer", "sha256:" + std::string(64, 'b'), utc_now(), 0},
                              {{"lesson/TOP.pic", "application/octet-stream", std::string("\x00\x01pic", 5)},
                               {"lesson/files.json", "application/json", "{\"files\": [\"TOP.pic\"]}\n"}});
        answers.emplace(*store, site_options{dir.path() / "site" / "player", "'self'", false});
        listen_options listen;
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
        // number it chose is read from the server afterwards, before the thread starts, so no test
        // races with run to learn it.
        listen.port = 0;
        listen.threads = 2;
        listen.log = false;
        server.emplace(*answers, listen);
        port = server->port();
        // run keeps its thread until stop is called, so it gets one of its own and the test's
        // thread is left free to be the client.
        running = std::thread([this] { server->run(false); });
    }
    void TearDown() override {
        // stop must come before join, or join would wait for ever. Both checks matter: server is
        // still empty when SetUp failed early, and the thread is no longer joinable after the test
        // that stops the server itself. That test also means stop is called twice on one server.
        if (server) server->stop();
        if (running.joinable()) running.join();
    }

    server_testing::scratch dir{"serve"};
    std::unique_ptr<result_store> store;
    std::optional<site> answers;
    std::optional<http_server> server;
    std::thread running;
    unsigned short port = 0;
};

// Looks for each directive within the policy, so others may stand beside them. A missing header
// reads as an empty string and fails here too, as does an answer that never came.
void expect_security_headers(const answer& a) {
    const std::string csp(a.headers["Content-Security-Policy"]);
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'self'"), std::string::npos) << csp;
    EXPECT_EQ(a.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(a.headers["Referrer-Policy"], "no-referrer");
}

// An empty content_type is not checked either, which the redirect's row relies on.
struct get_case {
    const char* target;
    int status;
    std::string body;  // empty: not checked
    std::string content_type;
};

// The lesson's own files come from the store and the player's from the folder, both under /pc/. A
// refused path must look like a plain 404 with JSON, whichever rule refused it.
TEST_F(serve_test, serves_a_published_lessons_site_and_nothing_else) {
    // The escapes spell the same few characters in other ways: %54 is "T", so %54OP.pic is TOP.pic
    // and is served, while %2e is a dot, %2f a slash, %5c a backslash and %00 a NUL. %zz is no
    // hexadecimal number, and %ff alone is not UTF-8.
    const std::vector<get_case> cases = {
        {"/pc/", 200, "player file index.html\n", "text/html; charset=utf-8"},
        {"/pc/pictutor.js", 200, "player file pictutor.js\n", "text/javascript; charset=utf-8"},
        {"/pc/pictutor-engine.wasm", 200, "player file pictutor-engine.wasm\n", "application/wasm"},
        {"/pc/lesson/TOP.pic", 200, std::string("\x00\x01pic", 5), "application/octet-stream"},
        {"/pc/lesson/files.json?v=2", 200, "{\"files\": [\"TOP.pic\"]}\n", "application/json"},
        {"/pc/lesson/%54OP.pic", 200, std::string("\x00\x01pic", 5), "application/octet-stream"},
        {"/healthz", 200, "{\"status\": \"ok\"}\n", "application/json"},
        {"/pc", 308, "", ""},
        {"/pc/lesson/MISSING.pic", 404, "", "application/json"},
        {"/garden/", 404, "", "application/json"},
        {"/garden/index.html", 404, "", "application/json"},
        {"/", 404, "", "application/json"},
        // Out of the site, however spelt.
        {"/pc/../secret.txt", 404, "", "application/json"},
        {"/pc/lesson/../../secret.txt", 404, "", "application/json"},
        {"/pc/%2e%2e/secret.txt", 404, "", "application/json"},
        {"/pc/%2E%2E/%2e%2E/secret.txt", 404, "", "application/json"},
        {"/pc/..%2fsecret.txt", 404, "", "application/json"},
        {"/pc/lesson%2f..%2f..%2fsecret.txt", 404, "", "application/json"},
        {"/pc/..%5csecret.txt", 404, "", "application/json"},
        {"/pc/./index.html", 404, "", "application/json"},
        {"/pc//index.html", 404, "", "application/json"},
        {"/pc/index.html%00.js", 404, "", "application/json"},
        {"/pc/%zz", 404, "", "application/json"},
        {"/pc/%ff", 404, "", "application/json"},
        {"/pc/player/index.html", 404, "", "application/json"},
        {"/pc/secret.txt", 404, "", "application/json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const answer a = ask(port, "GET", c.target);
        EXPECT_EQ(a.status, c.status) << a.body;
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body);
        }
        // Checked for every row, also those with no expected body, so a secret sent along with the
        // right status would still be noticed.
        EXPECT_EQ(a.body.find("not for the web"), std::string::npos);
        if (!c.content_type.empty()) {
            EXPECT_EQ(a.headers["Content-Type"], c.content_type);
        }
        expect_security_headers(a);
    }
    // The slash matters to the page: from /pc a browser would resolve a relative pictutor.js to
    // /pictutor.js, from /pc/ to /pc/pictutor.js.
    EXPECT_EQ(ask(port, "GET", "/pc").headers["Location"], "/pc/");
    const answer head = ask(port, "HEAD", "/pc/pictutor.js");
    EXPECT_EQ(head.status, 200);
    // HEAD must give the length a GET would have, here 24 bytes with the newline, though no body
    // is sent.
    EXPECT_EQ(head.headers["Content-Length"], std::to_string(std::string("player file pictutor.js\n").size()));
    EXPECT_EQ(ask(port, "DELETE", "/pc/").status, 405);
}

// The first request makes the server miss the lesson before it exists. The second must then find
// it without a restart, so an earlier 404 may not be remembered.
TEST_F(serve_test, serves_a_lesson_published_while_it_runs) {
    EXPECT_EQ(ask(port, "GET", "/garden/lesson/TOP.pic").status, 404);
    store->publish_lesson({"garden", "In the garden", "sha256:" + std::string(64, 'c'), utc_now(), 0},
                          {{"lesson/TOP.pic", "application/octet-stream", "garden"}});
    const answer a = ask(port, "GET", "/garden/lesson/TOP.pic");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "garden");
}

struct post_case {
    const char* what;
    std::string target;
    std::string body;
    int status;
    std::string said;  // in the answer's body
};

// The rows run in order against one store, and the second depends on the first: the same body is
// stored with 201, then answered 200 as a duplicate. Each refused row differs from a good record
// in one thing, or is no record at all.
TEST_F(serve_test, takes_each_record_once_and_refuses_what_is_none) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string good = record_json(id);
    // Returns the good record with the first match of from replaced. The check is there because a
    // text no longer found would leave the record good, and the row would then test nothing.
    const auto with = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    // The oversized record is padded with spaces, which JSON allows at its end, so only its size
    // can be the reason for refusal. The bytes c1 a1 are a two-byte spelling of "a" (1 * 64 + 33 =
    // 97), which UTF-8 forbids, and ff occurs in no UTF-8 text. Where "id" is looked for with
    // backslashes, the message is itself inside a JSON string.
    const std::vector<post_case> cases = {
        {"a record", "/pc/records", good, 201, "\"stored\""},
        {"the same record again", "/pc/records", good, 200, "\"duplicate\""},
        {"another record", "/pc/records", record_json("fedcba9876543210fedcba9876543210", "Zoë"), 201, "\"stored\""},
        {"for a lesson not published", "/garden/records", record_json("11111111111111111111111111111111"), 404,
         "no such lesson"},
        {"by an identity no lesson had", "/api/records", with(std::string(64, 'b'), std::string(64, 'd')), 404,
         "no published lesson has this identity"},
        {"larger than a record can be", "/pc/records", good + std::string(2 * 1024 * 1024, ' '), 413, "too large"},
        {"not JSON", "/pc/records", "{\"schema\": ", 400, "not JSON"},
        {"not UTF-8", "/pc/records", with("\"Ann\"", "\"An\xff\""), 400, "not UTF-8"},
        {"an overlong UTF-8 sequence", "/pc/records", with("\"Ann\"", "\"An\xc1\xa1\""), 400, "not UTF-8"},
        {"another schema", "/pc/records", with("pictutor-answer-record/1", "pictutor-answer-record/2"), 400, "schema"},
        {"an id too short", "/pc/records", with(id, id.substr(1)), 400, "\\\"id\\\""},
        {"an id in capitals", "/pc/records", with(id, "0123456789ABCDEF0123456789ABCDEF"), 400, "\\\"id\\\""},
        {"a name longer than the sign-in keeps", "/pc/records", with("\"Ann\"", "\"Annabelle-Josephine\""), 400,
         "first_name"},
        {"an answer box beyond five", "/pc/records", with("\"chosen\": 2", "\"chosen\": 6"), 400, "chosen"},
        {"a line the class list cannot hold", "/pc/records", with("\"line\": \"Ann", "\"line\": \"\\u4e00Ann"), 400,
         "line"},
        {"nested too deeply", "/pc/records", std::string(100, '[') + std::string(100, ']'), 400, "nested"},
        {"an array", "/pc/records", "[]", 400, "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const answer a = ask(port, "POST", c.target, c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_NE(a.body.find(c.said), std::string::npos) << a.body;
        expect_security_headers(a);
    }
    const auto results = store->results("");
    // Two rows were answered 201, so two records must be there, in the order sent; a refused or
    // repeated one would change the count. Asserted, since the next lines index into the list.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].id, id);
    EXPECT_EQ(results[1].first_name, "Zoë");
    // The duplicate must not have added its answers to the first record's.
    EXPECT_EQ(store->answers(id).size(), 1u);
    EXPECT_EQ(ask(port, "GET", "/pc/records").status, 405);
}

// The same 2 MiB of spaces goes to three paths: too large for a record and for a publish request,
// but read whole as a save, which is then refused with 403 for want of a sign-in. At 33 MiB the
// save too gets 413, so its bound lies between the two sizes.
TEST_F(serve_test, bounds_each_body_by_what_its_path_may_carry) {
    const std::vector<post_case> cases = {
        {"a record larger than a record can be", "/pc/records", std::string(2 * 1024 * 1024, ' '), 413, "too large"},
        // An editor's save may carry pictures: read whole, then refused here as no teacher signed in.
        {"an editor's save larger than a record", "/teacher/edit/pc/api/save", std::string(2 * 1024 * 1024, ' '), 403,
         "sign"},
        {"an editor's save beyond its own bound", "/teacher/edit/pc/api/save", std::string(33 * 1024 * 1024, ' '), 413,
         "too large"},
        {"another editor request larger than a record", "/teacher/edit/pc/api/publish", std::string(2 * 1024 * 1024, ' '),
         413, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const answer a = ask(port, "POST", c.target, c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_NE(a.body.find(c.said), std::string::npos) << a.body;
    }
}

// Keeps one socket for all its requests, unlike ask, to see that an answer leaves the connection
// usable and that an open but idle client does not hold up the stop.
TEST_F(serve_test, answers_requests_on_one_kept_alive_connection_and_stops_when_told) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // Shared by all the reads: a read may take in more bytes than its message needs, and those
    // belong to the next one.
    beast::flat_buffer buffer;
    for (const char* target : {"/pc/lesson/TOP.pic", "/pc/", "/healthz"}) {
        http::request<http::empty_body> req(http::verb::get, target, 11);
        req.set(http::field::host, "127.0.0.1");
        http::write(socket, req);
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        EXPECT_EQ(res.result_int(), 200u) << target;
        EXPECT_TRUE(res.keep_alive());
    }
    // Idle now: stopping closes it, and run returns.
    server->stop();
    // Would hang if run waited for the idle client. It also leaves the thread not joinable, which
    // TearDown checks for.
    running.join();
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(socket, buffer, res, ec);
    // How a closed connection shows depends on the moment and the system, so a clean end and a
    // reset both count. An answer or another error does not.
    EXPECT_TRUE(ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset)
        << ec.message();
    EXPECT_EQ(ask(port, "GET", "/healthz").status, -1) << "still listening";
}

}  // namespace
