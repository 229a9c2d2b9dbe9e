// The desktop's records on their way to the class server: a small HTTP server of the test's own
// on 127.0.0.1 answers each POST as a table says, and the outbox shows what became of the record.
// Then whole runs: the program in a script session, and the real `pictutor` without a display.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/common/record_outbox.h"
#include "host/common/record_sender.h"
#include "host/common/run_record.h"
#include "host/script/script_session.h"
#include "pc/keyboard.h"
#include "../support/lesson_builder.h"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Reads the bytes unchanged, without newline translation. A file that cannot be opened gives an
// empty string, so a comparison with "" fails for a missing file as well as for an empty one.
std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A folder of the test's own, gone with it.
struct scratch {
    // path refers into folder, so folder has to be declared first.
    testing_support::lesson_folder folder{"send"};
    const fs::path& path = folder.path();
};

// A folder that does not exist gives an empty list through the error code. The names are sorted
// because a directory is listed in no particular order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code e;
    for (const auto& entry : fs::directory_iterator(folder, e)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- The test's class server ----

struct received {
    std::string target, content_type, body;
};

// The defaults make an empty 201. With silent set, status and body are not used.
struct reply {
    int status = 201;
    std::string body;
    bool silent = false;  // reads the request and never answers
};

// Runs its network code on one thread of its own. The requests in got_ are shared with the test's
// thread under mutex_, while held_ belongs to the server's thread as long as that runs. The
// replies must not be empty, because take() always picks one.
class record_server {
public:
    // Answers the requests with `replies` in turn, the last one again for any after it.
    explicit record_server(std::vector<reply> replies, ssl::context* tls = nullptr)
        : replies_(std::move(replies)), tls_(tls), acceptor_(context_, {net::ip::make_address("127.0.0.1"), 0}) {
        // The first accept is queued before the thread starts; without pending work run() would
        // return at once and nothing would be served.
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~record_server() {
        // stop() makes run() return and join() waits for that. Only then may this thread touch
        // held_.
        context_.stop();
        thread_.join();
        held_.clear();
    }
    // The acceptor was bound to port 0, so the system chose a free port, and the real number is
    // known only from the bound socket.
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    std::vector<received> got() const {
        std::lock_guard lock(mutex_);
        return got_;
    }
    // Until `n` requests have come, within a bound that only a broken sender reaches.
    bool wait_for(std::size_t n) {
        // The condition is tested before waiting, so requests that came earlier count too. False
        // means that the time ran out.
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 60s, [&] { return got_.size() >= n; });
    }
    // Closes the connections it never answered.
    void hang_up() {
        // Posted to the server's thread because held_ is used there without a lock. Dropping the
        // last reference to a connection closes its socket, which the client sees as the end of
        // the exchange.
        net::post(context_, [this] { held_.clear(); });
    }

private:
    // A common base with a virtual destructor, so that plain and TLS connections, which are
    // different types, can be kept in one list.
    struct held {
        virtual ~held() = default;
    };
    // Serves one request and then ends. No list owns it: each pending operation holds a shared
    // pointer to it in its handler, and when a handler returns without starting another operation
    // the object goes and its socket closes.
    template <class Stream>
    struct connection : held, std::enable_shared_from_this<connection<Stream>> {
        template <class... Args>
        explicit connection(record_server& s, Args&&... args) : server(s), stream(std::forward<Args>(args)...) {}
        record_server& server;
        Stream stream;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> response;

        void read() {
            http::async_read(stream, buffer, request, [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                if (!e) self->answer();
            });
        }
        void answer() {
            // The request is recorded before any answer is written, so once the sender has its
            // answer, got() already shows the request.
            const reply r = server.take({std::string(request.target()), std::string(request[http::field::content_type]), request.body()});
            // Keeping the connection in held_ leaves the socket open. Without that it would close
            // on return, and the client would see a hang-up instead of silence.
            if (r.silent) {
                server.held_.push_back(this->shared_from_this());
                return;
            }
            response.result(static_cast<unsigned>(r.status));
            response.version(11);
            response.set(http::field::content_type, "text/plain");
            response.body() = r.body;
            // Sets the Content-Length from the body, so the client knows where the answer ends.
            response.prepare_payload();
            // The handler does nothing, but its captured pointer keeps stream and response alive
            // until the write is finished.
            http::async_write(stream, response, [self = this->shared_from_this()](beast::error_code, std::size_t) {});
        }
    };

    // The new request is counted before a reply is picked. With two replies, the first request
    // gets index min(1, 2) - 1 = 0, the second index 1, and a third min(3, 2) - 1 = 1 again.
    reply take(received request) {
        std::lock_guard lock(mutex_);
        got_.push_back(std::move(request));
        arrived_.notify_all();
        return replies_[std::min(got_.size(), replies_.size()) - 1];
    }

    void accept() {
        acceptor_.async_accept([this](beast::error_code e, tcp::socket socket) {
            if (e) return;
            // With TLS the request is read only after a successful handshake. A client that
            // rejects the certificate therefore leaves no entry in got_.
            if (tls_) {
                auto c = std::make_shared<connection<ssl::stream<tcp::socket>>>(*this, std::move(socket), *tls_);
                c->stream.async_handshake(ssl::stream_base::server, [c](beast::error_code he) {
                    if (!he) c->read();
                });
            } else {
                std::make_shared<connection<tcp::socket>>(*this, std::move(socket))->read();
            }
            // Each accept takes one connection, so the next is started here, without waiting for
            // the current one to be served.
            accept();
        });
    }

    std::vector<reply> replies_;
    // Null for plain http. The context is not owned and has to outlive the server.
    ssl::context* tls_;
    // Declared before the acceptor and the held connections, whose sockets depend on it, so it is
    // destroyed after them.
    net::io_context context_;
    tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<held>> held_;  // on the server's thread only
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<received> got_;
    std::thread thread_;
};

// A port on which nothing listens.
unsigned short closed_port() {
    // The system picks a free port, and the acceptor closes on return. A later connection to that
    // number finds no listener.
    net::io_context context;
    tcp::acceptor a(context, {net::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// Goes through the program's own conf parser, so the tests use a setting of the form a user's conf
// gives. The /class in the address must reappear in the request's target. The CA path is set
// directly on the result and may be empty.
host::server_setting server_at(unsigned short port, bool tls = false, fs::path ca = {}) {
    std::string why;
    host::conf_reading r = host::parse_server_conf(
        std::string("server = ") + (tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/class\n", "test");
    EXPECT_TRUE(r.server);
    r.server->ca = std::move(ca);
    return *r.server;
}

host::run_record record_of(int n, const char* first = "Ann", const char* last = "Lee") {
    host::run_record r;
    const std::string digits = std::to_string(n);
    // Pads the number to 32 characters: record 1 gets 31 times "a" and then "1". Different numbers
    // give different ids, and so different file names in the outbox.
    r.id = std::string(32 - digits.size(), 'a') + digits;
    r.first_name = first;
    r.last_name = last;
    r.lesson_title = "The Personal Computer";
    r.lesson_identity = "sha256:" + std::string(64, '0');
    r.end = host::run_record::ending::finished;
    r.status = 0;
    return r;
}

// A sender over a scratch outbox holding the given records, oldest first; its messages kept.
struct sender_fixture {
    // The scratch folder is declared first and so removed last, after the sender that works in it.
    // The messages and their mutex also come before the sender, because its callback uses them.
    scratch s;
    std::vector<std::string> said;
    std::mutex said_mutex;
    std::unique_ptr<host::record_sender> sender;
    std::vector<fs::path> files;

    sender_fixture(const host::server_setting& server, const std::vector<host::run_record>& records, host::send_timeouts t) {
        auto box = std::make_unique<host::record_outbox>(s.path / "state" / "outbox");
        std::string why;
        EXPECT_TRUE(box->open(why)) << why;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_TRUE(box->keep(records[i].id, host::record_json(records[i]), why)) << why;
            files.push_back(box->folder() / (records[i].id + ".json"));
            // Files written in quick succession could carry the same time, so their ages are set:
            // the first record is 100 seconds old, the second 99, and so on. This gives a definite
            // oldest-first order for up to 100 records.
            fs::last_write_time(files.back(), fs::file_time_type::clock::now() - std::chrono::seconds(100 - i));
        }
        // The outbox moves into the sender here, and from then on it is reached through box(). The
        // callback locks because the sender may report from its own thread while the test reads.
        sender = std::make_unique<host::record_sender>(server, std::move(box), [this](const std::string& line) {
            std::lock_guard lock(said_mutex);
            said.push_back(line);
        }, t);
    }
    host::record_outbox& box() { return sender->outbox(); }
    std::vector<std::string> messages() {
        std::lock_guard lock(said_mutex);
        return said;
    }
};

// The place of the record's file after a round: in neither folder, still in the outbox, or moved
// to the refused folder.
enum class fate { gone, kept, refused };

// Each answer a server may give, and what it makes of the record.
TEST(RecordSender, EachAnswerAndWhatBecomesOfTheRecord) {
    // Only 200 and 201 remove the record. 202, 302, 429, the 5xx answers and no answer at all keep
    // it for later, while 400, 404 and 413 set it aside as refused. Only the silent server gets
    // the short limit of 300 ms, which is also the 0.3 s in its message.
    const struct {
        const char* name;
        std::optional<reply> answer;  // nothing: no server at all
        fate then;
        const char* said;
        std::chrono::milliseconds exchange = 5s;
    } rows[] = {
        {"201 stored", reply{201, "stored"}, fate::gone, "sent the result of Ann Lee to http://127.0.0.1:"},
        {"200 already stored", reply{200, ""}, fate::gone, "(the server had it already)"},
        {"503 busy", reply{503, "later"}, fate::kept, "could not take (503 Service Unavailable): the result of Ann Lee is kept and sent at the next start"},
        {"500 broken", reply{500, ""}, fate::kept, "is kept and sent at the next start"},
        {"429 too many", reply{429, ""}, fate::kept, "(429 Too Many Requests)"},
        {"302 elsewhere", reply{302, ""}, fate::kept, "(302 Found)"},
        {"202 taken but not stored", reply{202, ""}, fate::kept, "(202 Accepted)"},
        {"404 no such lesson", reply{404, "no lesson with this identity"}, fate::refused, "refused the result of Ann Lee (404 Not Found)"},
        {"400 bad record", reply{400, "bad"}, fate::refused, "(400 Bad Request)"},
        {"413 too large", reply{413, ""}, fate::refused, "(413 Payload Too Large)"},
        {"never answers", reply{0, "", true}, fate::kept, "did not answer (no answer within 0.3 s)", 300ms},
        {"no server", std::nullopt, fate::kept, "did not answer ("},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Optional because one row runs with no server, and built in place because an object with
        // a mutex cannot be moved.
        std::optional<record_server> server;
        if (row.answer) server.emplace(std::vector<reply>{*row.answer});
        const unsigned short port = server ? server->port() : closed_port();
        sender_fixture f(server_at(port), {record_of(1)}, {5s, row.exchange});
        // Read before sending, since a record that is stored has no file left to compare with.
        const std::string bytes = read(f.files[0]);

        // Runs the round on this thread and returns when it is over, so the checks below need no
        // waiting.
        f.sender->send_waiting();

        const fs::path refused = f.box().refused_folder() / f.files[0].filename();
        EXPECT_EQ(fs::exists(f.files[0]), row.then == fate::kept);
        EXPECT_EQ(fs::exists(refused), row.then == fate::refused);
        if (row.then == fate::refused) {
            EXPECT_EQ(read(refused), bytes);
            // Beside the refused record lies a text file with the server's answer. Its status and
            // its body must both be in it, so that someone can find out why the record was
            // refused.
            const std::string answer = read(f.box().refused_folder() / (record_of(1).id + ".answer.txt"));
            EXPECT_NE(answer.find(std::to_string(row.answer->status)), std::string::npos) << answer;
            EXPECT_NE(answer.find(row.answer->body), std::string::npos) << answer;
        }
        const std::vector<std::string> said = f.messages();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(row.said), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("http://127.0.0.1:" + std::to_string(port) + "/class"), std::string::npos) << said[0];
        if (!server) continue;
        const std::vector<received> got = server->got();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].target, "/class/api/records");
        EXPECT_EQ(got[0].content_type, "application/json");
        EXPECT_EQ(got[0].body, bytes);  // byte for byte
    }
}

// A round goes oldest first and stops at the first record the server cannot take now: the
// next would fare no better, and none is sent twice in one round.
TEST(RecordSender, OldestFirstUntilTheServerCannotTakeMore) {
    // Ann's record gets the 201 and Bob's the 503. Cy's would get the 503 again, so a third
    // request would show that the round did not stop.
    record_server server({{201, ""}, {503, ""}});
    sender_fixture f(server_at(server.port()), {record_of(1, "Ann"), record_of(2, "Bob"), record_of(3, "Cy")}, {});
    const std::string first = read(f.files[0]), second = read(f.files[1]);
    f.sender->send_waiting();
    const std::vector<received> got = server.got();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, first);
    EXPECT_EQ(got[1].body, second);
    EXPECT_FALSE(fs::exists(f.files[0]));
    EXPECT_TRUE(fs::exists(f.files[1]));
    EXPECT_TRUE(fs::exists(f.files[2]));
    const std::vector<std::string> said = f.messages();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("sent the result of Ann Lee"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("the result of Bob Lee is kept"), std::string::npos) << said[1];
}

// The thread sends what waited from before, then what the run adds; finishing waits for both.
TEST(RecordSender, TheBacklogFirstThenTheRunsRecord) {
    record_server server({{201, ""}});
    sender_fixture f(server_at(server.port()), {record_of(1), record_of(2)}, {});
    // Read before start(), because from then on the sender's thread may remove the files at any
    // moment.
    const std::string first = read(f.files[0]), second = read(f.files[1]);
    f.sender->start();
    host::run_record now = record_of(3, "Cy", "Doe");
    f.sender->keep(now);
    // True means that everything was dealt with inside the 60 seconds. The one 201 in the table
    // answers all three requests.
    ASSERT_TRUE(f.sender->finish(60s));
    const std::vector<received> got = server.got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].body, first);
    EXPECT_EQ(got[1].body, second);
    EXPECT_EQ(got[2].body, host::record_json(now));
    EXPECT_TRUE(f.box().waiting().empty());
}

