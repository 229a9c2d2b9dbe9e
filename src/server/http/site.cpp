/*
 * Routes a request by its decoded path to the teacher's site, the health check, the intake of
 * records or a lesson's file. Records pass the rate limiter, are read into a row and then stored;
 * files come from the player held in memory or from the store. The constructor fills the player's
 * files and the security headers, and they are not changed afterwards, so concurrent calls to
 * answer can read them without a lock. Failures of the store travel as store_error to answer,
 * where they become replies.
 */
#include "server/http/site.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <system_error>

#include "editor/service/editor_api.h"
#include "kit/kit_files.h"
#include "kit/web_site.h"
#include "server/http/limits.h"
#include "server/http/record_intake.h"
#include "server/site_paths.h"
#include "server/teacher/teacher_site.h"

namespace server {

namespace fs = std::filesystem;

namespace {

// The player's files are this build's own: generous, but still a bound.
constexpr std::uint64_t largest_player_file = std::uint64_t{256} * 1024 * 1024;

// On Linux /proc/self/exe links to the running program, so the player is found beside it whatever
// the working directory is. If the link cannot be read, the path is relative to the working
// directory.
fs::path default_player() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("web-player") : self.parent_path() / "web-player";
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path's segments, percent-decoded; nothing for a path that names no file of the site
// however it is read: "." and ".." in any spelling, a backslash, a NUL, bytes that are not
// UTF-8, or an empty segment before the last.
std::optional<std::vector<std::string>> path_segments(const std::string& target) {
    // The query is cut off before decoding, so an encoded %3F stays part of a name instead of
    // starting a query.
    const std::string path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path.front() != '/') return std::nullopt;
    // Starting with one empty segment means a successful result is never empty: "/" gives one
    // empty segment and "/a/" gives "a" and an empty one. answer relies on this when it reads the
    // first segment unasked.
    std::vector<std::string> segments(1);
    for (std::size_t i = 1; i < path.size(); ++i) {
        char c = path[i];
        if (c == '/') {
            segments.emplace_back();
            continue;
        }
        if (c == '%') {
            // Both digits must lie inside the path. For %41 high is 4 and low is 1, giving 65, the
            // letter A. A bad first digit makes low -1 too, so one test covers both.
            const int high = i + 2 < path.size() ? hex_digit(path[i + 1]) : -1;
            const int low = high >= 0 ? hex_digit(path[i + 2]) : -1;
            if (low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
            // An encoded slash is no separator here, and no part of any file's name.
            if (c == '/') return std::nullopt;
        }
        if (c == '\0' || c == '\\') return std::nullopt;
        segments.back() += c;
    }
    // These checks wait for whole, decoded segments: %2e%2e has become ".." by now, and a UTF-8
    // character may have been spread over several escapes.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string& s = segments[i];
        if (s == "." || s == ".." || !kit::is_utf8(s)) return std::nullopt;
        if (s.empty() && i + 1 < segments.size()) return std::nullopt;
    }
    return segments;
}

std::string error_json(const std::string& message) {
    return nlohmann::json{{"error", message}}.dump() + "\n";
}

}  // namespace

// The value is pasted into the policy header, so the permitted characters leave out the semicolon,
// which would begin another directive, and line breaks, which would end the header. Only the
// characters and the length are checked, not whether each source makes sense.
bool site::is_frame_ancestors(const std::string& sources) {
    if (sources.empty() || sources.size() > 512) return false;
    for (char c : sources)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view(" '*:/.-_").find(c) != std::string_view::npos))
            return false;
    return true;
}

