// `edit`: a server on the loopback address for one teacher's browser. Its address carries a
// random token; the first page load keeps it in a cookie, and every request without one or the
// other, or with a Host that is not this address (a page elsewhere whose name was made to lead
// here), is refused.
#include "editor/service/edit_command.h"

#include <boost/asio/ip/address.hpp>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "editor/service/editor_api.h"
#include "editor/service/lesson_workspace.h"
#include "kit/kit_files.h"
#include "server/http/http_server.h"
#include "server/http/request_handler.h"

// Runs a small web server for editing one lesson folder and guards its door. The command's options
// go to run_edit, which checks the listen address and the folder, opens a workspace, wraps it in
// an editor_api and puts edit_handler in front of that. The handler checks Host, then the token,
// and only then passes the request on with the page's CSRF token. The order matters: construct the
// server, call listening_on with the port it bound, then run it. Until listening_on fills the host
// list, the handler answers each request with 421.
extern char** environ;

namespace editor {

namespace fs = std::filesystem;
using server::site_reply;
using server::site_request;

namespace {

// Two lowercase digits a byte, high half first: 0x3f becomes "3f". So 32 bytes give 64 characters.
std::string hex_of(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string random_token() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("no source of random numbers");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return hex_of(bytes, sizeof bytes);
}

// The page's CSRF token: derived from the address's token, never the token itself, so that a
// page script that reads it learns nothing that opens the cookie's door.
std::string csrf_of(const std::string& token) {
    // The token's text is the hash key and the fixed label is the message, without its closing
    // zero. The token's 64 characters are also the longest key crypto_generichash takes, so a
    // longer token would need another derivation.
    unsigned char out[32];
    static const char what[] = "pictutor edit csrf";
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(what), sizeof what - 1,
                       reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return hex_of(out, sizeof out);
}

// The first header of that name, its letters compared without regard to case, since HTTP header
// names have none; nothing when it is absent.
std::optional<std::string> header(const site_request& request, std::string_view name) {
    for (const auto& [n, v] : request.headers) {
        if (n.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(n[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return v;
    }
    return std::nullopt;
}

// The value of `name` among "a=1&b=2" or "a=1; b=2" pairs.
std::optional<std::string> pair_value(std::string_view pairs, std::string_view name, char separator) {
    // The first pair of that name wins, and its value is returned as it stands, with no
    // percent-decoding. In "a=1; b=2" the first pair ends at 3, the next search starts at 4, and
    // the space before "b" is stripped. The last pair ends at the text's size, which puts start
    // past it and stops the loop.
    std::size_t start = 0;
    while (start <= pairs.size()) {
        auto end = pairs.find(separator, start);
        if (end == std::string_view::npos) end = pairs.size();
        std::string_view pair = pairs.substr(start, end - start);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        // Split at the first '=' only, so a value may itself hold one. A piece with no '=' is
        // passed over.
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
        start = end + 1;
    }
    return std::nullopt;
}

class edit_handler final : public server::request_handler {
public:
    edit_handler(editor_api& api, std::string token) : api_(api), token_(std::move(token)), csrf_(csrf_of(token_)) {}

    // Must run before requests are answered: hosts_ and cookie_ are written here without a lock
    // and read by answer. With "::1" and 8080 the accepted hosts are "[::1]:8080" and
    // "localhost:8080".
    void listening_on(const std::string& address, unsigned short port) {
        const std::string port_text = std::to_string(port);
        hosts_ = {(address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + port_text,
                  "localhost:" + port_text};
        // Browsers do not keep cookies apart by port, so the port goes into the name; otherwise
        // two editors running on one address would overwrite each other's cookie.
        cookie_ = "pictutor_edit_" + port_text;
    }

    // Host is checked before anything else, so a request under a foreign name is refused even when
    // it carries the right token. The path is looked at only after the token has matched.
    site_reply answer(const site_request& request) override {
        const auto host = header(request, "Host");
        bool known_host = false;
        for (const std::string& h : hosts_) known_host = known_host || (host && *host == h);
        if (!known_host) return api_.error_reply(421, "this server answers only at its own address");
        const std::string_view target = request.target;
        const auto query_at = target.find('?');
        const std::string_view path = target.substr(0, query_at);
        const std::string_view query = query_at == std::string_view::npos ? "" : target.substr(query_at + 1);
        const auto in_query = pair_value(query, "token", '&');
        const auto cookies = header(request, "Cookie");
        const auto in_cookie = cookies ? pair_value(*cookies, cookie_, ';') : std::nullopt;
        const bool by_query = in_query && editor_api::same_secret(*in_query, token_);
        const bool by_cookie = in_cookie && editor_api::same_secret(*in_cookie, token_);
        if (!by_query && !by_cookie)
            return api_.error_reply(403, "open the address pictutor-kit edit printed, with its token");
        if (path.empty() || path.front() != '/') return api_.error_reply(404, "no such file");
        // The leading slash is dropped here because editor_api's routes are written without it;
        // "/" thus arrives as an empty path, which it serves as the index page.
        site_reply reply = api_.answer(request, path.substr(1), csrf_);
        // The cookie is set only when the query alone opened the door, so later requests need no
        // token in their address. HttpOnly keeps it from page scripts, which get the derived CSRF
        // token instead.
        if (by_query && !by_cookie)
            reply.headers.emplace_back("Set-Cookie", cookie_ + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
        return reply;
    }

    site_reply error_reply(int status, const std::string& message) const override {
        return api_.error_reply(status, message);
    }
    const std::vector<std::pair<std::string, std::string>>& security_headers() const override {
        return api_.security_headers();
    }

private:
    editor_api& api_;
    std::string token_, csrf_, cookie_;
    std::vector<std::string> hosts_;
};

// "ADDR:PORT", "[::1]:PORT" or "ADDR"; false when it is none.
bool split_listen(const std::string& text, std::string& address, unsigned short& port) {
    std::string host = text, port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port_text = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    if (host == "localhost") host = "127.0.0.1";
    address = host;
    // An address with no colon may leave the port out, and so may a bracketed one. A bare "::1"
    // has several colons, was therefore not split above, and is refused here.
    if (port_text.empty()) return text.find(':') == std::string::npos || text.front() == '[';
    // Five digits at most keep stoul from overflowing; 70000 passes this test and is stopped by
    // the range check below.
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::stoul(port_text);
    if (n > 65535) return false;
    port = static_cast<unsigned short>(n);
    return true;
}

// Failure here only prints a message, since the address has already been printed. The program is
// started without a shell, so no character of the address is interpreted on the way.
void open_browser(const std::string& url) {
    pid_t child = 0;
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    // posix_spawnp returns the error number itself and does not report through errno.
    if (const int error = ::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ); error != 0) {
        std::cerr << "Could not open a browser (xdg-open: " << pc::error_text(error) << "): open the address yourself.\n";
        return;
    }
    // Waiting in a thread of its own collects the child's exit status, so no zombie is left, and
    // does not hold up the server. The child's id is captured by value because this function
    // returns before the thread ends.
    std::thread([child] {
        int status = 0;
        if (::waitpid(child, &status, 0) == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            std::cerr << "Could not open a browser (xdg-open failed): open the address yourself.\n";
    }).detach();
}

// Port 0 lets the system choose a free port. Empty paths mean "use the default": out is filled in
// by run_edit, page and player by editor_api's constructor.
struct edit_options {
    fs::path folder = ".";
    std::string listen = "127.0.0.1:0";
    bool no_browser = false;
    bool as_source = false, as_lesson = false;
    fs::path out, page, player;
};

// Returns 2 for a bad listen address, 1 when the folder, the workspace or the server cannot be
// opened, and 0 after the server has stopped. The workspace, api, handler and server refer to one
// another in that order, so their declaration order also makes the server go first on the way out.
int run_edit(const edit_options& o) {
    std::string address;
    unsigned short port = 0;
    if (!split_listen(o.listen, address, port)) {
        std::cerr << "--listen " << kit::shown(o.listen) << ": expected ADDRESS:PORT, as in 127.0.0.1:8080\n";
        return 2;
    }
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(address, ec);
    if (ec || !ip.is_loopback()) {
        std::cerr << "--listen " << kit::shown(o.listen)
                  << ": edit serves one teacher on this computer only: give a loopback address (127.0.0.1 or ::1)\n";
        return 2;
    }
    std::error_code fec;
    if (!fs::is_directory(o.folder, fec)) {
        std::cerr << kit::shown(o.folder) << ": no such folder\n";
        return 1;
    }
    // An explicit flag decides; the folder's contents are looked at only when neither was given.
    const bool source = o.as_source || (!o.as_lesson && looks_like_source_folder(o.folder));
    std::unique_ptr<lesson_workspace> workspace;
    try {
        workspace = source ? open_source_workspace(o.folder, o.out.empty() ? default_build_folder(o.folder) : o.out)
                           : open_folder_workspace(o.folder);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    editor_api api(*workspace, api_options{.page = o.page, .player = o.player});
    const std::string token = random_token();
    edit_handler handler(api, token);
    server::listen_options listen;
    listen.address = ip.to_string();
    listen.port = port;
    listen.threads = 2;
    listen.log = false;
    // The same bound that editor_api::save checks, so the server's limit and the save's cannot
    // drift apart.
    listen.body_bytes = largest_save_body;
    listen.server_name = "pictutor-kit edit";
    std::unique_ptr<server::http_server> http;
    try {
        http = std::make_unique<server::http_server>(handler, listen);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    // The port is asked of the server, not taken from the options, where it may be 0.
    handler.listening_on(listen.address, http->port());
    const std::string host = ip.is_v6() ? "[" + listen.address + "]" : listen.address;
    // The token is this line's only copy: the address the teacher opens.
    const std::string url = "http://" + host + ":" + std::to_string(http->port()) + "/?token=" + token;
    // endl flushes the line, so the address is out before run takes over this thread, even when
    // the output is a pipe.
    std::cout << "Editing " << kit::shown(o.folder) << (source ? " (a source folder)" : "") << " at " << url << std::endl;
    // Without an X or Wayland display set there is no desktop to open a browser on, so none is
    // tried.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!o.no_browser && ((display && *display) || (wayland && *wayland))) open_browser(url);
    http->run(true);
    return 0;
}

}  // namespace

CLI::App* add_edit_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("edit", "Edit a lesson in the browser: its boxes, questions, help and title");
    // Static because CLI11 keeps references to these fields and fills them in when it parses,
    // after this function has returned. The callback refers to status in the same way, so the
    // caller's variable must outlive the parse.
    static edit_options o;
    cmd->add_option("DIR", o.folder, "the lesson folder or source folder (the current one by default)");
    cmd->add_option("--listen", o.listen, "ADDRESS:PORT on this computer (127.0.0.1:0: a free port)");
    cmd->add_flag("--no-browser", o.no_browser, "print the address only; do not open a browser");
    auto* as_source = cmd->add_flag("--source", o.as_source, "DIR is a source folder, built by `build`");
    cmd->add_flag("--lesson", o.as_lesson, "DIR is a lesson folder, edited as it is")->excludes(as_source);
    cmd->add_option("--out", o.out, "where a source folder's lesson is built (DIR-lesson beside it by default)");
    cmd->add_option("--page", o.page, "the editor page's files (editor-page beside the program by default)");
    cmd->add_option("--player", o.player, "the browser's player (web-player beside the program by default)");
    cmd->footer(
        "Serves the editor on this computer only and prints its address, with a token that only this run knows; "
        "stops on Ctrl+C. A folder with STEM.boxes, pictures.txt, photographs or UTF-8 texts (and no .dat) is taken "
        "as a source folder: the editor shows the lesson `build` makes of it and saves into its sources.");
    cmd->callback([&status] { status = run_edit(o); });
    return cmd;
}

}  // namespace editor
