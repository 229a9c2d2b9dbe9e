/*
 * Answers the editor page's requests: describes the lesson, hands out its files, takes saves,
 * publishes, and serves the static files of the page and the player. answer checks the method and,
 * for a POST, the origin and CSRF token, then picks a route by path; checking the access token is
 * left to its caller. The routes that use the workspace do so under one mutex, while static files
 * need only the options and take no lock. Exceptions thrown on a route become JSON error replies.
 */
#include "editor/service/editor_api.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "kit/kit_files.h"

namespace editor {

namespace fs = std::filesystem;
using server::site_reply;
using server::site_request;

namespace {

// The player's engine is the largest file served: a bound all the same.
constexpr std::uint64_t largest_page_file = std::uint64_t{256} * 1024 * 1024;

// /proc/self/exe is Linux's link to the running program. When it cannot be read, the bare name is
// returned, which is then relative to the current directory.
fs::path beside_program(const char* name) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(name) : self.parent_path() / name;
}

// Folds only ASCII A to Z, so the result does not depend on the locale.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::optional<std::string> header(const site_request& request, std::string_view name) {
    for (const auto& [n, v] : request.headers)
        if (same_letters(n, name)) return v;
    return std::nullopt;
}

// Returns -1 for a character that is no hex digit, which decoded relies on to spot a broken
// escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One path segment percent-decoded; nothing for a broken escape.
std::optional<std::string> decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" at
        // the end is refused. The second digit is read only once the first is valid, which also
        // proves that the index is in range.
        const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Gathers six bits a character and puts out a byte whenever eight are there. "TWE=" brings 19, 22
// and 4: after two characters 12 bits give 77, "M", and after the third 10 bits give 97, "a"; the
// last two bits are dropped. Nothing is returned for a foreign character, line breaks included.
std::optional<std::string> base64_decoded(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        int six;
        if (c >= 'A' && c <= 'Z') six = c - 'A';
        else if (c >= 'a' && c <= 'z') six = c - 'a' + 26;
        else if (c >= '0' && c <= '9') six = c - '0' + 52;
        else if (c == '+') six = 62;
        else if (c == '/') six = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else
            return std::nullopt;
        if (padding) return std::nullopt;  // nothing after the padding
        // Old bits run off the top of the unsigned value, which is well defined; fewer than eight
        // waiting bits are ever needed from before.
        value = (value << 6) | static_cast<unsigned>(six);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    // Padding may be left out altogether, but when present it must fill the text to a multiple of
    // four: "TWE" and "TWE=" pass, "TWE==" does not.
    if (padding > 2 || (text.size() % 4 != 0 && padding)) return std::nullopt;
    return out;
}

// Goes by the ending, case and all. The replies forbid type sniffing, so a browser refuses a
// script sent under the fallback type: a new kind of script or style file needs its own entry
// here.
std::string content_type_of(std::string_view path) {
    const auto ends = [path](std::string_view end) {
        return path.size() >= end.size() && path.substr(path.size() - end.size()) == end;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".wasm")) return "application/wasm";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

site_reply json_reply(int status, const nlohmann::json& body) {
    site_reply reply;
    reply.status = status;
    reply.content_type = "application/json";
    reply.body = body.dump() + "\n";
    // no-store keeps the browser from showing an old lesson version or an old CSRF token from its
    // cache.
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

}  // namespace