site::site(result_store& store, site_options options) : store_(store), options_(std::move(options)) {
    if (!is_frame_ancestors(options_.frame_ancestors))
        throw std::runtime_error("--frame-ancestors: not a list of sources ('self', 'none' or origins)");
    const fs::path from = options_.player.empty() ? default_player() : options_.player;
    // The files are read once and served from memory, so a change on disk shows only after a
    // restart. One unreadable file stops the construction.
    for (const char* name : kit::player_files) {
        std::string bytes;
        kit::read_rules rules;
        rules.max_bytes = largest_player_file;
        if (const std::string why = kit::read_file(from / name, bytes, rules); !why.empty())
            throw std::runtime_error(kit::shown(from / name) + ": " + why +
                                     ": no browser player here (build it with emscripten, or give --player DIR)");
        player_.emplace(name, std::move(bytes));
    }
    // What the player's page loads: its two scripts and the engine's WebAssembly from the site
    // itself, the lesson's files fetched from it, its inline style sheet and style attributes
    // (also in the report it writes into its print frame), and reports offered as blob: links.
    const std::string policy =
        "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
        "connect-src 'self'; img-src 'self' blob: data:; frame-src 'self'; base-uri 'none'; form-action 'none'; "
        "frame-ancestors " +
        options_.frame_ancestors;
    security_ = {{"Content-Security-Policy", policy},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Referrer-Policy", "no-referrer"}};
    // Browsers heed this header only over HTTPS. The age is in seconds: 365 days of 86400.
    if (options_.tls) security_.emplace_back("Strict-Transport-Security", "max-age=31536000");
    // The limiter holds a mutex and cannot be moved or assigned, so it is built in place inside
    // the optional once the rates are known. Zero or less for either option selects the value from
    // limits.
    records_limit_.emplace(options_.records_per_second > 0 ? options_.records_per_second : limits::records_per_second,
                           options_.records_burst > 0 ? options_.records_burst : limits::records_burst,
                           limits::rate_limited_clients);
    teacher_ = std::make_unique<teacher::teacher_site>(
        store_, teacher::teacher_options{.tls = options_.tls, .editor_page = options_.editor_page, .player = from});
}

// Defined here because the header only declares teacher_site, and unique_ptr needs the complete
// type to delete it.
site::~site() = default;

std::size_t site::body_limit(std::string_view target) const {
    const std::string_view path = target.substr(0, target.find('?'));
    constexpr std::string_view editor_root = "/teacher/edit/", save = "/api/save";
    // Something must stand between the two parts, so the path has to be longer than 14 + 9
    // characters. Without the length test "/teacher/edit/api/save", of 22, would match by using
    // one slash for both. The path is compared as sent, so a percent-encoded spelling gets the
    // ordinary bound.
    const bool editor_save = path.size() > editor_root.size() + save.size() && path.starts_with(editor_root) &&
                             path.ends_with(save);
    return editor_save ? editor::largest_save_body : 0;
}

site_reply site::error_reply(int status, const std::string& message) const {
    site_reply reply;
    reply.status = status;
    reply.content_type = "application/json";
    reply.body = error_json(message);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// A passing failure becomes a 503 with a time to wait, so a client knows that repeating the
// request can help; others become a 500. The error's own text is not put in the reply.
site_reply site::store_failed(const store_error& e) const {
    if (e.passing()) {
        site_reply reply = error_reply(503, "the store cannot take it now: try again");
        reply.headers.emplace_back("Retry-After", "5");
        return reply;
    }
    return error_reply(500, "the store failed");
}

// Fixed paths are matched before the first segment is taken as a lesson's name. The try block
// covers the routes, so the helpers let a store_error pass through and do not handle it
// themselves.
site_reply site::answer(const site_request& request) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    const auto segments = path_segments(request.target);
    if (!segments) return error_reply(404, "no such file");
    try {
        if ((*segments)[0] == "teacher") return teacher_->answer(request, *segments);
        if (segments->size() == 1 && (*segments)[0] == "healthz") {
            if (!get) return error_reply(405, "GET only");
            // A store_error from here reaches the handler below, so the health check then answers
            // 503 or 500 instead of ok.
            store_.ping();
            site_reply reply;
            reply.content_type = "application/json";
            reply.body = "{\"status\": \"ok\"}\n";
            reply.headers.emplace_back("Cache-Control", "no-store");
            reply.head = request.method == "HEAD";
            return reply;
        }
        // The desktop's: the record names its lesson by identity only.
        if (segments->size() == 2 && (*segments)[0] == "api" && (*segments)[1] == "records") {
            if (request.method != "POST") {
                site_reply reply = error_reply(405, "POST a record");
                reply.headers.emplace_back("Allow", "POST");
                return reply;
            }
            // The limit comes before the body is parsed or the store is asked, so a refused
            // request costs little. Both addresses for records draw on the same bucket of a
            // client.
            if (auto refused = too_many_records(request.client)) return std::move(*refused);
            return take_record_by_identity(request.body);
        }
        const std::string& lesson = (*segments)[0];
        if (!is_lesson_name(lesson)) return error_reply(404, "no such lesson");
        if (segments->size() == 1) {
            if (!get) return error_reply(405, "GET only");
            // Looked up before redirecting, so an unknown name gets a 404 at once. The slash
            // matters to the page: from /NAME/ the relative address "records" leads to
            // /NAME/records, but from /NAME it would lead to /records.
            if (!store_.find_lesson(lesson)) return error_reply(404, "no such lesson");
            site_reply reply;
            reply.status = 308;
            reply.headers.emplace_back("Location", "/" + lesson + "/");
            return reply;
        }
        std::string path;
        // Joins what follows the name: "/a/lesson/x" gives "lesson/x", and "/a/" gives an empty
        // path, which is served as index.html below.
        for (std::size_t i = 1; i < segments->size(); ++i) path += (i > 1 ? "/" : "") + (*segments)[i];
        if (path == "records") {
            if (request.method != "POST") {
                site_reply reply = error_reply(405, "POST a record");
                reply.headers.emplace_back("Allow", "POST");
                return reply;
            }
            if (auto refused = too_many_records(request.client)) return std::move(*refused);
            return take_record(lesson, request.body);
        }
        // This test has to follow the records branch, which takes POST.
        if (!get) {
            site_reply reply = error_reply(405, "GET only");
            reply.headers.emplace_back("Allow", "GET, HEAD");
            return reply;
        }
        return lesson_file(lesson, path.empty() ? "index.html" : path, request.method == "HEAD");
    } catch (const store_error& e) {
        return store_failed(e);
    }
}

site_reply site::lesson_file(const std::string& lesson, const std::string& path, bool head) {
    // The player's files belong to no lesson, so without this check they would be served under
    // names that were never published.
    if (!store_.find_lesson(lesson)) return error_reply(404, "no such lesson");
    site_reply reply;
    reply.head = head;
    // Asked for again each time, so that a lesson published anew is what the page gets.
    reply.headers.emplace_back("Cache-Control", "no-cache");
    // Tells the page it came from here, and where its records go (pictutor-send.js); a page
    // from any other server hears nothing of it and sends nothing.
    reply.headers.emplace_back("Pictutor-Records", "records");
    // The player is looked up first, so its file wins over a stored one with the same path.
    if (const auto player = player_.find(path); player != player_.end()) {
        reply.content_type = content_type_for(path);
        reply.body = player->second;
        return reply;
    }
    auto file = store_.find_lesson_file(lesson, path);
    if (!file) return error_reply(404, "no such file");
    reply.content_type = file->content_type;
    reply.body = std::move(file->bytes);
    return reply;
}

// An empty result means the request may go on and its token is spent. Otherwise the reply is ready
// to send, with a wait that take has made at least one second.
std::optional<site_reply> site::too_many_records(const std::string& client) {
    std::chrono::seconds wait{};
    if (records_limit_->take(client, rate_limiter::clock::now(), wait)) return std::nullopt;
    site_reply reply = error_reply(429, "too many records from this address: try again");
    reply.headers.emplace_back("Retry-After", std::to_string(wait.count()));
    return reply;
}

// The record is read with an empty lesson name, because the identity that finds the lesson is
// inside it. The name must be filled in before store_record, which passes the row on as it is.
site_reply site::take_record_by_identity(const std::string& body) {
    record_intake intake = read_record(body, "");
    if (!intake.row) return error_reply(400, intake.error);
    const auto lesson = store_.find_lesson_by_identity(intake.row->lesson_identity);
    if (!lesson) return error_reply(404, "no published lesson has this identity");
    intake.row->lesson = lesson->name;
    return store_record(intake);
}

site_reply site::take_record(const std::string& lesson, const std::string& body) {
    if (!store_.find_lesson(lesson)) return error_reply(404, "no such lesson");
    const record_intake intake = read_record(body, lesson);
    if (!intake.row) return error_reply(400, intake.error);
    return store_record(intake);
}

// Needs an intake whose row is set. A repeated record gets 200 and "duplicate" where a new one
// gets 201, so a sender that missed the first answer can send again and still see success. The
// lesson was looked up in a separate call, so the store may still report it unknown here.
site_reply site::store_record(const record_intake& intake) {
    const add_outcome outcome = store_.add_record(*intake.row);
    if (outcome == add_outcome::unknown_lesson) return error_reply(404, "no such lesson");
    site_reply reply;
    reply.status = outcome == add_outcome::stored ? 201 : 200;
    reply.content_type = "application/json";
    reply.body = nlohmann::json{{"id", intake.row->id}, {"result", outcome == add_outcome::stored ? "stored" : "duplicate"}}
                     .dump() +
                 "\n";
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

}  // namespace server