// Finishing does not wait past its grace for a server that holds the request: the record
// stays in the outbox.
TEST(RecordSender, FinishingGivesUpOnAServerThatHoldsTheRequest) {
    record_server server({{0, "", true}});
    // The exchange may take 60 seconds, so the sender's own time limit does not end the request
    // before finish() and hang_up() have been tried.
    sender_fixture f(server_at(server.port()), {record_of(1)}, {5s, 60s});
    f.sender->start();
    // Without this wait finish() might run before the request had left, and the case of a request
    // held by the server would not be tested.
    ASSERT_TRUE(server.wait_for(1));
    EXPECT_FALSE(f.sender->finish(0ms));
    server.hang_up();
    // finish() can be called again after it gave up. The closed connection has failed the exchange
    // by then, so the thread ends and reports the record as kept.
    EXPECT_TRUE(f.sender->finish(60s));
    EXPECT_TRUE(fs::exists(f.files[0]));
    const std::vector<std::string> said = f.messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("is kept"), std::string::npos) << said[0];
}

// ---- https: a CA and server certificates made here ----

using key_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using cert_ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The context names issuer and subject, which values such as "hash" need to be worked out.
// X509_add_ext adds a copy, so the extension made here is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Makes a CA when alt_name is null and a server certificate otherwise. With a null issuer the
// certificate signs itself, and issuer_key must then be its own key.
cert_ptr make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* name, const char* alt_name, long serial) {
    cert_ptr cert(X509_new(), X509_free);
    // The field counts from 0, so 2 means X.509 version 3, the first version that has extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until a day ahead, so a small difference between clocks does no harm.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (alt_name) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, alt_name);
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // The identifier is a hash of the public key, so the key has to be set before this point.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // The signature covers everything set above; a later change to the certificate would make it
    // invalid.
    X509_sign(cert.get(), issuer_key, EVP_sha256());
    return cert;
}

