// The editor's HTTP answers over any lesson_workspace: the lesson and its files, a save, a
// publish, and the page's own files with the browser's player under player/. Who may ask (a
// token, a teacher's session) is the caller's to check; a POST's CSRF token and Origin are
// checked here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/service/lesson_workspace.h"
#include "server/http/http_messages.h"

namespace editor {

// A save's JSON body at most: the files it carries in base64.
constexpr std::size_t largest_save_body = 32 * 1024 * 1024;

struct api_options {
    std::filesystem::path page;    // the editor page's files; empty: editor-page beside the program
    std::filesystem::path player;  // the browser's player; empty: web-player beside the program
    bool tls = false;              // a POST's Origin, when sent, is then https://HOST
    // Who may show the page in a frame (CSP frame-ancestors).
    std::string frame_ancestors = "'self'";
};

class editor_api {
public:
    editor_api(lesson_workspace& workspace, api_options options);

    // `path`: the request's path below the page's root as sent (percent-encoded, no query):
    // "" or "index.html" for the page, "api/lesson", "api/files/TOP.dat", "player/...".
    // `csrf`: the token api/lesson gives and every POST must carry in X-CSRF-Token.
    server::site_reply answer(const server::site_request& request, std::string_view path, const std::string& csrf);

    // An answer made without a request (too large, refused before the editor saw it).
    server::site_reply error_reply(int status, const std::string& message) const;
    // The headers every answer carries.
    const std::vector<std::pair<std::string, std::string>>& security_headers() const { return security_; }

    // Equal strings, compared in time that does not depend on where they differ.
    static bool same_secret(std::string_view a, std::string_view b);

private:
    server::site_reply lesson(const std::string& csrf) const;
    server::site_reply file(std::string_view encoded_name, bool head) const;
    server::site_reply save(const server::site_request& request);
    server::site_reply publish();
    server::site_reply static_file(const std::filesystem::path& root, std::string_view encoded_path, bool head) const;
    bool same_origin(const server::site_request& request) const;

    lesson_workspace& workspace_;
    api_options options_;
    std::vector<std::pair<std::string, std::string>> security_;
    mutable std::mutex mutex_;  // one question of the workspace at a time
};

}  // namespace editor