bool editor_api::same_secret(std::string_view a, std::string_view b) {
    // The length is no secret: every token has the same.
    if (a.size() != b.size()) return false;
    // Differences are gathered over the whole length instead of stopping at the first, so the time
    // taken does not tell how many leading characters were right.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

editor_api::editor_api(lesson_workspace& workspace, api_options options)
    : workspace_(workspace), options_(std::move(options)) {
    // Defaults are settled once here, so static_file can count on both roots being set.
    if (options_.page.empty()) options_.page = beside_program("editor-page");
    if (options_.player.empty()) options_.player = beside_program("web-player");
    // The page and the player load their scripts and the engines' WebAssembly from here only,
    // and fetch only from here; the player runs in a frame of the page ("Try it").
    security_ = {{"Content-Security-Policy",
                  "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
                  "connect-src 'self'; img-src 'self' blob: data:; worker-src 'self' blob:; frame-src 'self'; "
                  "base-uri 'none'; form-action 'none'; frame-ancestors " +
                      options_.frame_ancestors},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Referrer-Policy", "same-origin"}};
    // Sent only when the options say the site is reached over TLS; it tells browsers to use HTTPS
    // for this host for a year.
    if (options_.tls) security_.emplace_back("Strict-Transport-Security", "max-age=31536000");
}

site_reply editor_api::error_reply(int status, const std::string& message) const {
    return json_reply(status, {{"error", message}});
}

// A request without Origin passes, as not every client sends one; the CSRF token is still required
// of it. Otherwise scheme, host and port must all match, so an Origin of "null" is refused.
bool editor_api::same_origin(const site_request& request) const {
    const auto origin = header(request, "Origin");
    if (!origin) return true;
    const auto host = header(request, "Host");
    return host && *origin == std::string(options_.tls ? "https://" : "http://") + *host;
}

site_reply editor_api::answer(const site_request& request, std::string_view path, const std::string& csrf) {
    const bool head = request.method == "HEAD";
    const bool get = request.method == "GET" || head;
    const bool post = request.method == "POST";
    if (!get && !post) {
        site_reply reply = error_reply(405, "GET or POST only");
        reply.headers.emplace_back("Allow", "GET, HEAD, POST");
        return reply;
    }
    if (post) {
        if (!same_origin(request)) return error_reply(403, "the request did not come from this page");
        const auto sent = header(request, "X-CSRF-Token");
        // An empty csrf refuses every POST; without that test, an empty header would match it.
        if (csrf.empty() || !sent || !same_secret(*sent, csrf))
            return error_reply(403, "the request did not carry this page's token: reload the page");
    }
    // Routes are tried from the exact to the general. Anything left under "api" ends in a 404
    // before the static files are reached, so a mistyped call never turns into a file lookup.
    try {
        if (path == "api/lesson") return get ? lesson(csrf) : error_reply(405, "GET only");
        if (path.rfind("api/files/", 0) == 0)
            return get ? file(path.substr(10), head) : error_reply(405, "GET only");
        if (path == "api/save") return post ? save(request) : error_reply(405, "POST only");
        if (path == "api/publish") return post ? publish() : error_reply(405, "POST only");
        if (path.rfind("api/", 0) == 0 || path == "api") return error_reply(404, "no such question");
        if (!get) return error_reply(405, "GET only");
        if (path.rfind("player/", 0) == 0) return static_file(options_.player, path.substr(7), head);
        return static_file(options_.page, path, head);
    } catch (const refused& e) {
        return error_reply(400, e.what());
    } catch (const not_publishable& e) {
        return error_reply(404, e.what());
    } catch (const std::exception& e) {
        return error_reply(500, e.what());
    }
}

site_reply editor_api::lesson(const std::string& csrf) const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json files = nlohmann::json::array();
    for (const file_entry& f : workspace_.files()) files.push_back({{"name", f.name}, {"size", f.size}});
    return json_reply(200, {{"name", workspace_.name()},
                            {"title", workspace_.title()},
                            {"key", workspace_.key()},
                            {"version", workspace_.version()},
                            {"csrf", csrf},
                            {"source", workspace_.is_source()},
                            {"publishable", workspace_.can_publish()},
                            {"files", files}});
}

// The name is checked after decoding, so an escaped character is judged as what it stands for. The
// checks need no workspace and are done before the lock is taken.
site_reply editor_api::file(std::string_view encoded_name, bool head) const {
    const auto name = decoded(encoded_name);
    if (!name || !is_lesson_file_name(*name)) return error_reply(400, "not a lesson file's name");
    std::lock_guard<std::mutex> lock(mutex_);
    auto bytes = workspace_.read(*name);
    if (!bytes) return error_reply(404, "no such file");
    site_reply reply;
    reply.content_type = "application/octet-stream";
    reply.body = std::move(*bytes);
    reply.head = head;
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// The whole request is decoded and checked before the workspace is touched, so a malformed entry
// anywhere refuses the save with nothing written. Both "files" and "remove" may be absent; "base"
// may not.
site_reply editor_api::save(const site_request& request) {
    if (request.body.size() > largest_save_body) return error_reply(413, "the save is too large");
    // The last argument turns parse errors into a discarded value instead of an exception, so bad
    // JSON is answered with 400 and not with answer's general 500.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return error_reply(400, "the save is not a JSON object");
    if (!body.contains("base") || !body["base"].is_string())
        return error_reply(400, "the save has no base: the version it was made from");
    save_request asked;
    if (body.contains("files")) {
        if (!body["files"].is_object()) return error_reply(400, "files: an object of names and base64 bytes");
        for (const auto& [name, value] : body["files"].items()) {
            if (!value.is_string()) return error_reply(400, "files: " + kit::shown(name) + " is not base64 text");
            auto bytes = base64_decoded(value.get<std::string>());
            if (!bytes) return error_reply(400, "files: " + kit::shown(name) + " is not base64");
            asked.files.emplace(name, std::move(*bytes));
        }
    }
    if (body.contains("remove")) {
        if (!body["remove"].is_array()) return error_reply(400, "remove: a list of names");
        for (const auto& name : body["remove"]) {
            if (!name.is_string()) return error_reply(400, "remove: a list of names");
            asked.remove.push_back(name.get<std::string>());
        }
    }
    // Held from the version check to the end of the save. If it were released between them, two
    // pages with the same base could both pass the check, and the later save would overwrite the
    // earlier.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string now = workspace_.version();
    // The 409 carries the current version, so the page can tell which one it has fallen behind.
    if (body["base"].get<std::string>() != now)
        return json_reply(409, {{"error", "the lesson was saved since this page read it"}, {"version", now}});
    const save_result saved = workspace_.save(asked);
    nlohmann::json build = nlohmann::json::array();
    for (const finding& f : saved.build)
        build.push_back({{"file", f.file}, {"line", f.line}, {"severity", f.severity}, {"message", f.message}});
    return json_reply(200, {{"version", saved.version}, {"written", saved.written}, {"build", build}});
}

site_reply editor_api::publish() {
    // The lock covers the question and the publishing together, so no save can come between them.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!workspace_.can_publish()) return error_reply(404, "this lesson is not published from here");
    return json_reply(200, {{"version", workspace_.publish()}});
}

// Walks the path one segment at a time, decoding each after the split, so that an escaped slash
// stays inside its segment and is refused there. "a/b.js" adds "a", then "b.js"; a trailing slash
// leaves an empty last segment, which is a 404.
site_reply editor_api::static_file(const fs::path& root, std::string_view encoded_path, bool head) const {
    fs::path path = root;
    std::string shown_path;
    std::size_t start = 0;
    if (encoded_path.empty()) encoded_path = "index.html";
    while (true) {
        const auto slash = encoded_path.find('/', start);
        const auto part = decoded(encoded_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        // Plain names only: nothing leads out of the page's folder, nor to a hidden file.
        if (!part || part->empty() || part->front() == '.' ||
            part->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            return error_reply(404, "no such file");
        // Appending a segment that began with a slash would replace the whole path, root included;
        // the check above rules that out.
        path /= *part;
        // Ends up holding the last segment, the file's own name, which is all content_type_of
        // needs.
        shown_path = *part;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string bytes;
    kit::read_rules rules;
    rules.max_bytes = largest_page_file;
    // Every failure to read, a file over the size bound included, gets the same 404, so the reply
    // does not tell why.
    if (!kit::read_file(path, bytes, rules).empty()) return error_reply(404, "no such file");
    site_reply reply;
    reply.content_type = content_type_of(shown_path);
    reply.body = std::move(bytes);
    reply.head = head;
    // Unlike no-store, no-cache lets the browser keep a copy but makes it ask again before using
    // it.
    reply.headers.emplace_back("Cache-Control", "no-cache");
    return reply;
}

}  // namespace editor