template <class Write>
std::string pem(Write write) {
    // Collects what write() puts out in a memory BIO. The data pointer belongs to the BIO, so the
    // text is copied before the BIO is freed.
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// A school's CA, and a server certificate it signed for `alt_name`.
struct school_pki {
    std::string ca_pem, cert_pem, key_pem;
    explicit school_pki(const char* alt_name) {
        // The CA's key signs both certificates, while the server's own key is the one handed on in
        // key_pem. Everything needed later is kept as PEM text, so the OpenSSL objects can go at
        // the end of the constructor.
        key_ptr ca_key(EVP_EC_gen("P-256"), EVP_PKEY_free), key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        cert_ptr ca = make_cert(ca_key.get(), nullptr, ca_key.get(), "pictutor test school CA", nullptr, 1);
        cert_ptr cert = make_cert(key.get(), ca.get(), ca_key.get(), "class server", alt_name, 2);
        ca_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, ca.get()); });
        cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); });
        // No cipher is given, so the key is written unencrypted and the server can load it without
        // a password.
        key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    }
};

// The server's certificate and name are always verified: only a certificate of a CA the
// system or the conf trusts, made out for the address the conf names, lets a record go.
TEST(RecordSender, HttpsVerifiesTheServersCertificateAndName) {
    const struct {
        const char* name;
        const char* alt_name;
        bool ca_in_conf;
        const char* ca_file;  // instead of the school's
        fate then;
        const char* said;
    } rows[] = {
        {"the school's CA, made out for 127.0.0.1", "IP:127.0.0.1", true, nullptr, fate::gone, "sent the result of Ann Lee to https://127.0.0.1:"},
        {"a CA the system does not know", "IP:127.0.0.1", false, nullptr, fate::kept, "certificate is not accepted"},
        {"made out for another name", "DNS:other.example", true, nullptr, fate::kept, "certificate is not accepted"},
        {"made out for another address", "IP:127.0.0.2", true, nullptr, fate::kept, "certificate is not accepted"},
        {"a CA file that is not there", "IP:127.0.0.1", true, "/nonexistent/school-ca.pem", fate::kept, "the CA file /nonexistent/school-ca.pem"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        school_pki pki(row.alt_name);
        // Declared before the server, which keeps a pointer to it and so must be destroyed first.
        ssl::context tls(ssl::context::tls_server);
        tls.use_certificate_chain(net::buffer(pki.cert_pem));
        tls.use_private_key(net::buffer(pki.key_pem), ssl::context::pem);
        record_server server({{201, ""}}, &tls);
        scratch s;
        const fs::path ca = s.path / "school-ca.pem";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the sender reads it.
        std::ofstream(ca) << pki.ca_pem;
        // An empty path leaves only the CAs of the system. Otherwise the row's own file name takes
        // precedence over the school's CA.
        const fs::path conf_ca = !row.ca_in_conf ? fs::path() : row.ca_file ? fs::path(row.ca_file) : ca;
        sender_fixture f(server_at(server.port(), true, conf_ca), {record_of(1)}, {});

        f.sender->send_waiting();

        EXPECT_EQ(fs::exists(f.files[0]), row.then == fate::kept);
        // A record that is kept must not have reached the server at all: the connection fails
        // before the request is sent.
        EXPECT_EQ(server.got().size(), row.then == fate::gone ? 1u : 0u);
        const std::vector<std::string> said = f.messages();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(row.said), std::string::npos) << said[0];
    }
}

