// A request as the server hands it to whatever answers it, and the answer it carries back:
// plain data, with nothing of the store or the pages behind it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace server {

struct site_request {
    std::string method;
    std::string target;  // as sent: "/garden/lesson/TOP.pic?x"
    std::string body;
    std::string client;  // the peer's address, for the record limit
    // As sent, names in any case: the teacher's pages read Cookie, Origin, Host and the like.
    std::vector<std::pair<std::string, std::string>> headers;
};

// An answer whose body goes on after its headers, as server-sent events do: the connection
// starts it once the headers are out, and stops it when the client goes or the server stops.
class reply_stream {
public:
    virtual ~reply_stream() = default;
    // `send` writes more of the body, `end` closes the connection after what was sent; either
    // from any thread, neither after stop().
    virtual void start(std::function<void(std::string)> send, std::function<void()> end) = 0;
    virtual void stop() = 0;
};

struct site_reply {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the security headers
    bool head = false;                                         // a HEAD request's: the body's length only
    std::shared_ptr<reply_stream> stream;                      // set: `body` is ignored, the stream is it
};

}  // namespace server
