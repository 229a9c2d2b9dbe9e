// pictutor-server serve over HTTPS, as a process of its own, with a CA and a certificate for
// 127.0.0.1 made here: what a browser that verifies the server sees, what an older or plain
// client gets, and a certificate and key that cannot be used.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "http_client.h"
#include "server/store/passwords.h"
#include "server_testing.h"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace server_testing;

// Runs the server binary as a child process and talks to it through Boost.Beast clients that
// verify its certificate. The suite setup makes the keys and certificates, fills a store, and only
// then starts one tls_server, whose port, log and store the fixture's tests share. A request goes
// through ask, which builds a fresh client context, and then ask_tls, which opens a fresh
// connection, so no TLS session or cookie carries over between requests. The last test starts
// further server processes with unusable files and expects them to exit.
const std::string identity = "sha256:" + std::string(64, 'c');

// A CA, a server certificate it signed for IP 127.0.0.1, and a key of another pair; made with
// the openssl command (EC keys: quick).
void make_pki(const fs::path& dir) {
    fs::create_directories(dir);
    {
        // The inner block closes the stream, so the extension file is complete on disk before
        // openssl reads it through -extfile.
        std::ofstream ext(dir / "server.ext");
        // The address must stand in subjectAltName: the clients match the IP against that entry,
        // and the subject name "class server" plays no part in it.
        ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    // With -nodes the private keys are written unencrypted, so neither openssl nor the server has
    // to ask for a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // The steps depend on each other: the CA comes first, then the server's request, then the
    // signing that needs both. Joined with &&, the first failure ends the chain and gives the
    // status tested below. other.key is a valid key of the same kind that belongs to no
    // certificate made here.
    const auto r = run_in(
        dir, "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=pictutor test CA'"
             " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
             " && openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=class server'"
             " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2"
             " -extfile server.ext -out server.pem"
             " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.key");
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.out + r.err);
}

// Port 0 lets the system pick a free port, so the real one has to be read from what the server
// prints. The shared server and the refusal test both use this line, so their runs differ in the
// certificate and key alone.
std::string serve_line(const fs::path& dir, const fs::path& cert, const fs::path& key) {
    return quoted(PICTUTOR_SERVER) + " serve --listen 127.0.0.1:0 --data " + quoted((dir / "data").string()) +
           " --player " + quoted((dir / "player").string()) + " --tls-cert " + quoted(cert.string()) + " --tls-key " +
           quoted(key.string());
}