// ---- Whole runs ----

host::environment env_of(const std::map<std::string, std::string>& vars) {
    // The map is copied into the function, so the pointers it returns stay valid as long as that
    // function object lives. An unset name gives null, as getenv does, and the real environment is
    // never asked.
    return [vars](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// A scratch copy of the test lesson, with the user's folders beside it.
struct desk {
    scratch s;
    fs::path lesson = s.path / "lesson", config = s.path / "config", state = s.path / "state";
    desk() {
        fs::copy(PICTUTOR_TEST_LESSON, lesson, fs::copy_options::recursive);
        // The class list is removed so that whatever a test finds there comes from its own run. A
        // missing file is no error here.
        fs::remove(lesson / "stulist.txt");
        // The state folder is deliberately not created, so a test can see whether the program made
        // one.
        fs::create_directories(config);
    }
    // Replaces an earlier conf, which lets a test point the same desk at another server between
    // two runs.
    void conf(const std::string& text) {
        fs::create_directories(config / "pictutor");
        std::ofstream(config / "pictutor" / "pictutor.conf") << text;
    }
    fs::path outbox() const { return state / "pictutor" / "outbox"; }
};

// The test lesson played in a script session whose records go through the desktop's sender:
// the record that arrives is the run's, and the class list is written as ever.
TEST(RecordSending, AScriptedRunsRecordArrivesAtTheServer) {
    record_server server({{201, ""}});
    desk d;
    d.conf("server = http://127.0.0.1:" + std::to_string(server.port()) + "/class\n");
    const auto env = env_of({{"XDG_CONFIG_HOME", d.config.string()}, {"XDG_STATE_HOME", d.state.string()}, {"HOME", d.s.path.string()}});
    std::vector<std::string> said;
    std::mutex said_mutex;
    std::unique_ptr<host::record_sender> sender = host::start_desktop_sender(env, [&](const std::string& line) {
        std::lock_guard lock(said_mutex);
        said.push_back(line);
    });
    ASSERT_TRUE(sender);

    std::optional<host::run_record> kept;
    {
        host::session_options options;
        options.lesson_folder = d.lesson;
        // Keeps a copy for the comparison below and passes the same record on to the sender, as
        // its outbox would get it in a real run.
        options.on_record = [&](const host::run_record& r) {
            kept = r;
            sender->keep(r);
        };
        host::script_session session(options);
        ASSERT_TRUE(session.wait_idle());
        for (const char* name : {"Ann", "Lee"}) {
            ASSERT_TRUE(session.type(name));
            ASSERT_TRUE(session.key(pc::key::enter));
        }
        ASSERT_TRUE(session.key(0x1579));  // Y
        ASSERT_TRUE(session.wait_idle()) << session.console_text();
        // Waits after each click until the program is idle again, because the same place means
        // something else on the next screen.
        const auto click = [&](int x, int y) {
            session.click(pc::mouse_button::left, x, y);
            session.wait_idle();
        };
        click(150, 175);  // the keyboard's questions
        click(420, 170);  // box 3: wrong
        // The same place again, but now at the verdict, so it goes on and is not a second answer.
        // The record must therefore hold one answer, with box 3 chosen.
        click(420, 170);
        click(580, 170);  // Next: back to the picture
        click(50, 10);    // quit
        click(100, 100);
        ASSERT_TRUE(session.key(0x316E));  // no printed copy
        ASSERT_EQ(session.wait_exit(), 0) << session.console_text();
    }
    ASSERT_TRUE(sender->finish(60s));

    ASSERT_TRUE(kept);
    const std::vector<received> got = server.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, host::record_json(*kept));
    const nlohmann::json record = nlohmann::json::parse(got[0].body);
    EXPECT_EQ(record["student"]["first_name"], "Ann");
    EXPECT_EQ(record["student"]["last_name"], "Lee");
    EXPECT_EQ(record["answers"].size(), 1u);
    EXPECT_EQ(record["answers"][0]["chosen"], 3);
    EXPECT_EQ(record["end"], "finished");
    EXPECT_TRUE(names_in(d.outbox()).empty());
    EXPECT_NE(read(d.lesson / "stulist.txt").find("Ann Lee"), std::string::npos);
    std::lock_guard lock(said_mutex);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("sent the result of Ann Lee"), std::string::npos) << said[0];
}

