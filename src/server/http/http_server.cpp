/*
 * Accepts connections, reads each one's requests in turn, passes them to the request handler and
 * writes back its answers, whole or as a stream. One accept loop runs on the acceptor's strand and
 * starts a session per socket; each session runs on a strand of its own, so its fields need no
 * lock. The sessions share one server_state, whose list of open connections and log have a mutex
 * each. A session lives as long as some pending handler holds it, and leaves the list when
 * destroyed. Stopping takes away the pending waits, and the threads return once the io_context has
 * no work left.
 */
#include "server/http/http_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "host/common/run_record.h"
#include "kit/kit_files.h"
#include "server/http/limits.h"

namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// What server_state needs of a session whatever its stream type, so that plain and TLS connections
// can stand in one map.
class connection {
public:
    virtual ~connection() = default;
    // Closes the connection when it waits for a request it has not begun to receive.
    virtual void stop_if_idle() = 0;
};

std::string log_time() { return host::utc_timestamp(std::chrono::system_clock::now()); }

}  // namespace

// As many connections as limits.h allows, and no more than the descriptors left for them.
std::size_t connection_cap(std::size_t asked) {
    // The lower of the two bounds wins. With 1024 descriptors allowed, 1024 - 64 leaves 960
    // connections, whatever larger number was asked. When the limit cannot be read or is infinite,
    // the asked number stands.
    std::size_t cap = asked ? asked : limits::connections;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const auto usable = static_cast<std::size_t>(files.rlim_cur);
        // At 128 descriptors or fewer, taking off the full 64 would leave too little or wrap below
        // zero, so half is used instead: 100 give 50.
        cap = std::min(cap, usable > 2 * limits::reserved_descriptors ? usable - limits::reserved_descriptors
                                                                       : usable / 2);
    }
    // One descriptor would halve to 0, and a cap of 0 would refuse everyone.
    return std::max<std::size_t>(cap, 1);
}

// Held by shared_ptr from the server, the sessions and the accept handlers, so it outlives
// whichever of them goes first. The order of the fields matters: acceptor, signals and retry are
// built from ioc, and retry takes the acceptor's strand.
struct server_state {
    server_state(request_handler& a, const listen_options& o, unsigned threads)
        : answers(a), options(o), most_open(connection_cap(o.max_connections)), ioc(static_cast<int>(threads)),
          acceptor(net::make_strand(ioc)), signals(ioc), retry(acceptor.get_executor()) {}

    void log(const std::string& line) {
        if (!options.log) return;
        // The whole line goes out under the lock, so lines from different threads do not mix.
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

    // The list holds weak pointers: a strong one would keep a finished session, and its socket,
    // open for good.
    void remember(connection* c, std::weak_ptr<connection> w) {
        std::lock_guard<std::mutex> lock(mutex);
        open.emplace(c, std::move(w));
    }
    void forget(connection* c) {
        std::lock_guard<std::mutex> lock(mutex);
        open.erase(c);
    }
    // Asked on the acceptor's strand, where a new session is also remembered before the next
    // accept begins, so the count cannot pass most_open between the check and the entry.
    bool full() {
        std::lock_guard<std::mutex> lock(mutex);
        return open.size() >= most_open;
    }
    // Called on the acceptor's strand only: a line a second at most, however many are refused.
    void refused_one() {
        ++refused;
        const auto now = std::chrono::steady_clock::now();
        // Refusals inside the interval are only counted. If 500 come in one second after a logged
        // one, the next refusal past that second reports 501 and the count starts again.
        if (now - refusal_logged < limits::refusal_log_interval) return;
        refusal_logged = now;
        log(log_time() + " closed " + std::to_string(refused) + " new connection" + (refused == 1 ? "" : "s") +
            ": " + std::to_string(most_open) + " are open, the most this server holds\n");
        refused = 0;
    }

    // A reference: the handler must outlive the server and its sessions.
    request_handler& answers;
    listen_options options;
    const std::size_t most_open;
    std::size_t refused = 0;
    std::chrono::steady_clock::time_point refusal_logged{};
    net::io_context ioc;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor;
    net::signal_set signals;
    net::steady_timer retry;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::unordered_map<connection*, std::weak_ptr<connection>> open;
    std::mutex log_mutex;
};

namespace {

std::string logged_target(std::string_view target) {
    // The query may one day carry what no log should keep.
    target = target.substr(0, target.find('?'));
    // Cut after the query is gone, so the limit is spent on the path alone.
    if (target.size() > limits::logged_target) target = target.substr(0, limits::logged_target);
    return kit::shown(target);
}

// One connection: requests read one at a time, each answered before the next is read.
template <class Stream>
class session final : public connection, public std::enable_shared_from_this<session<Stream>> {
    // Picks the handshake and the closing steps at compile time, since a plain stream has neither
    // async_handshake nor async_shutdown.
    static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

public:
    template <class... Args>
    explicit session(std::shared_ptr<server_state> state, Args&&... args)
        : state_(std::move(state)), stream_(std::forward<Args>(args)...), deadline_(stream_.get_executor()) {}
    // Takes the state's mutex, so the last pointer to a session must never be dropped while that
    // mutex is held.
    ~session() override { state_->forget(this); }

