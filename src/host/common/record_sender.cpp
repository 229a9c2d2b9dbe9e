/*
 * Delivers the outbox's records to the class server, each POST over a connection of its own.
 * keep() writes the record's file, then raises a flag and wakes the worker thread. run() answers
 * with rounds of send_waiting(), which hands each file's bytes to post_record() and lets the
 * verdict decide whether the file is removed, moved aside or left. The mutex and condition
 * variable guard just the three flags that keep(), run(), finish() and the destructor share, so no
 * network wait happens while it is held. start() comes before finish(), and a sender never started
 * still stores records.
 */
#include "host/common/record_sender.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace host {

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// What is read of an answer: enough for any reason a server gives, never a flood.
constexpr std::size_t answer_header_limit = 16 * 1024;
constexpr std::size_t answer_body_limit = 16 * 1024;

// The outcome keeps its default, try_later, and the status stays 0, so a failure before any HTTP
// status leaves the record in the outbox.
post_answer no_answer(std::string why) {
    post_answer a;
    a.reason = std::move(why);
    return a;
}

// Starts one asynchronous operation and runs the context until it has completed.
template <class Start>
error_code complete(net::io_context& context, Start start) {
    // The handler overwrites this value. It may hold a reference to the local because run()
    // returns only after the operation has completed.
    error_code result = net::error::would_block;
    start([&result](error_code e, auto&&...) { result = e; });
    // A context that has run out of work counts as stopped. Without the restart, the second
    // operation on it would never run and the result would stay would_block.
    context.restart();
    context.run();
    return result;
}

// %g drops trailing zeros: 5000 ms reads "5 s" and 1500 ms reads "1.5 s".
std::string seconds(std::chrono::milliseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(t.count()) / 1000.0);
    return text;
}

// `bound` must be the time given to expires_after() for the failed operation, as the message
// quotes it.
std::string failure(const error_code& e, std::chrono::milliseconds bound) {
    if (e == beast::error::timeout) return "no answer within " + seconds(bound);
    return e.message();
}

// An IPv6 host gets its brackets back, and the port is named only when it is not the scheme's own:
// host "::1" with port "8080" gives "[::1]:8080", while port "443" under TLS is left out.
std::string host_header(const server_setting& s) {
    const bool v6 = s.host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + s.host + "]" : s.host;
    return s.port == (s.tls ? "443" : "80") ? host : host + ":" + s.port;
}

// The system's CA store, and the conf's CA file as well; TLS 1.2 at least; the peer verified.
std::optional<std::string> trust(ssl::context& context, const server_setting& s) {
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    error_code e;
    context.set_default_verify_paths(e);
    if (!s.ca.empty()) {
        // A CA file that is named but cannot be loaded ends the attempt before any connection is
        // made; the records then wait as they do for a server that is down.
        context.load_verify_file(s.ca.string(), e);
        if (e) return "the CA file " + s.ca.string() + " cannot be used: " + e.message();
    }
    // With verify_peer a client breaks off the handshake when the certificate chain does not
    // verify. The second flag has an effect only on a server.
    context.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    return std::nullopt;
}

// The certificate must be for the host the conf names: its address, or its name (sent as SNI).
std::optional<std::string> expect_name(SSL* connection, const std::string& host) {
    // These expectations belong to the one connection and are checked during its handshake, so
    // they must be set before it. As in trust() and connect(), an empty result means success and a
    // string is the reason for failure.
    X509_VERIFY_PARAM* param = SSL_get0_param(connection);
    error_code not_an_address;
    // Only the error code matters here: it tells an address from a name, and the parsed address is
    // dropped.
    net::ip::make_address(host, not_an_address);
    if (!not_an_address) {
        // An address is matched against the certificate's IP entries, and no SNI is sent, since
        // SNI carries host names only.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return "cannot check the server's address";
        return std::nullopt;
    }
    // A wildcard must stand for a whole label: "*.example.org" can match, "w*.example.org" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
        SSL_set_tlsext_host_name(connection, host.c_str()) != 1)
        return "cannot check the server's name";
    return std::nullopt;
}