// The real `pictutor` in the lesson folder, without a display (it runs as the PC did without a
// mouse driver and ends), the user's folders given by XDG_CONFIG_HOME and XDG_STATE_HOME.
struct run_result {
    int status;
    std::string err;
};

// Runs the program through the shell from within the lesson folder. Without the display variables
// and with a video driver name SDL does not know, it cannot open a window. A run that hangs is
// ended after 120 seconds and then has a status other than 0. The paths stand in single quotes and
// must not contain one.
run_result run_pictutor(const desk& d) {
    const fs::path err = d.s.path / "stderr.txt";
    const std::string cmd = "cd '" + d.lesson.string() +
                            "' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=pictutor-test-none XDG_CONFIG_HOME='" +
                            d.config.string() + "' XDG_STATE_HOME='" + d.state.string() + "' timeout 120 '" +
                            PICTUTOR_BIN + "' </dev/null >/dev/null 2>'" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    // system() returns a wait status, from which the exit code has to be taken. -1 stands for a
    // command that did not end by itself.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(err)};
}

// A run while the server is down keeps its record; the next start sends it first, then its own.
TEST(RecordSending, TheProgramKeepsWhatTheServerMissedAndSendsItAtTheNextStart) {
    desk d;
    const unsigned short down = closed_port();
    d.conf("server = http://127.0.0.1:" + std::to_string(down) + "\n");
    run_result first = run_pictutor(d);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("did not answer"), std::string::npos) << first.err;
    const std::vector<std::string> waiting = names_in(d.outbox());
    ASSERT_EQ(waiting.size(), 1u);
    // Read now, because the second run removes the file once it is sent.
    const std::string missed = read(d.outbox() / waiting[0]);
    EXPECT_NE(read(d.lesson / "stulist.txt"), "");

    record_server server({{201, ""}});
    // The port has changed since the first run. The waiting record goes to the server the conf
    // names now, not to the one that was down.
    d.conf("server = http://127.0.0.1:" + std::to_string(server.port()) + "\n");
    run_result second = run_pictutor(d);
    ASSERT_EQ(second.status, 0) << second.err;
    const std::vector<received> got = server.got();
    ASSERT_EQ(got.size(), 2u) << second.err;
    EXPECT_EQ(got[0].body, missed);
    const nlohmann::json own = nlohmann::json::parse(got[1].body);
    // Different ids show that the second request is the new run's own record and not the missed
    // one sent twice.
    EXPECT_NE(own["id"], nlohmann::json::parse(missed)["id"]);
    EXPECT_EQ(own["lesson"]["title"], "The Personal Computer");
    EXPECT_TRUE(names_in(d.outbox()).empty());
}