    // Apart from the constructor because weak_from_this and shared_from_this work only once a
    // shared_ptr owns the session. It is called on the acceptor's strand, and the dispatch moves
    // the work to the session's own.
    void start() {
        beast::error_code ec;
        const auto remote = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        remote_ = ec ? "-" : remote.address().to_string();
        state_->remember(this, this->weak_from_this());
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
    }

    void stop_if_idle() override {
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
            // Idle means a read is pending and not one byte of the request has come. Cancelling
            // makes that read end as aborted, and on_read closes. A request already begun is left
            // to finish; its answer then goes out without keep-alive.
            if (self->reading_ && self->buffer_.size() == 0 && !(self->parser_ && self->parser_->got_some()))
                beast::get_lowest_layer(self->stream_).cancel();
            if (self->streaming_) self->end_stream();
        });
    }

private:
    void begin() {
        if constexpr (tls) {
            beast::get_lowest_layer(stream_).expires_after(limits::tls_handshake_timeout);
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->read();
                                    });
        } else {
            read();
        }
    }

    void read() {
        // Catches sessions that were in a handshake or writing an answer when the server stopped,
        // which stop_if_idle passed over.
        if (state_->stopping) return close();
        // A Beast parser reads one message, so each request needs a new one.
        parser_.emplace();
        parser_->header_limit(limits::header_bytes);
        // The body's bound is set once the target is known (read_body); a Content-Length over
        // the server's bound must not stop the headers' read before then.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // The request's own deadline, not the stream's: that one would close the socket, and a
        // request begun but not finished in time is answered 408 first.
        beast::get_lowest_layer(stream_).expires_never();
        timed_out_ = false;
        // One deadline covers headers and body together, as read_body does not set it again. By
        // default the first request has 20 seconds; a later one has 60, counted from the previous
        // answer and with the waiting included.
        deadline_.expires_after(answered_ ? state_->options.idle_timeout : state_->options.read_timeout);
        deadline_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            // The wait may have expired just as the read ended. Without the check of reading_, the
            // cancel would then hit the answer being written, since it stops whatever the socket
            // has under way.
            if (!ec && self->reading_) {
                self->timed_out_ = true;
                beast::get_lowest_layer(self->stream_).cancel();
            }
        });
        reading_ = true;
        http::async_read_header(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->on_read(ec);
            // The deadline may have passed while the headers' last bytes were taken: it found no
            // read to cancel, so the body's read would wait on with no deadline left.
            if (self->timed_out_) return self->on_read(net::error::operation_aborted);
            self->read_body();
        });
    }

    // The body, under the bound the handler gives this target (an editor's save carries more
    // than a student's record).
    void read_body() {
        const auto target = parser_->get().target();
        std::size_t limit = state_->answers.body_limit(std::string_view(target.data(), target.size()));
        // A handler that returns 0 leaves the bound to the server's own body_bytes.
        if (limit == 0) limit = state_->options.body_bytes;
        const auto declared = parser_->content_length();
        // A declared length over the bound is refused before the body is read. A chunked body
        // declares none, so the parser counts it and fails with the same error once it passes the
        // limit.
        if (declared && *declared > limit) return on_read(http::error::body_limit);
        parser_->body_limit(limit);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        reading_ = false;
        deadline_.cancel();
        // Both are needed: if the deadline passed but the request came whole anyway, ec is clear
        // and it is answered as usual; an abort without timed_out_ comes from the server stopping.
        if (timed_out_ && ec == net::error::operation_aborted) {
            const bool begun = buffer_.size() > 0 || parser_->got_some();
            // A kept-alive connection that sent nothing is closed without a word; half a header
            // line gets the 408.
            if (!begun) return close();
            started_ = std::chrono::steady_clock::now();
            method_ = parser_->is_header_done() ? std::string(parser_->get().method_string()) : "-";
            target_ = "-";
            return send(state_->answers.error_reply(408, "the request did not come whole in time"), false, 11);
        }
        // The client went or the wait was cancelled, so there is nobody to answer and nothing is
        // logged.
        if (ec == http::error::end_of_stream || ec == net::error::operation_aborted || ec == beast::error::timeout ||
            ec == net::error::eof || ec == net::error::connection_reset)
            return close();
        // The log's milliseconds run from here, so a slow upload does not count against the
        // answer.
        started_ = std::chrono::steady_clock::now();
        const bool header = parser_->is_header_done();
        method_ = header ? std::string(parser_->get().method_string()) : "-";
        const auto target = header ? parser_->get().target() : boost::beast::string_view("-");
        target_ = header ? logged_target(std::string_view(target.data(), target.size())) : "-";
        const unsigned version = header ? parser_->get().version() : 11;
        // The error answers below close the connection: unread bytes of the failed request would
        // otherwise be taken for the start of the next one.
        if (ec == http::error::body_limit) return send(state_->answers.error_reply(413, "the request is too large"), false, version);
        if (ec == http::error::header_limit)
            return send(state_->answers.error_reply(431, "the request's headers are too large"), false, version);
        if (ec) return send(state_->answers.error_reply(400, "not an HTTP request"), false, version);
        auto& request = parser_->get();
        site_request asked;
        asked.method = std::string(request.method_string());
        asked.target = std::string(request.target());
        asked.body = std::move(request.body());
        asked.client = remote_;
        for (const auto& field : request)
            asked.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        // Runs on an io_context thread and holds it until it returns. Sessions on other threads
        // may be calling the handler at the same moment, so it must allow that.
        site_reply reply = state_->answers.answer(asked);
        if (reply.stream) return send_stream(std::move(reply), version);
        send(std::move(reply), request.keep_alive(), version);
    }

    void send(site_reply reply, bool keep_alive, unsigned version) {
        // Kept in a member because the write goes on after this method returns and on_write still
        // reads the status from it.
        response_.emplace(static_cast<http::status>(reply.status), version);
        http::response<http::string_body>& res = *response_;
        res.set(http::field::server, state_->options.server_name);
        // set() replaces a field of the same name, so a header of the reply wins over a security
        // header, and content_type, when given, wins over both.
        for (const auto& [name, value] : state_->answers.security_headers()) res.set(name, value);
        for (const auto& [name, value] : reply.headers) res.set(name, value);
        if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
        res.keep_alive(keep_alive && !state_->stopping);
        if (reply.head) {
            // For a HEAD request a 5000-byte page gives Content-Length 5000 and no body.
            // prepare_payload would count the empty body and say 0.
            res.content_length(reply.body.size());
        } else {
            res.body() = std::move(reply.body);
            res.prepare_payload();
        }
        beast::get_lowest_layer(stream_).expires_after(limits::write_timeout);
        http::async_write(stream_, res, [self = this->shared_from_this()](beast::error_code ec, std::size_t bytes) {
            self->on_write(ec, bytes);
        });
    }

    void on_write(beast::error_code ec, std::size_t bytes) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        state_->log(log_time() + " " + remote_ + " " + kit::shown(method_) + " " + target_ + " " +
                    std::to_string(response_->result_int()) + " " + std::to_string(bytes) + " " +
                    std::to_string(ms.count()) + "ms" + (ec ? " (" + ec.message() + ")" : "") + "\n");
        // Read before the reset below, which frees the response and its body for the time the
        // connection waits.
        const bool keep = response_->keep_alive();
        response_.reset();
        answered_ = true;
        // What a kept-alive connection holds while it waits: no more than it needs.
        if (buffer_.size() == 0) buffer_.shrink_to_fit();
        if (ec || !keep) return close();
        read();
    }

    // The headers, then the body as the stream gives it, until it ends or the client goes; the
    // connection is closed after.
    void send_stream(site_reply reply, unsigned version) {
        http::response<http::empty_body> res(static_cast<http::status>(reply.status), version);
        res.set(http::field::server, state_->options.server_name);
        for (const auto& [name, value] : state_->answers.security_headers()) res.set(name, value);
        for (const auto& [name, value] : reply.headers) res.set(name, value);
        if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
        // The answer has neither a Content-Length nor chunks, so closing the connection is what
        // tells the client that the body is over.
        res.keep_alive(false);
        streaming_ = std::make_unique<streaming>(std::move(res));
        streaming_->stream = std::move(reply.stream);
        beast::get_lowest_layer(stream_).expires_after(limits::write_timeout);
        http::async_write_header(stream_, streaming_->serializer,
                                 [self = this->shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                     self->on_stream_header(ec, bytes);
                                 });
    }

    void on_stream_header(beast::error_code ec, std::size_t bytes) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        state_->log(log_time() + " " + remote_ + " " + kit::shown(method_) + " " + target_ + " " +
                    std::to_string(streaming_->response.result_int()) + " " + std::to_string(bytes) + " " +
                    std::to_string(ms.count()) + "ms, a stream" + (ec ? " (" + ec.message() + ")" : "") + "\n");
        if (ec) return end_stream();
        beast::get_lowest_layer(stream_).expires_never();
        // The client sends nothing more: this read ends only when it goes.
        stream_.async_read_some(net::buffer(streaming_->gone_byte),
                                [self = this->shared_from_this()](beast::error_code, std::size_t) { self->end_stream(); });
        // end_stream has already taken the stream, for instance because the server stopped while
        // the headers were going out; it must not be started after its stop().
        if (!streaming_->stream) return;
        // The stream keeps these callbacks and the session keeps the stream, so a strong pointer
        // here would tie them in a ring that never frees itself. After the session is gone the
        // calls do nothing.
        std::weak_ptr<session> weak = this->shared_from_this();
        streaming_->stream->start(
            [weak](std::string more) {
                if (auto s = weak.lock())
                    net::post(s->stream_.get_executor(), [s, more = std::move(more)]() mutable {
                        // Calls from any thread are posted to the strand, in order. A piece that
                        // arrives after the end is dropped.
                        if (s->streaming_->ending) return;
                        s->streaming_->queue.push_back(std::move(more));
                        s->pump_stream();
                    });
            },
            [weak] {
                if (auto s = weak.lock()) net::post(s->stream_.get_executor(), [s] { s->end_stream(); });
            });
    }

    // Keeps one write under way at a time, as two overlapping async_writes could mix their bytes.
    // Each finished write calls it again, so pieces queued meanwhile go out in order, and the
    // connection closes once the queue is empty and the stream is ending.
    void pump_stream() {
        streaming& st = *streaming_;
        if (st.writing) return;
        if (st.queue.empty()) {
            if (st.ending && !st.closed) {
                st.closed = true;
                // The client's close then finishes the connection, but it is not waited for long.
                beast::get_lowest_layer(stream_).expires_after(limits::tls_handshake_timeout);
                close();
            }
            return;
        }
        st.writing = true;
        beast::get_lowest_layer(stream_).expires_after(limits::write_timeout);
        // The buffer points into the front string, which stays in the queue until the write is
        // done. A deque's push_back leaves references to its elements valid; a vector's might not.
        net::async_write(stream_, net::buffer(st.queue.front()),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             streaming& st = *self->streaming_;
                             st.writing = false;
                             st.queue.pop_front();
                             // Quiet between events is no fault.
                             if (!st.ending) beast::get_lowest_layer(self->stream_).expires_never();
                             if (ec) return self->end_stream();
                             self->pump_stream();
                         });
    }

    // Reached from a failed write, the client leaving, the stream's own end and the server's stop,
    // and often more than once. Moving the pointer out first makes stop() run a single time.
    void end_stream() {
        streaming& st = *streaming_;
        if (auto s = std::move(st.stream)) s->stop();
        st.ending = true;
        // With no write under way, pieces are left only after a failed write, and they can no
        // longer be sent. During a write they stay: if the end comes while the first of three is
        // going out, the other two still follow.
        if (!st.writing) st.queue.clear();
        pump_stream();
    }

    void close() {
        deadline_.cancel();
        beast::error_code ec;
        if constexpr (tls) {
            beast::get_lowest_layer(stream_).expires_after(limits::tls_handshake_timeout);
            // TLS says goodbye before the socket closes, under a time limit so that a silent
            // client cannot hold the session.
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                beast::get_lowest_layer(self->stream_).socket().close(ignored);
            });
        } else {
            // Ends the sending side only, so the client can read the answer to its end. The
            // descriptor itself is closed when the last handler lets go of the session.
            stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
    }

    std::shared_ptr<server_state> state_;
    Stream stream_;
    beast::flat_buffer buffer_{limits::read_buffer_bytes};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    // Only a streamed answer's: kept apart, so that every other connection holds a pointer of it.
    struct streaming {
        explicit streaming(http::response<http::empty_body> r) : response(std::move(r)), serializer(response) {}
        http::response<http::empty_body> response;
        // Refers to response, so it must be declared after it, and the struct must not move: hence
        // the unique_ptr.
        http::response_serializer<http::empty_body> serializer;
        std::shared_ptr<reply_stream> stream;
        std::deque<std::string> queue;
        char gone_byte[1] = {};
        // In turn: a piece is being written, no more are taken, and close() has been called, which
        // must happen once.
        bool writing = false, ending = false, closed = false;
    };
    std::unique_ptr<streaming> streaming_;
    std::string remote_, method_, target_;
    std::chrono::steady_clock::time_point started_;
    net::steady_timer deadline_;
    // True from the start of a header read until on_read, the body's read included.
    bool reading_ = false;
    bool timed_out_ = false;
    // Set after the first answer; from then on idle_timeout applies instead of read_timeout.
    bool answered_ = false;
};

