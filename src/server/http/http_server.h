// The server: Beast over Asio, asynchronous, one io_context run by a thread per core, a
// connection each with its own timeouts; plain HTTP, or HTTPS when given a certificate and key.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "server/http/limits.h"
#include "server/http/request_handler.h"

namespace server {

struct server_state;

struct listen_options {
    std::string address = "127.0.0.1";
    unsigned short port = 8000;  // 0: any free port (port() says which)
    std::filesystem::path tls_cert, tls_key;
    unsigned threads = 0;  // 0: one per core
    bool log = true;       // a line per request on standard error
    // 0: limits.h's, or fewer when the process may open fewer files than that.
    std::size_t max_connections = 0;
    std::chrono::seconds read_timeout = limits::read_timeout;
    std::chrono::seconds idle_timeout = limits::idle_timeout;
    std::size_t body_bytes = limits::body_bytes;  // a larger request body is answered 413
    std::string server_name = "pictutor-server";  // the Server header
};

class http_server {
public:
    // Listening when constructed; throws std::runtime_error when it cannot.
    http_server(request_handler& answers, const listen_options& options);
    ~http_server();
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    unsigned short port() const;
    // Serves until stop(), or SIGTERM or SIGINT when `on_signals`: then takes no new
    // connection, finishes the requests under way and returns.
    void run(bool on_signals);
    // From any thread.
    void stop();

private:
    std::shared_ptr<server_state> state_;
};

}  // namespace server