// Without a server set by the user or the machine, nothing is sent and no outbox is made, even
// when the lesson folder holds conf files naming a server.
TEST(RecordSending, WithoutAServerSetNothingIsSentOrKept) {
    // The conf of the machine also counts, and a server set there would make these runs send.
    if (fs::exists("/etc/pictutor/pictutor.conf")) GTEST_SKIP() << "this machine sets a class server";
    const struct {
        const char* name;
        std::vector<const char*> lesson_confs;
    } rows[] = {
        {"no conf anywhere", {}},
        {"conf files in the lesson folder only", {"pictutor.conf", "pictutor/pictutor.conf", ".config/pictutor/pictutor.conf"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The server really listens, also where conf files in the lesson folder name it. If the
        // program read one of them, a request would arrive here.
        record_server server({{201, ""}});
        desk d;
        for (const char* name : row.lesson_confs) {
            fs::create_directories((d.lesson / name).parent_path());
            std::ofstream(d.lesson / name) << "server = http://127.0.0.1:" << server.port() << "\n";
        }
        run_result r = run_pictutor(d);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(server.got().empty());
        EXPECT_FALSE(fs::exists(d.state / "pictutor"));
        EXPECT_EQ(r.err.find("class server"), std::string::npos) << r.err;
        // The run still wrote its class list, so the absence of a record does not come from a
        // program that ended early.
        EXPECT_NE(read(d.lesson / "stulist.txt"), "");
    }
}

}  // namespace