// Each call waits for one connection and its handler calls it again, so one accept is pending at a
// time. The new socket gets its own strand.
void accept(const std::shared_ptr<server_state>& state) {
    state->acceptor.async_accept(net::make_strand(state->ioc), [state](beast::error_code ec, tcp::socket socket) {
        // An accept may have succeeded just before the stop; the socket is then closed by its
        // destructor and the loop ends here.
        if (ec == net::error::operation_aborted || state->stopping) return;
        if (!ec && state->full()) {
            beast::error_code ignored;
            // Accepting and closing at once tells the client straight away, where leaving it in
            // the listen queue would keep it waiting.
            socket.close(ignored);
            state->refused_one();
            return accept(state);
        }
        if (ec) {
            // Out of descriptors, say: wait a little rather than spin.
            state->log(log_time() + " accept: " + ec.message() + "\n");
            state->retry.expires_after(std::chrono::milliseconds(100));
            state->retry.async_wait([state](beast::error_code wait) {
                if (!wait && !state->stopping) accept(state);
            });
            return;
        }
        if (state->tls)
            std::make_shared<session<beast::ssl_stream<beast::tcp_stream>>>(state, std::move(socket), *state->tls)->start();
        else
            std::make_shared<session<beast::tcp_stream>>(state, std::move(socket))->start();
        accept(state);
    });
}

}  // namespace

