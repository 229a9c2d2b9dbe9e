// A small HTTP/1.1 client for the server's tests: one kept-alive connection from a loopback
// address of its choosing (127.0.0.0/8 is all this host's, so each address is another client
// to the server), made again when the server closed it.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "host/common/run_record.h"

namespace server_testing {

struct http_reply {
    int status = -1;  // -1: no answer (refused, closed, reset)
    std::string body;
    std::string retry_after;
    std::string error;  // why there was no answer
};

class http_client {
public:
    explicit http_client(unsigned short port, std::string from = "127.0.0.1") : port_(port), from_(std::move(from)) {}

    http_reply post(const std::string& target, const std::string& body) { return ask("POST", target, body); }
    http_reply get(const std::string& target) { return ask("GET", target, ""); }

    http_reply ask(const std::string& method, const std::string& target, const std::string& body) {
        namespace beast = boost::beast;
        namespace http = beast::http;
        beast::error_code ec;
        if (!socket_ || !socket_->is_open()) {
            socket_.emplace(ioc_);
            buffer_.clear();
            using tcp = boost::asio::ip::tcp;
            socket_->open(tcp::v4(), ec);
            if (!ec) socket_->bind(tcp::endpoint(boost::asio::ip::make_address(from_), 0), ec);
            if (!ec) socket_->connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_), ec);
            if (ec) return drop(ec);
        }
        http::request<http::string_body> req(http::string_to_verb(method), target, 11);
        req.set(http::field::host, "127.0.0.1");
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
            req.body() = body;
        }
        req.prepare_payload();
        http::write(*socket_, req, ec);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(*socket_, buffer_, parser, ec);
        if (ec) return drop(ec);
        http_reply r;
        r.status = static_cast<int>(parser.get().result_int());
        r.body = parser.get().body();
        if (auto at = parser.get().find("Retry-After"); at != parser.get().end()) r.retry_after = std::string(at->value());
        if (!parser.get().keep_alive()) socket_.reset();
        return r;
    }

    void close() { socket_.reset(); }

private:
    http_reply drop(const boost::system::error_code& ec) {
        socket_.reset();
        http_reply r;
        r.error = ec.message();
        return r;
    }

    unsigned short port_;
    std::string from_;
    boost::asio::io_context ioc_;
    std::optional<boost::asio::ip::tcp::socket> socket_;
    boost::beast::flat_buffer buffer_;
};

// An answer record as the programs send it, for the lesson of `identity`.
inline std::string record_body(const std::string& id, const std::string& identity, const std::string& first = "Ann") {
    host::run_record r;
    r.id = id;
    r.lesson_title = "The Personal Computer";
    r.lesson_identity = identity;
    r.first_name = first;
    r.last_name = "Lee";
    r.started = r.ended = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    r.answers.push_back({"TOP", "KEYBOARD.que", 1, 2, 2, true, r.started});
    r.summary = host::run_record::summary_line{1, 1, 100.0, first + " Lee  1.00, 1.00, 100.00 \n", true};
    r.end = host::run_record::ending::finished;
    r.status = 0;
    return host::record_json(r);
}

// A record id, 32 hex digits, from a number.
inline std::string record_id(unsigned long n) {
    char text[40];
    std::snprintf(text, sizeof text, "%032lx", n);
    return text;
}

}  // namespace server_testing
