// What the server answers, apart from how it is carried: a lesson's files at /NAME/ (the player's
// from the web player, the lesson's from the store), the records sent to /NAME/records and to
// /api/records (the lesson found by the record's identity), and /healthz. Every answer has the
// same security headers.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/http/rate_limit.h"
#include "server/store/result_store.h"

namespace server {

struct record_intake;
namespace teacher {
class teacher_site;
}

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

struct site_options {
    std::filesystem::path player;  // empty: web-player beside the program
    // Who may show the pages in a frame (CSP frame-ancestors): an LMS's origin, say.
    std::string frame_ancestors = "'self'";
    bool tls = false;
    // Records from one address: a bucket of `records_burst`, refilled at `records_per_second`.
    double records_per_second = 0;  // 0: limits.h's
    double records_burst = 0;
};

class site {
public:
    // Reads the player's files; throws std::runtime_error saying which is missing.
    site(result_store& store, site_options options);
    ~site();

    site_reply answer(const site_request& request);
    // For answers made without a request, such as one too large to read.
    site_reply error_reply(int status, const std::string& message) const;
    // The headers every answer carries.
    const std::vector<std::pair<std::string, std::string>>& security_headers() const { return security_; }
    // Whether a frame-ancestors value is one the header can carry.
    static bool is_frame_ancestors(const std::string& sources);

private:
    site_reply lesson_file(const std::string& lesson, const std::string& path, bool head);
    site_reply take_record(const std::string& lesson, const std::string& body);
    site_reply take_record_by_identity(const std::string& body);
    site_reply store_record(const record_intake& intake);
    std::optional<site_reply> too_many_records(const std::string& client);
    site_reply store_failed(const store_error& e) const;

    result_store& store_;
    site_options options_;
    std::map<std::string, std::string> player_;
    std::vector<std::pair<std::string, std::string>> security_;
    std::optional<rate_limiter> records_limit_;
    std::unique_ptr<teacher::teacher_site> teacher_;
};

}  // namespace server
