// The teacher's pages under /teacher/: sign-in and sessions (kept in the store, so that every
// server sharing it knows them), a CSRF token and an Origin check on every change, the lessons
// and each one's class table, statistics, downloads and live results, and deleting results.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/http/rate_limit.h"
#include "server/http/site.h"
#include "server/teacher/record_events.h"

namespace server::teacher {

struct teacher_options {
    bool tls = false;  // the cookie is then Secure
    std::chrono::seconds session_length{12 * 3600};
    // Sign-in attempts from one address, and for one name: a burst, then the rate.
    double attempts_burst = 5;
    double attempts_per_second = 5.0 / 60;
    std::size_t event_streams = 64;
    std::chrono::seconds event_stream_lifetime{300};
    // The editor: its page's files (empty: editor-page beside the program), and the browser's
    // player that its "Try it" runs and a draft is published with (empty: web-player beside it).
    std::filesystem::path editor_page{};
    std::filesystem::path player{};
};

inline constexpr const char* cookie_name = "pictutor_teacher";

class teacher_site {
public:
    teacher_site(result_store& store, teacher_options options);
    ~teacher_site();

    // `segments`: the request's path, decoded, its first "teacher".
    site_reply answer(const site_request& request, const std::vector<std::string>& segments);

    // The CSRF token of a session: derived from its token, so that any server can check it.
    static std::string csrf_token(const std::string& session_token);

private:
    struct signed_in {
        std::string teacher, token;
    };
    std::optional<signed_in> session_of(const site_request& request);
    bool same_origin(const site_request& request) const;
    site_reply sign_in(const site_request& request);
    site_reply sign_out(const site_request& request, const signed_in& who);
    site_reply lesson(const site_request& request, const signed_in& who, const std::string& name,
                      const std::string& what);
    site_reply page(int status, std::string html) const;
    // /teacher/edit/NAME/...: the editor's page and answers for a published lesson's draft.
    site_reply edit(const site_request& request, const std::vector<std::string>& segments);
    site_reply publish_draft(const site_request& request, const signed_in& who, const std::string& name);

    result_store& store_;
    teacher_options options_;
    rate_limiter by_address_, by_name_;
    record_events events_;
    std::unique_ptr<record_subscription> subscription_;
};

}  // namespace server::teacher
