// `serve`: the published lessons for the students' browsers at /NAME/, and the records the pages
// send back, kept by the store; until SIGTERM or SIGINT.
#include <sys/resource.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include "server/commands.h"
#include "server/http/http_server.h"
#include "server/http/site.h"

namespace server {

namespace {

// The options as typed, with their defaults. The default address is the loopback one, so other
// machines reach the server only when --listen says so.
struct serve_options {
    std::string listen = "127.0.0.1:8000";
    std::filesystem::path player;
    std::filesystem::path editor_page;
    // The single quotes belong to the value: CSP keywords are written with them.
    std::string frame_ancestors = "'self'";
    std::filesystem::path tls_cert, tls_key;
    store_options store;
};

// "ADDR:PORT", an IPv6 address in brackets: "[::1]:8000".
bool split_listen(const std::string& text, std::string& address, unsigned short& port) {
    // The last colon, since an IPv6 address has colons of its own: "[::1]:8000" splits into
    // "[::1]" and "8000".
    const auto colon = text.rfind(':');
    // Refuses a missing colon, an empty port and one of more than five digits. "h:65535" has its
    // colon at 1 and 7 characters, and 1 + 6 is not below 7, so it passes; "h:123456" has 8 and
    // fails.
    if (colon == std::string::npos || colon + 1 == text.size() || colon + 6 < text.size()) return false;
    address = text.substr(0, colon);
    // The brackets only set the address off from the port, so "[::1]" becomes "::1".
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    unsigned long n = 0;
    // Digits only, so a sign or a space is refused. With five digits at most, n cannot pass 99999
    // and does not overflow.
    for (char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    // Port 0 is let through: the system then picks a free one. ":8000" and "[]:8000" fail for want
    // of an address.
    if (address.empty() || n > 65535) return false;
    port = static_cast<unsigned short>(n);
    return true;
}

// Each connection is a descriptor: as many as the system lets this process have.
void allow_more_files() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

// Checks the options, opens the store, then serves until stopped. The command line is checked
// first, so that a mistake in it neither creates a database nor opens a port.
int serve(const serve_options& options) {
    allow_more_files();
    listen_options listen;
    if (!split_listen(options.listen, listen.address, listen.port)) {
        std::cerr << "pictutor-server: --listen " << options.listen << ": not ADDRESS:PORT\n";
        return 1;
    }
    // True when exactly one of the two is given. Both empty means plain HTTP.
    if (options.tls_cert.empty() != options.tls_key.empty()) {
        std::cerr << "pictutor-server: --tls-cert and --tls-key go together\n";
        return 1;
    }
    listen.tls_cert = options.tls_cert;
    listen.tls_key = options.tls_key;
    const auto store = open_for_command(options.store);
    if (!store) return 1;
    try {
        // Declared before the server that refers to it, so it is destroyed after it; the store,
        // declared earlier still, outlives both.
        site answers(*store, {.player = options.player,
                              .frame_ancestors = options.frame_ancestors,
                              .tls = !options.tls_cert.empty(),
                              .editor_page = options.editor_page});
        http_server server(answers, listen);
        const std::size_t lessons = store->lessons().size();
        // The port it listens on, which --listen may have left to the system (port 0).
        const std::string address =
            listen.address.find(':') != std::string::npos ? "[" + listen.address + "]" : listen.address;
        std::cerr << "Serving " << lessons << (lessons == 1 ? " lesson" : " lessons") << " from " << store->where()
                  << " at " << (options.tls_cert.empty() ? "http" : "https") << "://" << address << ":"
                  << server.port() << "/NAME/"
                  << " (SIGTERM or Ctrl-C stops)\n";
        // Holds this thread until the server is stopped; the lines after it run only then.
        server.run(true);
        std::cerr << "Stopped: every answer under way was sent.\n";
    } catch (const store_error& e) {
        std::cerr << "pictutor-server: " << e.what() << '\n';
        return 1;
    } catch (const std::runtime_error& e) {
        std::cerr << "pictutor-server: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

CLI::App* add_serve_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("serve", "Serve the published lessons and keep the records their pages send");
    // Static, since the parser writes into these fields and the callback reads them after this
    // function has returned.
    static serve_options options;
    options = serve_options{};
    add_store_options(*cmd, options.store);
    cmd->add_option("--listen", options.listen, "ADDRESS:PORT to listen on")->capture_default_str();
    cmd->add_option("--player", options.player, "the browser's player (default: web-player beside pictutor-server)");
    cmd->add_option("--editor-page", options.editor_page,
                    "the lesson editor's page for /teacher/edit/NAME/ (default: editor-page beside pictutor-server)");
    cmd->add_option("--frame-ancestors", options.frame_ancestors,
                    "the pages that may show the lessons in a frame (CSP frame-ancestors), such as an LMS's origin")
        ->capture_default_str();
    cmd->add_option("--tls-cert", options.tls_cert, "HTTPS: the certificate chain (PEM), with --tls-key");
    cmd->add_option("--tls-key", options.tls_key, "HTTPS: the private key (PEM), with --tls-cert");
    cmd->footer("GET /NAME/ plays the lesson published as NAME; POST /NAME/records takes one answer record\n"
                "(201 stored, 200 already stored), and POST /api/records one for the lesson that has or had\n"
                "the record's lesson.identity; GET /healthz asks the store. One line per request goes\n"
                "to standard error.");
    // Parsing does not return until serve does, so the whole life of the server passes inside this
    // callback.
    cmd->callback([&status] { status = serve(options); });
    return cmd;
}

}  // namespace server