std::string handshake_failure(SSL* connection, const error_code& e, std::chrono::milliseconds bound) {
    // The verification result is asked first because it says what is wrong with the certificate,
    // where the error code only says that the handshake failed. It is also X509_V_OK when the
    // handshake broke before a certificate came, and then the general message is used.
    const long verified = SSL_get_verify_result(connection);
    if (verified != X509_V_OK) return std::string("its certificate is not accepted: ") + X509_verify_cert_error_string(verified);
    return "no secure connection: " + failure(e, bound);
}

post_answer::verdict verdict_of(int status) {
    if (status == 200 || status == 201) return post_answer::verdict::stored;
    // A request timeout and "too many requests" are the server's state, not the record's.
    if (status == 408 || status == 429) return post_answer::verdict::try_later;
    // The two exceptions above must be tested before this range, or a 429 would move a good record
    // to refused/.
    if (status >= 400 && status < 500) return post_answer::verdict::refused;
    // Redirects are not followed, so a 302 ends here along with a 500 or a 503, and so does a
    // success other than 200 and 201, such as 204.
    return post_answer::verdict::try_later;
}

// `lowest` is the TCP stream under `stream` and carries the timer; for plain HTTP both are the
// same object. One body thus serves both kinds of connection.
template <class Stream>
post_answer exchange(net::io_context& context, Stream& stream, beast::tcp_stream& lowest,
                     http::request<http::string_body>& request, const send_timeouts& timeouts) {
    lowest.expires_after(timeouts.exchange);
    error_code e = complete(context, [&](auto done) { http::async_write(stream, request, std::move(done)); });
    if (e) return no_answer(failure(e, timeouts.exchange));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(answer_header_limit);
    parser.body_limit(answer_body_limit);
    // The deadline is set anew, so the answer gets the full time however long the request took to
    // write.
    lowest.expires_after(timeouts.exchange);
    e = complete(context, [&](auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
    // An answer too long to read whole still has its status.
    if (e && !(e == http::error::body_limit && parser.is_header_done())) return no_answer(failure(e, timeouts.exchange));
    const auto& response = parser.get();
    post_answer a;
    a.status = static_cast<int>(response.result_int());
    const auto standard = http::obsolete_reason(response.result());
    const std::string phrase(standard.data(), standard.size());
    // Beast's phrase for a status it does not know starts with "<", and then the number stands
    // alone: 201 gives "201 Created", 299 gives "299".
    a.reason = std::to_string(a.status) + (phrase.starts_with("<") ? "" : " " + phrase);
    a.body = response.body().substr(0, answer_body_limit);
    a.outcome = verdict_of(a.status);
    return a;
}

std::optional<std::string> connect(net::io_context& context, beast::tcp_stream& stream,
                                   const tcp::resolver::results_type& endpoints, const send_timeouts& timeouts) {
    // One deadline covers the whole attempt, however many endpoints are tried in turn.
    stream.expires_after(timeouts.connect);
    const error_code e = complete(context, [&](auto done) { stream.async_connect(endpoints, std::move(done)); });
    if (e) return failure(e, timeouts.connect);
    return std::nullopt;
}

// The student's name from a record, fit for one line of a terminal.
std::string student_of(const std::string& json) {
    // Exceptions are off, so text that is not JSON gives a discarded value. It is not an object
    // and leads to the fallback name at the end.
    const nlohmann::json record = nlohmann::json::parse(json, nullptr, false);
    std::string name;
    if (record.is_object() && record.contains("student") && record["student"].is_object()) {
        const auto& student = record["student"];
        for (const char* part : {"first_name", "last_name"}) {
            if (!student.contains(part) || !student[part].is_string()) continue;
            const std::string text = student[part].get<std::string>();
            if (text.empty()) continue;
            // The space goes in only between two parts that are there, so a lone last name has
            // none before it.
            if (!name.empty()) name += ' ';
            name += text;
        }
    }
    // Control bytes become "?", so a name cannot break the line or steer the terminal. Bytes from
    // 0x80 up, which make up UTF-8 letters, pass unchanged.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (name.size() > 80) name.resize(80);
    return name.empty() ? "a student without a name" : name;
}

// This becomes the text kept beside a refused record; `reason` already begins with the status
// number.
std::string answer_text(const post_answer& a) { return "HTTP " + a.reason + "\n\n" + a.body; }

}  // namespace

// Blocks the calling thread. With the default limits an https attempt may take 5 s each to
// connect, shake hands, write and read, 20 s in all, besides the name lookup.
post_answer post_record(const server_setting& s, const std::string& body, const send_timeouts& timeouts) {
    net::io_context context;
    tcp::resolver resolver(context);
    error_code e;
    const tcp::resolver::results_type endpoints = resolver.resolve(s.host, s.port, e);
    if (e) return no_answer("the name " + s.host + " cannot be looked up: " + e.message());

    http::request<http::string_body> request{http::verb::post, s.records_target(), 11};
    request.set(http::field::host, host_header(s));
    request.set(http::field::user_agent, "pictutor");
    request.set(http::field::content_type, "application/json");
    // The connection is not used again, so the server is told that it may close it after the
    // answer.
    request.set(http::field::connection, "close");
    request.body() = body;
    // Sets Content-Length from the body, so it must follow the assignment of the body.
    request.prepare_payload();

    if (!s.tls) {
        beast::tcp_stream stream(context);
        if (auto why = connect(context, stream, endpoints, timeouts)) return no_answer(*why);
        return exchange(context, stream, stream, request, timeouts);
    }
    ssl::context tls(ssl::context::tls_client);
    if (auto why = trust(tls, s)) return no_answer(*why);
    beast::ssl_stream<beast::tcp_stream> stream(context, tls);
    if (auto why = expect_name(stream.native_handle(), s.host)) return no_answer(*why);
    beast::tcp_stream& lowest = beast::get_lowest_layer(stream);
    if (auto why = connect(context, lowest, endpoints, timeouts)) return no_answer(*why);
    // Replaces the connect deadline, which would otherwise leave the handshake only what remained
    // of it.
    lowest.expires_after(timeouts.exchange);
    e = complete(context, [&](auto done) { stream.async_handshake(ssl::stream_base::client, std::move(done)); });
    if (e) return no_answer(handshake_failure(stream.native_handle(), e, timeouts.exchange));
    return exchange(context, stream, lowest, request, timeouts);
}

record_sender::record_sender(server_setting server, std::unique_ptr<record_outbox> outbox, message_sink messages,
                             send_timeouts timeouts)
    : server_(std::move(server)), outbox_(std::move(outbox)), messages_(std::move(messages)), timeouts_(timeouts) {}

// Waits without a limit for the round under way. This also covers a finish() that ran out of time,
// because the thread is still joinable then, and destroying a joinable std::thread would end the
// program.
record_sender::~record_sender() {
    {
        // The flag is set under the mutex so that run() cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// To be called once: assigning to a thread that is still joinable ends the program. The first
// round needs no keep(), so records left by an earlier run go out at once.
void record_sender::start() { thread_ = std::thread([this] { run(); }); }

void record_sender::keep(const run_record& record) {
    std::string why;
    // The file is written before more_ is set. In the other order a round could clear the flag,
    // list the outbox without the new file and then sleep on it.
    if (!outbox_->keep(record.id, record_json(record), why) && messages_)
        messages_("pictutor: the result could not be kept for the class server (" + why + ")");
    {
        std::lock_guard lock(mutex_);
        more_ = true;
    }
    changed_.notify_all();
}

void record_sender::send_waiting() {
    const std::string url = server_.url();
    const auto say = [this](const std::string& line) {
        if (messages_) messages_(line);
    };
    // The list is taken once. A record kept during the round is not in it, but its more_ flag
    // brings another round.
    for (const fs::path& file : outbox_->waiting()) {
        const std::optional<std::string> body = outbox_->read(file);
        if (!body) {
            // Gone meanwhile (another pictutor sent it), or over the outbox's limit.
            std::error_code e;
            // A file that still exists is moved aside, or each later round would meet it again.
            if (fs::exists(file, e) && outbox_->refuse(file, "not sent: larger than the outbox takes\n"))
                say("pictutor: " + file.filename().string() + " is too large to send: it is moved to " +
                    outbox_->refused_folder().string());
            continue;
        }
        const std::string student = student_of(*body);
        const post_answer a = post_record(server_, *body, timeouts_);
        switch (a.outcome) {
            case post_answer::verdict::stored:
                outbox_->sent(file);
                say("pictutor: sent the result of " + student + " to " + url +
                    (a.status == 200 ? " (the server had it already)" : ""));
                break;
            case post_answer::verdict::refused:
                // When the move fails the file is still in the outbox and will be posted again in
                // a later round, hence the two messages.
                if (outbox_->refuse(file, answer_text(a))) {
                    say("pictutor: the class server at " + url + " refused the result of " + student + " (" + a.reason +
                        "): it is kept in " + outbox_->refused_folder().string() + " and not sent again");
                } else {
                    say("pictutor: the class server at " + url + " refused the result of " + student + " (" + a.reason +
                        "): it stays in " + outbox_->folder().string());
                }
                break;
            case post_answer::verdict::try_later:
                // The next records would fare no better now.
                say("pictutor: the class server at " + url + (a.status ? " could not take" : " did not answer") + " (" +
                    a.reason + "): the result of " + student + " is kept and sent at the next start");
                // Ends the round, not the thread. If keep() starts another one, it begins with the
                // oldest record again.
                return;
        }
    }
}

void record_sender::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Cleared before the outbox is listed. A keep() during the round sets it again and the
        // wait below returns at once; clearing it after the round would lose that wake-up.
        more_ = false;
        // Sending can take many seconds, and keep() needs this mutex on the program's thread.
        lock.unlock();
        send_waiting();
        lock.lock();
        changed_.wait(lock, [this] { return more_ || ending_; });
        // Work comes before ending: with keep() and then finish() during a round, more_ is still
        // true here, so one more round sends the last record before the loop ends.
        if (!more_) break;
    }
    finished_ = true;
    lock.unlock();
    // The members are still alive here, because finish() and the destructor both join the thread
    // before the object goes.
    changed_.notify_all();
}

bool record_sender::finish(std::chrono::milliseconds grace) {
    if (!thread_.joinable()) return true;
    std::unique_lock lock(mutex_);
    ending_ = true;
    changed_.notify_all();
    // On false the thread keeps running and ending_ stays set, so it stops by itself after its
    // rounds; the destructor still waits for it.
    if (!changed_.wait_for(lock, grace, [this] { return finished_; })) return false;
    lock.unlock();
    // Short, as run() has only its last notification left. Afterwards the thread is no longer
    // joinable, so a second finish() returns true at once.
    thread_.join();
    return true;
}

// `messages` must hold a function, since it is called here without a test. The setting is read
// first, so without a server no outbox folder is made.
std::unique_ptr<record_sender> start_desktop_sender(const environment& env, const message_sink& messages) {
    std::optional<server_setting> server = read_server_setting(server_conf_places(env), messages);
    if (!server) return nullptr;
    auto outbox = std::make_unique<record_outbox>(record_outbox::default_folder(env), outbox_limits{}, messages);
    std::string why;
    if (!outbox->open(why)) {
        messages("pictutor: results are not sent to the class server at " + server->url() + ": " + why);
        return nullptr;
    }
    auto sender = std::make_unique<record_sender>(std::move(*server), std::move(outbox), messages);
    sender->start();
    return sender;
}

}  // namespace host
