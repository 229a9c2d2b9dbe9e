/*
 * Answers requests under /teacher/: signing in and out, the lesson pages with their downloads and
 * live events, and the editor with its drafts. A request enters at answer(), which hands editor
 * paths to edit() and takes the rest through origin, session and token checks before it reaches a
 * lesson. A session is a random token held in the browser's cookie, known to the store by its
 * hash, and the form token is derived from it. Publishing and editing open a store_workspace per
 * request, and its conflict flag and kept store failure must be looked at after each use.
 */
#include "server/teacher/teacher_site.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <nlohmann/json.hpp>

#include "server/site_paths.h"
#include "server/store/passwords.h"
#include "editor/service/editor_api.h"
#include "server/teacher/store_workspace.h"
#include "server/teacher/teacher_pages.h"

namespace server::teacher {

namespace {

// As the rest of the server's, but for pages of forms and one script of their own: forms post
// here, nothing inline, and no other site may frame them.
constexpr const char* policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// For header names, which HTTP compares without regard to case. The casts matter: tolower is
// undefined for a negative char, which a byte above 127 can be.
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first header of that name wins; a header that was not sent is nullopt, apart from one sent
// empty.
std::optional<std::string> header(const site_request& request, std::string_view name) {
    for (const auto& [n, v] : request.headers)
        if (same_letters(n, name)) return v;
    return std::nullopt;
}

// -1 marks a character that is no hex digit, which form_decoded and is_token both test for.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded, as forms post and queries carry.
std::string form_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // A plus stands for a space in this encoding; a real plus arrives as %2B.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // Two hex digits make one byte: "%3D" is 3 * 16 + 13 = 61, an equals sign. The loop's
            // own step passes the third character. A percent sign without two hex digits after it
            // is kept as it stands.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at & and = before decoding, so an encoded & or = inside a value does not cut it short.
// The first field of the name wins. A name without an equals sign gives an empty string, while an
// absent field gives nullopt, and callers rely on the difference.
std::optional<std::string> form_field(std::string_view form, std::string_view name) {
    while (!form.empty()) {
        const auto amp = form.find('&');
        const std::string_view pair = form.substr(0, amp);
        const auto eq = pair.find('=');
        if (form_decoded(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        form.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string query_of(const std::string& target) {
    const auto q = target.find('?');
    // In "/a?b=1#c" the ? is at 2 and the # at 6, so 6 - 2 - 1 = 3 characters are taken, "b=1".
    // Without a # the length comes out huge and substr stops at the end of the text.
    return q == std::string::npos ? std::string() : target.substr(q + 1, target.find('#', q) - q - 1);
}

// A check of form only: it keeps a cookie of the wrong shape from being hashed and looked up in
// the store.
bool is_token(const std::string& t) {
    return t.size() == 64 && std::all_of(t.begin(), t.end(), [](char c) { return hex_value(c) >= 0; });
}

// Gathers the differences of all bytes before it answers, so the time taken does not tell how many
// leading characters were right. Only a difference in length ends it early.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Where a teacher asked to go before signing in: only a lesson's editor, so that the sign-in
// sends no one anywhere else.
std::optional<std::string> return_after_sign_in(const std::optional<std::string>& next) {
    constexpr std::string_view editor_root = "/teacher/edit/";
    if (!next || !next->starts_with(editor_root) || !next->ends_with("/")) return std::nullopt;
    // What stands between the root and the final slash. It must be a lesson name as a whole, so a
    // longer path, a query or another host's address does not get through.
    const std::string_view name = std::string_view(*next).substr(editor_root.size(), next->size() - editor_root.size() - 1);
    if (!is_lesson_name(name)) return std::nullopt;
    return *next;
}

// The path below /teacher/edit/NAME/ as it was sent, still percent-encoded, without the query.
std::string below_lesson(const std::string& target) {
    const std::string path = target.substr(0, target.find_first_of("?#"));
    std::size_t at = 0;
    // Steps past four slashes, those around teacher, edit and the name:
    // "/teacher/edit/demo/a%20b?x=1" leaves "a%20b". A path with fewer slashes leaves nothing.
    for (int slashes = 0; slashes < 4; ++slashes) {
        at = path.find('/', at);
        if (at == std::string::npos) return "";
        ++at;
    }
    return path.substr(at);
}

// For edit(), whose replies do not pass through the end of answer(); that is why the policy and
// no-store are added here. `version` is set only for a conflict, to tell the editor where the
// store stands now.
site_reply json_reply(int status, const std::string& error, std::optional<std::string> version = std::nullopt) {
    site_reply reply;
    reply.status = status;
    reply.content_type = "application/json";
    nlohmann::json body{{"error", error}};
    if (version) body["version"] = *version;
    reply.body = body.dump() + "\n";
    reply.headers.emplace_back("Content-Security-Policy", policy);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

site_reply redirect(const std::string& to) {
    site_reply reply;
    // 303 makes the browser follow with a GET, so reloading the page after a form does not post it
    // again.
    reply.status = 303;
    reply.headers.emplace_back("Location", to);
    return reply;
}

}  // namespace

std::string teacher_site::csrf_token(const std::string& session_token) {
    // The prefix makes this hash differ from the one the store keeps for the same session. Being
    // derived, the token needs no storage: it holds as long as the session token does and changes
    // with each sign-in.
    return session_token_hash("csrf " + session_token);
}

teacher_site::teacher_site(result_store& store, teacher_options options)
    : store_(store), options_(options), by_address_(options.attempts_per_second, options.attempts_burst, 65536),
      by_name_(options.attempts_per_second, options.attempts_burst, 65536),
      events_(options.event_streams, options.event_stream_lifetime) {
    // The callback holds `this`, so the site must stay where it was built while the subscription
    // lasts. It is made in the body, when events_ already exists to be told.
    subscription_ = store_.subscribe_records([this](const std::string& lesson) { events_.told(lesson); });
}

teacher_site::~teacher_site() = default;

// Sets no policy or cache headers: answer() adds them to what it returns, and they would be
// doubled if added here too.
site_reply teacher_site::page(int status, std::string html) const {
    site_reply reply;
    reply.status = status;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = std::move(html);
    return reply;
}

bool teacher_site::same_origin(const site_request& request) const {
    if (const auto origin = header(request, "Origin")) {
        const auto host = header(request, "Host");
        // Compares scheme, host and port as one text, so options_.tls must match what the browser
        // sees. An Origin without a Host to compare it with is refused.
        return host && *origin == std::string(options_.tls ? "https://" : "http://") + *host;
    }
    // No Origin (an older browser): its Sec-Fetch-Site, when it sends one, says the same.
    const auto site = header(request, "Sec-Fetch-Site");
    return !site || *site == "same-origin";
}

std::optional<teacher_site::signed_in> teacher_site::session_of(const site_request& request) {
    const auto cookies = header(request, "Cookie");
    if (!cookies) return std::nullopt;
    std::string_view rest = *cookies;
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        std::string_view pair = rest.substr(0, semi);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const auto eq = pair.find('=');
        // The first cookie of this name decides: if its token is malformed or its session unknown,
        // later ones are not tried.
        if (eq != std::string_view::npos && pair.substr(0, eq) == cookie_name) {
            const std::string token(pair.substr(eq + 1));
            // The raw token is returned with the teacher because csrf_token and sign_out both work
            // from it, not from the stored hash.
            if (!is_token(token)) return std::nullopt;
            const auto teacher = store_.session_teacher(session_token_hash(token), now_unix());
            if (!teacher) return std::nullopt;
            return signed_in{*teacher, token};
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

// The order of the checks matters: script and style first, as the sign-in page needs them without
// a session; then method and origin; then sign-in; then the session; then the token of a post.
// Anything placed after the token check can count on a signed-in teacher and, for a post, on a
// form of this session.
site_reply teacher_site::answer(const site_request& request, const std::vector<std::string>& segments) {
    // The editor's answers carry the editor's own policy: it runs the engine's WebAssembly.
    if (segments.size() >= 3 && segments[1] == "edit") return edit(request, segments);
    // Run as a lambda so that each early return inside it still passes the lines below, which add
    // the headers shared by these replies.
    site_reply reply = [&] {
        const bool get = request.method == "GET" || request.method == "HEAD";
        const bool post = request.method == "POST";
        // The cookie's path is /teacher/, so a browser would not send it with plain /teacher; the
        // pages therefore live under the slash.
        if (segments.size() == 1) {
            site_reply r;
            r.status = 308;
            r.headers.emplace_back("Location", "/teacher/");
            return r;
        }
        const std::string& first = segments[1];
        if (segments.size() == 2 && (first == "teacher.js" || first == "teacher.css")) {
            if (!get) return page(405, message_page({"Not here", "", ""}, "Not here", "GET only."));
            site_reply r;
            r.content_type = first == "teacher.js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8";
            r.body = first == "teacher.js" ? std::string(teacher_script) : teacher_style();
            return r;
        }
        if (!get && !post) return page(405, message_page({"Not here", "", ""}, "Not here", "GET or POST only."));
        // Every change comes from these pages only: the browser's word for where it comes from,
        // then (but for signing in) the session's token in the form or the fetch.
        if (post && !same_origin(request))
            return page(403, message_page({"Refused", "", ""}, "Refused", "The request did not come from this site."));
        if (segments.size() == 2 && first == "sign-in") {
            if (!post) return redirect("/teacher/");
            return sign_in(request);
        }
        const auto who = session_of(request);
        if (!who) {
            if (get && segments.size() == 2 && first.empty())
                return page(200, sign_in_page("", "", return_after_sign_in(form_field(query_of(request.target), "next"))
                                                          .value_or("")));
            // A page opened by hand goes to the sign-in form. Something below a lesson, such as
            // its rows or a download, gets a 401 instead, since a script would follow the redirect
            // and take the form for its answer.
            if (get && !(segments.size() == 4 && segments[3] != "")) return redirect("/teacher/");
            return page(post ? 403 : 401,
                        message_page({"Signed out", "", ""}, "Signed out", "Sign in again to go on."));
        }
        if (post) {
            // A fetch can carry the token in a header, a form carries it as a field; when both are
            // sent the header counts.
            const auto sent = header(request, "X-CSRF-Token")
                                  ? header(request, "X-CSRF-Token")
                                  : form_field(request.body, "csrf");
            if (!sent || !same_secret(*sent, csrf_token(who->token)))
                return page(403, message_page({"Refused", who->teacher, csrf_token(who->token)}, "Refused",
                                              "The form was not this session's: reload the page and try again."));
        }
        if (segments.size() == 2 && first == "sign-out") {
            if (!post) return redirect("/teacher/");
            return sign_out(request, *who);
        }
        // Made only after the token check, since its csrf value belongs to the session just found.
        const page_frame frame{"Lessons", who->teacher, csrf_token(who->token)};
        if (segments.size() == 2 && first.empty()) {
            if (!get) return page(405, message_page(frame, "Not here", "GET only."));
            return page(200, lessons_page(frame, store_.lessons(), store_.record_counts(), store_.lessons_with_drafts()));
        }
        // The page's address ends in a slash; a final slash shows up as an empty last segment, so
        // the lesson page is the case of four segments with an empty fourth.
        if (first == "lessons" && segments.size() == 3 && is_lesson_name(segments[2]))
            return redirect("/teacher/lessons/" + segments[2] + "/");
        if (first == "lessons" && segments.size() == 4) return lesson(request, *who, segments[2], segments[3]);
        return page(404, message_page(frame, "Not here", "No such page."));
    }();
    reply.head = request.method == "HEAD";
    reply.headers.emplace_back("Content-Security-Policy", policy);
    // Under no-referrer a browser sends "Origin: null" with a form: same-origin keeps the check
    // possible, and still tells no other site where its links came from.
    reply.headers.emplace_back("Referrer-Policy", "same-origin");
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

site_reply teacher_site::sign_in(const site_request& request) {
    const std::string name = form_field(request.body, "name").value_or("");
    const std::string password = form_field(request.body, "password").value_or("");
    const std::string next = return_after_sign_in(form_field(request.body, "next")).value_or("");
    // Guessing is slowed per address and per name, in this process's memory.
    std::chrono::seconds wait{};
    const auto now = rate_limiter::clock::now();
    // The address is asked first, and a refusal there skips the name's limiter. One address that
    // is already being held back therefore does not go on using up the attempts of the name it
    // tries.
    if (!by_address_.take(request.client, now, wait) || !by_name_.take(name, now, wait)) {
        site_reply reply = page(429, sign_in_page(name, "Too many attempts: wait " + std::to_string(wait.count()) +
                                                            " seconds, then try again.", next));
        reply.headers.emplace_back("Retry-After", std::to_string(wait.count()));
        return reply;
    }
    // A text that cannot be a teacher's name is not looked up; it goes on like an unknown name.
    const auto stored = is_teacher_name(name) ? store_.teacher_hash(name) : std::nullopt;
    bool right = false;
    if (stored) {
        right = password_matches(*stored, password);
    } else {
        static std::once_flag made;
        static std::string decoy;
        // For an unknown name the password is checked against a made-up hash and the result
        // dropped, so the answer takes about as long as for a real name and does not give away
        // which names exist. call_once makes that hash a single time, even when requests run side
        // by side.
        std::call_once(made, [] { decoy = hash_password(new_session_token()); });
        password_matches(decoy, password);
    }
    if (!right) return page(401, sign_in_page(name, "The name or the password is wrong.", next));
    const std::string token = new_session_token();
    // One reading of the clock serves both the clearing of old sessions and the end of the new
    // one. The store gets the hash; the token itself goes out only in the cookie.
    const std::int64_t now_s = now_unix();
    store_.end_expired_sessions(now_s);
    store_.add_session(session_token_hash(token), name, now_s + options_.session_length.count());
    site_reply reply = redirect(next.empty() ? "/teacher/" : next);
    // Max-Age is the same length the store was given, so cookie and session run out together.
    // Secure is left off without TLS, as a browser would not send such a cookie back over plain
    // HTTP.
    reply.headers.emplace_back("Set-Cookie", std::string(cookie_name) + "=" + token +
                                                 "; Max-Age=" + std::to_string(options_.session_length.count()) +
                                                 "; Path=/teacher/; HttpOnly; SameSite=Strict" +
                                                 (options_.tls ? "; Secure" : ""));
    return reply;
}

site_reply teacher_site::sign_out(const site_request&, const signed_in& who) {
    // Ends the session in the store first, so the token is of no use even if a browser keeps the
    // cookie.
    store_.end_session(session_token_hash(who.token));
    site_reply reply = redirect("/teacher/");
    // Name and path must be those of the cookie set at sign-in, or the browser would treat this as
    // another cookie and keep the old one.
    reply.headers.emplace_back("Set-Cookie", std::string(cookie_name) + "=; Max-Age=0; Path=/teacher/; HttpOnly; "
                                                                        "SameSite=Strict" +
                                                 (options_.tls ? "; Secure" : ""));
    return reply;
}

// `what` is the last part of the address and is empty for the lesson page itself. The parts that
// accept a post are handled first; the check after them turns away a post to any other part, so
// the rest only reads.
site_reply teacher_site::lesson(const site_request& request, const signed_in& who, const std::string& name,
                                const std::string& what) {
    const page_frame frame{name, who.teacher, csrf_token(who.token)};
    const bool post = request.method == "POST";
    const auto info = is_lesson_name(name) ? store_.find_lesson(name) : std::nullopt;
    if (!info) return page(404, message_page(frame, "No such lesson", "No lesson is published under this name."));
    if (what == "delete") {
        if (post) {
            // A missing field is not equal to "yes" either, so only the form of the confirming
            // page deletes.
            if (form_field(request.body, "confirm") != "yes")
                return page(400, message_page(frame, "Not deleted", "The deletion was not confirmed."));
            store_.delete_results(name);
            return redirect("/teacher/lessons/" + name + "/");
        }
        return page(200, delete_page(frame, *info, store_.results(name).size()));
    }
    if (what == "publish" || what == "discard") {
        // A GET, such as a reload of the address, changes nothing and leads back to the lesson.
        if (!post) return redirect("/teacher/lessons/" + name + "/");
        return publish_draft(request, who, name);
    }
    if (post) return page(405, message_page(frame, "Not here", "GET only."));
    if (what.empty())
        return page(200, lesson_page(frame, *info, store_.results(name), store_.question_statistics(name),
                                     store_.find_lesson_edits(name)));
    site_reply reply;
    if (what == "results.csv") {
        reply.content_type = "text/csv; charset=utf-8";
        reply.body = results_csv(store_.results(name), form_field(query_of(request.target), "bom") == "1");
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "-results.csv\"");
        return reply;
    }
    if (what == "stulist.txt") {
        reply.content_type = "text/plain; charset=IBM850";
        reply.body = class_list(store_.results(name));
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"stulist.txt\"");
        return reply;
    }
    if (what == "rows") {
        std::int64_t after = 0;
        const std::string text = form_field(query_of(request.target), "after").value_or("0");
        // At most 18 digits, so the largest value is 999999999999999999, which fits in 64 bits and
        // keeps stoll from throwing. Signs and spaces are refused too.
        if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return page(400, message_page(frame, "Not understood", "after: not a number."));
        after = std::stoll(text);
        reply.content_type = "application/json";
        reply.body = rows_json(store_.results_after(name, after));
        return reply;
    }
    if (what == "events") {
        // HEAD is refused here, though other parts take it, so that no stream is opened for a
        // request that wants no body.
        if (request.method != "GET") return page(405, message_page(frame, "Not here", "GET only."));
        reply.stream = events_.open(name);
        // No stream was to be had, so the reply is replaced whole by an ordinary page, and
        // Retry-After tells the client to wait 30 seconds.
        if (!reply.stream) {
            reply = page(503, message_page(frame, "Busy", "Too many pages are listening now: try again."));
            reply.headers.emplace_back("Retry-After", "30");
            return reply;
        }
        reply.content_type = "text/event-stream";
        return reply;
    }
    return page(404, message_page(frame, "Not here", "No such page."));
}

}  // namespace server::teacher

namespace server::teacher {

// Serves both buttons of the draft notice. The version is compared twice: here with the one the
// form carried, then by the store with the one the workspace read, as another save can fall
// between the two.
site_reply teacher_site::publish_draft(const site_request& request, const signed_in& who, const std::string& name) {
    const page_frame frame{name, who.teacher, csrf_token(who.token)};
    const std::string back = "/teacher/lessons/" + name + "/";
    auto workspace = store_workspace::open(store_, name, who.teacher, options_.player);
    if (!workspace) return page(404, message_page(frame, "No such lesson", "No lesson is published under this name."));
    // Made on the draft the page showed, not on one saved since.
    if (form_field(request.body, "version") != workspace->version())
        return page(409, message_page(frame, "Saved since", "The draft was saved or published since this page was "
                                                            "shown: look at the lesson again before you go on."));
    if (!workspace->edits().has_draft)
        return page(409, message_page(frame, "No draft", "No draft waits: the lesson is as published."));
    if (request.target.find("/discard") != std::string::npos) {
        // Any outcome but done is answered as a conflict, and the draft that is there now is left
        // for the teacher to look at.
        if (store_.discard_draft(name, workspace->edits().version) != draft_outcome::done)
            return page(409, message_page(frame, "Saved since", "The draft was saved or published meanwhile."));
        return redirect(back);
    }
    // The first two failures concern the draft itself, and their text is shown to the teacher. A
    // plain runtime_error can have several causes, so the workspace is asked which one it was.
    try {
        workspace->publish();
    } catch (const editor::refused& e) {
        return page(422, message_page(frame, "Not published", e.what()));
    } catch (const editor::not_publishable& e) {
        return page(409, message_page(frame, "No draft", e.what()));
    } catch (const std::runtime_error& e) {
        // Looked at before the conflict flag. The workspace hides a store error behind a plain
        // failure; throwing the kept one lets the caller answer it as it does other store errors.
        if (const auto failed = workspace->store_failure()) throw *failed;
        if (workspace->conflicted())
            return page(409, message_page(frame, "Saved since", "The draft was saved or published meanwhile."));
        return page(500, message_page(frame, "Not published", e.what()));
    }
    return redirect(back);
}

// Answers errors as JSON, because the editor's script reads them. It is reached before the checks
// in answer(), so it makes its own checks of method, origin and session, and hands the session's
// form token on to the editor's api.
site_reply teacher_site::edit(const site_request& request, const std::vector<std::string>& segments) {
    const std::string& name = segments[2];
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    if (!is_lesson_name(name)) return json_reply(404, "no such lesson");
    if (segments.size() == 3) {
        if (!get) return json_reply(405, "GET only");
        site_reply r;
        // The editor's page lives under the slash, so that relative addresses in it resolve below
        // the lesson's name.
        r.status = 308;
        r.headers.emplace_back("Location", "/teacher/edit/" + name + "/");
        return r;
    }
    if (!get && !post) return json_reply(405, "GET or POST only");
    if (post && !same_origin(request)) return json_reply(403, "the request did not come from this site");
    // Taken from the raw target and not from the segments, so the api gets the rest of the path
    // still encoded.
    const std::string below = below_lesson(request.target);
    const auto who = session_of(request);
    if (!who) {
        // The page sends a signed-out teacher to sign in; its questions are told, as a fetch reads them.
        if (get && (below.empty() || below == "index.html")) return redirect("/teacher/?next=/teacher/edit/" + name + "/");
        return json_reply(post ? 403 : 401, "signed out: sign in again to go on");
    }
    // Opened anew for each request, so the edit version it works from is the store's at that
    // moment.
    auto workspace = store_workspace::open(store_, name, who->teacher, options_.player);
    if (!workspace) return json_reply(404, "no lesson is published under this name");
    editor::editor_api api(*workspace, {options_.editor_page, options_.player, options_.tls, "'self'"});
    site_reply reply = api.answer(request, below, csrf_token(who->token));
    // The api has already made a reply by now, but it knows a conflict only as a failure. That
    // reply is dropped for a 409 with the store's current version, read again here because the
    // workspace still holds the old one; 0 stands for no edits found.
    if (workspace->conflicted()) {
        const auto now = store_.find_lesson_edits(name);
        reply = json_reply(409, "the lesson was saved or published since this page read it",
                           std::to_string(now ? now->version : 0));
    } else if (const auto failed = workspace->store_failure()) {
        // Told as every other answer of the server tells it: 503 while the store cannot take it.
        throw *failed;
    }
    // The editor's headers first: an answer's own (a stricter policy on an error) go after and win.
    reply.headers.insert(reply.headers.begin(), api.security_headers().begin(), api.security_headers().end());
    return reply;
}

}  // namespace server::teacher