http_server::http_server(request_handler& answers, const listen_options& options) {
    // hardware_concurrency may return 0 when it does not know, hence the floor of one thread.
    const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    state_ = std::make_shared<server_state>(answers, options, threads);
    // The file that failed is named: OpenSSL's own message names neither.
    const std::filesystem::path* loading = &options.tls_cert;
    try {
        // Either path alone asks for TLS, so a missing partner is an error here rather than a
        // server quietly speaking plain HTTP.
        if (!options.tls_cert.empty() || !options.tls_key.empty()) {
            auto& tls = state_->tls.emplace(ssl::context::tls_server);
            tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
            tls.use_certificate_chain_file(options.tls_cert.string());
            loading = &options.tls_key;
            tls.use_private_key_file(options.tls_key.string(), ssl::context::pem);
        }
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("TLS: " + loading->string() + " cannot be used (" + std::string(e.what()) + ")");
    }
    try {
        // make_address takes numeric addresses, not host names, and throws into the same catch as
        // a failed bind.
        const tcp::endpoint at(net::ip::make_address(options.address), options.port);
        tcp::acceptor& acceptor = state_->acceptor;
        acceptor.open(at.protocol());
        // Set before bind, where it takes effect: a restarted server can then bind while old
        // connections of that port linger in TIME_WAIT.
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(at);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot listen on " + options.address + ":" + std::to_string(options.port) + " (" +
                                 e.code().message() + ")");
    }
}