// `serve` over TLS as a process; ready when it says where it listens (https), SIGTERM at the end.
class tls_server {
public:
    // Starts the server and returns once its log names the port; until then it polls the log file,
    // to which standard error is redirected. The exec makes the server take the shell's place, so
    // pid_ is the server's own process and the later SIGTERM and waitpid reach it rather than a
    // shell in between.
    explicit tls_server(const fs::path& dir) : log_(dir / "serve-tls.log") {
        const std::string line =
            "exec " + serve_line(dir, dir / "pki/server.pem", dir / "pki/server.key") + " 2>" + quoted(log_.string());
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        // posix_spawn returns the error number itself, so anything but 0 is a failure. The cast
        // only fits the parameter type; the argument strings are not modified.
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            throw std::runtime_error("cannot start pictutor-server");
        const std::string said = " at https://127.0.0.1:";
        // With 20 ms of sleep a round, 1000 rounds allow about 20 seconds for the start.
        for (int tries = 0; tries < 1000; ++tries) {
            const std::string text = log();
            if (const auto at = text.find(said); at != std::string::npos && text.find("/NAME/", at) != std::string::npos) {
                port_ = static_cast<unsigned short>(std::stoi(text.substr(at + said.size())));
                return;
            }
            int status = 0;
            // With WNOHANG the call returns 0 while the server runs. Any other result ends the
            // wait at once, with the log text as the reason, instead of using up the remaining
            // rounds.
            if (::waitpid(pid_, &status, WNOHANG) != 0) {
                pid_ = -1;
                throw std::runtime_error("pictutor-server serve stopped: " + text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("pictutor-server serve did not come up over TLS: " + log());
    }
    // The second waitpid blocks until the server has ended, which both reaps the process and means
    // that it no longer uses the data folder when the suite goes on to delete place_.
    ~tls_server() {
        if (pid_ < 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would signal and wait for the same process a second time, so copying is ruled out.
    tls_server(const tls_server&) = delete;
    tls_server& operator=(const tls_server&) = delete;
    unsigned short port() const { return port_; }
    // Reads the file afresh on each call, so a failure message shows what the server has said up
    // to then. A file that does not exist yet gives an empty string, which the polling constructor
    // relies on.
    std::string log() const {
        std::ifstream f(log_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
    unsigned short port_ = 0;
};

// A failure to connect, shake hands, send or read leaves status at -1 with the reason in error, so
// a refused connection can be told from an HTTP error status.
struct tls_reply {
    int status = -1;  // -1: no answer
    std::string error;
    http::response<http::string_body> response;
    // A missing header and an empty one both come back as an empty string. Beast compares field
    // names without regard to case.
    std::string header(const std::string& name) const {
        const auto at = response.find(name);
        return at == response.end() ? std::string() : std::string(at->value());
    }
};

enum class offer { only_tls1_0, only_tls1_1, only_tls1_2, only_tls1_3, any_current };

// A client context that trusts only the test CA; `versions` the protocols it offers.
ssl::context client_context(const fs::path& ca, offer versions) {
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(ca.string());
    // Without verify_peer a client handshake would go through even with a certificate from an
    // unknown issuer, and the tests would prove nothing about the server's identity.
    ctx.set_verify_mode(ssl::verify_peer);
    // Equal lower and upper bounds leave one version on offer, so the handshake succeeds with
    // exactly that version or fails.
    const auto pin = [&](int version) {
        SSL_CTX_set_min_proto_version(ctx.native_handle(), version);
        SSL_CTX_set_max_proto_version(ctx.native_handle(), version);
    };
    switch (versions) {
        case offer::only_tls1_0:
        case offer::only_tls1_1:
            // OpenSSL 3 offers these only at security level 0: so that the refusal is the server's.
            SSL_CTX_set_security_level(ctx.native_handle(), 0);
            SSL_CTX_set_cipher_list(ctx.native_handle(), "DEFAULT:@SECLEVEL=0");
            pin(versions == offer::only_tls1_0 ? TLS1_VERSION : TLS1_1_VERSION);
            break;
        case offer::only_tls1_2: pin(TLS1_2_VERSION); break;
        case offer::only_tls1_3: pin(TLS1_3_VERSION); break;
        case offer::any_current: break;
    }
    return ctx;
}

// One request on a new TLS connection, the server's certificate verified for 127.0.0.1.
tls_reply ask_tls(ssl::context& ctx, unsigned short port, http::request<http::string_body> req) {
    net::io_context ioc;
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    // Must be set before the handshake, where verification takes place. Trust in the CA alone
    // would accept a certificate it signed for some other host.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
    tls_reply r;
    beast::error_code ec;
    // The steps share one error code and run only while it is clear, so the first failure skips
    // the rest and its message is the one reported.
    beast::get_lowest_layer(stream).socket().connect({net::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream.handshake(ssl::stream_base::client, ec);
    if (!ec) {
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        // Sets Content-Length from the body, so it has to follow the filling of the body.
        req.prepare_payload();
        http::write(stream, req, ec);
    }
    beast::flat_buffer buffer;
    if (!ec) http::read(stream, buffer, r.response, ec);
    if (ec) {
        r.error = ec.message();
        return r;
    }
    // Set only after the whole response has been read: an answer that breaks off midway still
    // counts as no answer.
    r.status = static_cast<int>(r.response.result_int());
    stream.shutdown(ec);  // the server may close first: no matter
    return r;
}

// The number 11 is Beast's notation for HTTP/1.1.
http::request<http::string_body> get(const std::string& target) { return {http::verb::get, target, 11}; }

// With an empty origin the Origin header is left out altogether, rather than sent with an empty
// value.
http::request<http::string_body> post(const std::string& target, const std::string& type, const std::string& body,
                                      const std::string& origin = "") {
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::content_type, type);
    if (!origin.empty()) req.set(http::field::origin, origin);
    req.body() = body;
    return req;
}

// One server for the suite: a SQLite store with the lesson "pc" and the teacher ms.lee.
class tls_test : public testing::Test {
protected:
    // The order matters: the server is started with the certificate files and the store's folder
    // already there, with the lesson and teacher in place. The pointers are static because
    // googletest makes a new fixture object for each test; release() hands the place over to
    // TearDownTestSuite, which deletes it.
    static void SetUpTestSuite() {
        place_ = new_store_place(backend::sqlite).data.release();
        make_player(dir() / "player");
        make_pki(dir() / "pki");
        const auto store = server::open_store(dir() / "data", "");
        store->publish_lesson({"pc", "The Personal Computer", identity, server::utc_now(), 0},
                              {{"lesson/TOP.pic", "application/octet-stream", "pic"}});
        store->set_teacher("ms.lee", server::hash_password("correct horse"));
        server_ = new tls_server(dir());
    }
    static void TearDownTestSuite() {
        // The server goes first: its destructor waits for the process to end, and that process
        // works in the folder place_ stands for.
        delete server_;
        server_ = nullptr;
        delete place_;
        place_ = nullptr;
    }
    // If the setup ended before the server was up, server_ is still null. A fatal failure here
    // skips the test body, which would dereference it.
    void SetUp() override { ASSERT_NE(server_, nullptr) << "the TLS server did not start"; }

    static fs::path dir() { return place_->path(); }
    static unsigned short port() { return server_->port(); }
    static std::string origin() { return "https://127.0.0.1:" + std::to_string(port()); }
    static tls_reply ask(http::request<http::string_body> req, offer versions = offer::any_current) {
        auto ctx = client_context(dir() / "pki/ca.pem", versions);
        return ask_tls(ctx, port(), std::move(req));
    }

    static scratch* place_;
    static tls_server* server_;
};
scratch* tls_test::place_ = nullptr;
tls_server* tls_test::server_ = nullptr;

TEST_F(tls_test, healthz_over_verified_tls_with_hsts) {
    const tls_reply r = ask(get("/healthz"));
    ASSERT_EQ(r.status, 200) << r.error << server_->log();
    EXPECT_NE(r.response.body().find("ok"), std::string::npos) << r.response.body();
    // Browsers keep to HTTPS only when told for long enough.
    EXPECT_NE(r.header("Strict-Transport-Security").find("max-age="), std::string::npos)
        << "Strict-Transport-Security: " << r.header("Strict-Transport-Security");
}

TEST_F(tls_test, accepts_tls_1_2_and_1_3_only) {
    const struct {
        const char* name;
        offer versions;
        bool accepted;
    } cases[] = {
        {"TLS 1.0 only", offer::only_tls1_0, false},
        {"TLS 1.1 only", offer::only_tls1_1, false},
        {"TLS 1.2 only", offer::only_tls1_2, true},
        {"TLS 1.3 only", offer::only_tls1_3, true},
    };
    // A refused version must give -1, a connection that yields no response, and not merely an HTTP
    // status other than 200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tls_reply r = ask(get("/healthz"), c.versions);
        if (c.accepted)
            EXPECT_EQ(r.status, 200) << r.error;
        else
            EXPECT_EQ(r.status, -1) << "answered " << r.status;
    }
}

TEST_F(tls_test, a_client_not_trusting_the_ca_or_wanting_another_host_gets_nowhere) {
    // The client's checks are real, so the tests above verified the server's certificate.
    ssl::context untrusting(ssl::context::tls_client);
    // This context loads no CA at all, so the issuer is unknown to it. The address check in
    // ask_tls is the same as elsewhere, which leaves the missing trust as the difference.
    untrusting.set_verify_mode(ssl::verify_peer);
    EXPECT_EQ(ask_tls(untrusting, port(), get("/healthz")).status, -1);

    auto ctx = client_context(dir() / "pki/ca.pem", offer::any_current);
    net::io_context ioc;
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.2");
    beast::error_code ec;
    beast::get_lowest_layer(stream).socket().connect({net::ip::make_address("127.0.0.1"), port()}, ec);
    // The TCP connection has to succeed, or the error expected below could come from the connect
    // instead of the certificate check.
    ASSERT_FALSE(ec) << ec.message();
    stream.handshake(ssl::stream_base::client, ec);
    EXPECT_TRUE(ec) << "a certificate for 127.0.0.1 passed as 127.0.0.2";
}

TEST_F(tls_test, plain_http_to_the_tls_port_gets_no_answer_and_tls_goes_on) {
    for (const char* target : {"/healthz", "/pc/"}) {
        SCOPED_TRACE(target);
        http_client plain(port());
        const http_reply r = plain.get(target);
        EXPECT_NE(r.status, 200) << r.body;
        // Asked after each plain attempt, to show that the bytes that were not TLS have not
        // stopped the server from serving others.
        EXPECT_EQ(ask(get("/healthz")).status, 200) << server_->log();
    }
}

TEST_F(tls_test, a_record_posted_over_tls_is_stored_once) {
    const std::string body = record_body(record_id(7001), identity);
    // Both sends carry the same body and so the same record id: 201 for the record created, 200
    // for the repeat that adds nothing.
    const std::vector<std::pair<const char*, int>> sends = {{"first", 201}, {"again", 200}};
    for (const auto& [name, status] : sends) {
        SCOPED_TRACE(name);
        const tls_reply r = ask(post("/pc/records", "application/json", body));
        EXPECT_EQ(r.status, status) << r.error << r.response.body();
    }
    // Opens the store from the test process while the server is still running. The count looks at
    // this one id, so other records in the shared store do not matter.
    const auto rows = server::open_store(dir() / "data", "")->results("");
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.id == record_id(7001); }), 1);
}

TEST_F(tls_test, the_teachers_cookie_over_tls_is_secure) {
    const std::string form = "application/x-www-form-urlencoded";
    // In a form body "+" stands for a space, so this is the password "correct horse" that the
    // setup stored.
    const std::string good = "name=ms.lee&password=correct+horse";
    const struct {
        const char* name;
        std::string origin;
        int status;
    } cases[] = {
        {"from this https origin", origin(), 303},
        // Under TLS the page's origin is https: the same host over http is another site.
        {"from the http origin of the same host", "http://127.0.0.1:" + std::to_string(port()), 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tls_reply r = ask(post("/teacher/sign-in", form, good, c.origin));
        ASSERT_EQ(r.status, c.status) << r.error << r.response.body();
        const std::string cookie = r.header("Set-Cookie");
        // A refused sign-in must not hand out a cookie either, even though the name and password
        // were right.
        if (c.status != 303) {
            EXPECT_EQ(cookie, "");
            continue;
        }
        for (const char* part : {"; Secure", "; HttpOnly", "; SameSite=Strict"})
            EXPECT_NE(cookie.find(part), std::string::npos) << part << " in " << cookie;
    }
}

// A certificate and key that cannot be used: serve stops at once, non-zero, naming the file.
TEST_F(tls_test, serve_refuses_a_key_it_cannot_use_naming_the_file) {
    const fs::path pki = dir() / "pki";
    // Each row has one fault, and named is the file at fault. In the second row both files are
    // present and readable; they just do not belong together, and the key is the one to be named.
    const struct {
        const char* name;
        fs::path cert, key, named;
    } cases[] = {
        {"no key file", pki / "server.pem", pki / "missing.key", pki / "missing.key"},
        {"a key of another pair", pki / "server.pem", pki / "other.key", pki / "other.key"},
        {"no certificate file", pki / "missing.pem", pki / "server.key", pki / "missing.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `timeout`: a server that came up anyway is ended rather than waited for.
        const run_result r = run_in(dir(), "timeout 20 " + serve_line(dir(), c.cert, c.key));
        // A non-zero status alone is not enough: timeout itself exits with 124 when it has to end
        // the command, so a server that kept running would pass this line and fail the next.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, 124) << "it served: " << r.err;
        EXPECT_EQ(r.err.find("Serving"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.named.string()), std::string::npos) << r.err;
    }
}

}  // namespace
