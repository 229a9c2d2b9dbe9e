// What the server answers, apart from how it is carried: a lesson's files at /NAME/ (the player's
// from the web player, the lesson's from the store), the records sent to /NAME/records and to
// /api/records (the lesson found by the record's identity), and /healthz. Every answer has the
// same security headers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/http_messages.h"
#include "server/http/rate_limit.h"
#include "server/http/request_handler.h"
#include "server/store/result_store.h"

namespace server {

struct record_intake;
namespace teacher {
class teacher_site;
}

struct site_options {
    std::filesystem::path player;  // empty: web-player beside the program
    // Who may show the pages in a frame (CSP frame-ancestors): an LMS's origin, say.
    std::string frame_ancestors = "'self'";
    bool tls = false;
    // Records from one address: a bucket of `records_burst`, refilled at `records_per_second`.
    double records_per_second = 0;  // 0: limits.h's
    double records_burst = 0;
    std::filesystem::path editor_page{};  // the lesson editor's page; empty: editor-page beside the program
};

class site final : public request_handler {
public:
    // Reads the player's files; throws std::runtime_error saying which is missing.
    site(result_store& store, site_options options);
    ~site() override;

    site_reply answer(const site_request& request) override;
    site_reply error_reply(int status, const std::string& message) const override;
    const std::vector<std::pair<std::string, std::string>>& security_headers() const override { return security_; }
    // A teacher's save from the editor may carry new pictures: more than a record's bound.
    std::size_t body_limit(std::string_view target) const override;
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