http_server::~http_server() = default;

// Asks the socket rather than the options, so port 0 yields the one the system chose. When the
// socket cannot tell, as after stop() has closed it, the result is 0.
unsigned short http_server::port() const {
    beast::error_code ec;
    return state_->acceptor.local_endpoint(ec).port();
}

void http_server::run(bool on_signals) {
    if (on_signals) {
        state_->signals.add(SIGINT);
        state_->signals.add(SIGTERM);
        state_->signals.async_wait([this](beast::error_code ec, int) {
            if (!ec) stop();
        });
    }
    // Posted before any thread runs the io_context, which would return at once if it had no work.
    net::post(state_->acceptor.get_executor(), [state = state_] { accept(state); });
    const unsigned threads = state_->options.threads ? state_->options.threads
                                                     : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> others;
    // Starts at 1 because the calling thread serves too.
    for (unsigned i = 1; i < threads; ++i) others.emplace_back([this] { state_->ioc.run(); });
    state_->ioc.run();
    for (auto& t : others) t.join();
}

// Posts to the acceptor's strand, so the change cannot fall in the middle of an accept handler.
// The flag is set before the open sessions are visited: one not idle now sees it when it next
// looks for a request.
void http_server::stop() {
    net::post(state_->acceptor.get_executor(), [state = state_] {
        state->stopping = true;
        beast::error_code ec;
        state->acceptor.close(ec);
        // A signal or retry wait left pending would count as work and keep run() from returning.
        state->signals.cancel(ec);
        state->retry.cancel();
        // Declared outside the lock on purpose: if one of these turns out to be a session's last
        // pointer, its destructor calls forget, which would deadlock on the mutex if it were still
        // held.
        std::vector<std::shared_ptr<connection>> open;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            for (auto& [raw, weak] : state->open)
                if (auto c = weak.lock()) open.push_back(std::move(c));
        }
        for (auto& c : open) c->stop_if_idle();
    });
}

}  // namespace server
