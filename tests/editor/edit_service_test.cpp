// `pictutor-kit edit` as a teacher runs it: a real process on a lesson the tests make, asked
// over HTTP as the browser asks, and the folder's files looked at after.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/lesson_builder.h"

// Starts the editor's server on lesson folders made for the tests, sends it HTTP requests and
// compares the answers with what lies on disk. Apart from the test of listening addresses, each
// test fills a folder, starts the process on it and stops if no port was read. Requests remember
// no cookies from one to the next, so each carries just the credentials its test gives it. A save
// names the version it is based on, so after a change the next save needs the new version.
// Snapshots of bytes and modification times show which files a save touched.
extern char** environ;

// Requests are written as designated initializers naming only what each sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using testing_support::box;
using testing_support::lesson_folder;

struct reply {
    // Stays -1 when no complete HTTP answer came back, so it never equals a status a test expects.
    int status = -1;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
};

// The initializers used with this must name the fields in the order declared here, as C++
// requires.
struct ask {
    std::string method = "GET";
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty string is not the same as no value: it is sent as an empty Host field, while no
    // value sends the real address.
    std::optional<std::string> host;  // default: the address the process printed
};

// Turns each three bytes into four digits of six bits and pads the rest with '='. Forty 'x' give
// 13 full groups and one byte over: 0x78 is 011110 00, so digits 30 and 0, and the text ends in
// "eA==".
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round for an input shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += digits[(n >> s) & 63];
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        // Two bytes over fill a third digit and leave one '='; a single byte leaves two.
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The modification time in whole nanoseconds, so that two writes within the same second can still
// be told apart; -1 when the file cannot be examined.
std::int64_t mtime_ns(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Maps each regular file's name to its bytes and modification time, so that comparing two
// snapshots with == finds a changed, rewritten, added or removed file. Subfolders are not entered.
// The map is sorted, so the order in which the directory is listed does not matter.
std::map<std::string, std::pair<std::string, std::int64_t>> folder_state(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, std::int64_t>> state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::FILE* f = std::fopen(entry.path().c_str(), "rb");
        std::string bytes;
        char buffer[4096];
        // A file that cannot be opened is recorded with no bytes instead of ending the snapshot.
        for (std::size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        if (f) std::fclose(f);
        state[entry.path().filename().string()] = {bytes, mtime_ns(entry.path())};
    }
    return state;
}

// Runs a command to its end and gives its exit status. It blocks until the process ends, so it
// suits commands that finish by themselves; edit_process is for the server that keeps running.
int run(const std::vector<std::string>& args, const fs::path& out_file = "/dev/null") {
    std::vector<char*> argv;
    // These point into args, which outlives the spawn; the cast is there because the argument
    // array is declared with plain char pointers.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order: the first open empties the file, so a log used again in a
    // loop holds nothing of the run before, and standard error is then appended to the same file.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, and takes argv[0] as a path
    // without searching PATH.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A process ended by a signal gives -1, so a crash is not mistaken for an exit status the test
    // waits for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A page folder and a player folder of the tests' own: what is served, not what it does.
struct page_files {
    lesson_folder page{"edit-page"};
    lesson_folder player{"edit-player"};
    page_files() {
        // The two titles differ so that a test can tell which folder an answer came from; the
        // tests look for this one to see whether the editor's page was given out.
        page.write("index.html", "<!doctype html><title>editor</title>\n");
        player.write("index.html", "<!doctype html><title>player</title>\n");
    }
};

// `pictutor-kit edit DIR --no-browser` until the test ends.
class edit_process {
public:
    // Returns once the server has printed its address line, or has closed its output without one.
    // A failure does not throw: the port stays 0, which is why the tests assert on port() first
    // and show line() as the reason.
    explicit edit_process(const fs::path& folder, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {PICTUTOR_KIT, "edit", folder.string(), "--no-browser",
                                         "--page", pages_.page.path().string(), "--player", pages_.player.path().string()};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        // The argument array is built before the fork, so that the child makes nothing but system
        // calls before it runs the program.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return;
        // Forked rather than spawned: the server dies with the test, even one that crashes, so
        // that it never holds the test runner's output open.
        const pid_t parent = ::getpid();
        // The parent then closes its copy of the write end; otherwise the reading loop below would
        // never see the end of output if the child died without printing a line.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died before the death signal was asked for, in which case it
            // would never arrive; a changed parent process shows this, and the child leaves at
            // once.
            if (::getppid() != parent) ::_exit(127);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            pid_ = -1;
            return;
        }
        // The one line it prints: "Editing DIR at http://127.0.0.1:PORT/?token=T".
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
        ::close(out[0]);
        const auto at = line_.find("http://127.0.0.1:");
        if (at == std::string::npos) return;
        const auto port_at = at + 17;
        // std::stoi stops at the '/' after the digits, so the rest of the line need not be cut off
        // first.
        port_ = static_cast<unsigned short>(std::stoi(line_.substr(port_at)));
        const auto token_at = line_.find("/?token=", port_at);
        // 8 is the length of "/?token=". The newline was not added to the line, so everything from
        // here to its end is the token.
        if (token_at != std::string::npos) token_ = line_.substr(token_at + 8);
    }
    ~edit_process() {
        // Nothing may be signalled when the pipe or the fork failed: kill with -1 would go to
        // every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting leaves no zombie, and makes sure the server has ended before the folders it
            // serves from are destroyed.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    const std::string& line() const { return line_; }
    unsigned short port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Sends one request over a new connection and waits for the answer. A failed connection or a
    // broken answer is not thrown but returned with status -1, so the caller's check of the status
    // reports it.
    reply send(const ask& a) const {
        namespace beast = boost::beast;
        namespace http = beast::http;
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::socket socket(ioc);
        beast::error_code ec;
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
        reply r;
        if (ec) return r;
        // The target goes out exactly as written, with no dots resolved and nothing encoded; the
        // test of names leading out of the folder depends on this. 11 stands for HTTP/1.1.
        http::request<http::string_body> req(http::string_to_verb(a.method), a.target, 11);
        req.set(http::field::host, a.host ? *a.host : host());
        // set replaces an earlier field of the same name, so of two headers with one name the
        // later is sent, and a Host given here would replace the one above.
        for (const auto& [name, value] : a.headers) req.set(name, value);
        req.body() = a.body;
        // Must come after the body is set, since it works out Content-Length from it.
        req.prepare_payload();
        http::write(socket, req, ec);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // An answer with a larger body fails the read and comes back as status -1.
        parser.body_limit(64 * 1024 * 1024);
        http::read(socket, buffer, parser, ec);
        if (ec) return r;
        r.status = static_cast<int>(parser.get().result_int());
        r.body = parser.get().body();
        for (const auto& field : parser.get()) {
            std::string name(field.name_string());
            // Header names are compared without regard to case, so lower case lets the tests look
            // them up by one spelling. The cast to unsigned char matters because std::tolower is
            // undefined for negative values.
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            r.headers[name] = std::string(field.value());
        }
        return r;
    }

    // A request with the token in the cookie the first load set.
    reply get(const std::string& target) const {
        return send({.target = target, .headers = {{"Cookie", cookie()}}});
    }
    // Asked anew on each call, so the version is the one the server has now. An answer that is not
    // JSON throws and fails the test.
    nlohmann::json lesson() const { return nlohmann::json::parse(get("/api/lesson").body); }
    // Fetches the CSRF token with a request of its own, then posts with all the credentials the
    // page would send. The base inside the body is left to the caller, so that a stale one can be
    // sent on purpose.
    reply save(const nlohmann::json& body) const {
        return send({.method = "POST",
                     .target = "/api/save",
                     .body = body.dump(),
                     .headers = {{"Cookie", cookie()},
                                 {"X-CSRF-Token", lesson()["csrf"].get<std::string>()},
                                 {"Origin", "http://" + host()},
                                 {"Content-Type", "application/json"}}});
    }
    std::string cookie() const { return "pictutor_edit_" + std::to_string(port_) + "=" + token_; }

private:
    // Built before the constructor's body, which passes its paths to the server, and destroyed
    // after the destructor's body has waited for that server to end.
    page_files pages_;
    pid_t pid_ = -1;
    std::string line_, token_;
    unsigned short port_ = 0;
};

// A lesson of two image sets, a question box, help and a title: as a teacher's folder holds it.
void make_lesson(const lesson_folder& lesson) {
    // The last number is 1 for TREE, which gets an image set of its own on the next line, and 0
    // for SUN, which has a question file.
    lesson.boxes("TOP", {{"TREE", 10, 10, 100, 100, 1}, {"SUN", 200, 10, 300, 60, 0}});
    lesson.boxes("TREE", {});
    lesson.write("SUN.que", "\\Q1\r\nWhat is it?\r\n1 the sun   2 a tree\r\n\\E\r\nIt shines.\r\n");
    // The first line is what the server reports as the lesson's title, which the test of unchanged
    // files compares.
    lesson.write("intro.txt", "Trees and the sun\r\n\r\n\r\n");
    // Listed with the lesson but not open to saving: the tests check that a save naming it is
    // refused and that this line survives.
    lesson.write("stulist.txt", "Ann Lee 100\r\n");
}

TEST(EditService, PrintsItsAddressWithATokenOnLoopback) {
    lesson_folder lesson("edit-address");
    make_lesson(lesson);
    edit_process edit(lesson.path());
    ASSERT_NE(edit.port(), 0) << edit.line();
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(edit.line().rfind("Editing ", 0), 0u) << edit.line();
    // 128 bits at least, in hex.
    EXPECT_GE(edit.token().size(), 32u);
    // find_first_not_of gives npos when every character is in the set, here lower-case hex digits.
    EXPECT_EQ(edit.token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(EditService, RefusesEveryRequestWithoutItsTokenOrAtAnotherHost) {
    lesson_folder lesson("edit-access");
    make_lesson(lesson);
    edit_process edit(lesson.path());
    ASSERT_NE(edit.port(), 0) << edit.line();
    const std::string t = edit.token();
    const std::string port = std::to_string(edit.port());
    std::string wrong = t;
    // Changes the last digit to one it certainly is not, which keeps the length right and makes
    // the token wrong in a single place.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct row {
        const char* what;
        ask request;
        int status;
    };
    // The rows about a foreign Host carry a valid token or cookie, so the Host alone must cause
    // their 421. The rows with 200 at the end show that the same token and cookie do work, and
    // that the cookie is found among others.
    const std::vector<row> rows = {
        {"no token", {.target = "/"}, 403},
        {"no token, an api answer", {.target = "/api/lesson"}, 403},
        {"no token, a file", {.target = "/api/files/TOP.dat"}, 403},
        {"a wrong token", {.target = "/?token=" + wrong}, 403},
        {"a token cut short", {.target = "/?token=" + t.substr(0, t.size() - 1)}, 403},
        {"a wrong cookie", {.target = "/api/lesson", .headers = {{"Cookie", "pictutor_edit_" + port + "=" + wrong}}}, 403},
        {"the token under another cookie's name",
         {.target = "/api/lesson", .headers = {{"Cookie", "pictutor_edit_1=" + t}}}, 403},
        {"a foreign Host with the token", {.target = "/?token=" + t, .host = "attacker.example:" + port}, 421},
        {"a foreign Host with the cookie",
         {.target = "/api/lesson", .headers = {{"Cookie", edit.cookie()}}, .host = "attacker.example:" + port}, 421},
        {"the right Host on another port", {.target = "/?token=" + t, .host = "127.0.0.1:1"}, 421},
        {"no Host", {.target = "/?token=" + t, .host = ""}, 421},
        {"the token", {.target = "/?token=" + t}, 200},
        {"the token by the name localhost", {.target = "/?token=" + t, .host = "localhost:" + port}, 200},
        {"the cookie", {.target = "/api/lesson", .headers = {{"Cookie", "other=1; " + edit.cookie()}}}, 200},
    };
    for (const row& r : rows) {
        const reply got = edit.send(r.request);
        EXPECT_EQ(got.status, r.status) << r.what << ": " << got.body;
        // A refusal must not give out the page in its body either.
        if (r.status != 200) {
            EXPECT_EQ(got.body.find("<title>editor"), std::string::npos) << r.what;
        }
    }
}

TEST(EditService, TheFirstLoadSetsACookieTheBrowserCannotSendElsewhere) {
    lesson_folder lesson("edit-cookie");
    make_lesson(lesson);
    edit_process edit(lesson.path());
    ASSERT_NE(edit.port(), 0) << edit.line();
    // Sent without a cookie: the token in the address is what opens the page this once.
    const reply page = edit.send({.target = "/?token=" + edit.token()});
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>editor"), std::string::npos);
    // Looked up with count first because at would throw on a missing header; an empty text fails
    // the checks below and shows up in their messages.
    const std::string cookie = page.headers.count("set-cookie") ? page.headers.at("set-cookie") : "";
    EXPECT_EQ(cookie.rfind(edit.cookie() + ";", 0), 0u) << cookie;
    for (const char* part : {"HttpOnly", "SameSite=Strict", "Path=/"})
        EXPECT_NE(cookie.find(part), std::string::npos) << part << " in " << cookie;
    // The cookie alone opens everything after.
    EXPECT_EQ(edit.get("/api/lesson").status, 200);
    EXPECT_EQ(edit.get("/player/index.html").body, "<!doctype html><title>player</title>\n");
    // Every answer carries the page's policy; the api's are never kept.
    reply api = edit.get("/api/lesson");
    // The subscript gives an empty text for a missing header, so its absence fails the next check
    // instead of throwing.
    const std::string csp = api.headers["content-security-policy"];
    EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'self'"), std::string::npos) << csp;
    EXPECT_EQ(api.headers["x-content-type-options"], "nosniff");
    EXPECT_FALSE(api.headers["referrer-policy"].empty());
    EXPECT_EQ(api.headers["cache-control"], "no-store");
}

TEST(EditService, AChangeNeedsThePagesCsrfTokenAndItsOwnOrigin) {
    lesson_folder lesson("edit-csrf");
    make_lesson(lesson);
    edit_process edit(lesson.path());
    ASSERT_NE(edit.port(), 0) << edit.line();
    const nlohmann::json info = edit.lesson();
    const std::string csrf = info["csrf"];
    ASSERT_FALSE(csrf.empty());
    // The CSRF token is handed to the page in an api answer, so the address's token must not be
    // readable from it.
    EXPECT_EQ(csrf.find(edit.token()), std::string::npos) << "the CSRF token gives the address's token away";
    std::string wrong = csrf;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const std::string changed = base64(std::string(40, 'x'));
    // A valid save on the current version, so that in the rows below nothing but the headers can
    // be the reason for a refusal.
    const std::string body = nlohmann::json{{"base", info["version"]}, {"files", {{"NEW.txt", changed}}}}.dump();
    const std::string own = "http://" + edit.host();
    struct row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    // The row with the address's token sends no Origin. A missing Origin is accepted further down,
    // so its 403 must come from the token.
    const std::vector<row> rows = {
        {"no CSRF token", {{"Origin", own}}, 403},
        {"a wrong CSRF token", {{"X-CSRF-Token", wrong}, {"Origin", own}}, 403},
        {"the address's token for the CSRF token", {{"X-CSRF-Token", edit.token()}}, 403},
        {"a foreign Origin", {{"X-CSRF-Token", csrf}, {"Origin", "http://attacker.example"}}, 403},
        {"an Origin on another port", {{"X-CSRF-Token", csrf}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"the Origin null", {{"X-CSRF-Token", csrf}, {"Origin", "null"}}, 403},
    };
    for (const row& r : rows) {
        auto headers = r.headers;
        headers.emplace_back("Cookie", edit.cookie());
        const reply got = edit.send({.method = "POST", .target = "/api/save", .body = body, .headers = headers});
        EXPECT_EQ(got.status, r.status) << r.what << ": " << got.body;
        // Checked after each row, since a refusal sent after the file was written would still be a
        // failure.
        EXPECT_FALSE(lesson.exists("NEW.txt")) << r.what;
    }
    // Without an Origin (not every browser sends one), and with its own.
    for (const bool with_origin : {false, true}) {
        std::vector<std::pair<std::string, std::string>> headers = {{"Cookie", edit.cookie()}, {"X-CSRF-Token", csrf}};
        if (with_origin) headers.emplace_back("Origin", own);
        // The base is asked for again each time because the first of these saves changes the
        // version, and the second would get 409 with the old one. Each turn writes a different
        // name, so both are real changes.
        const std::string fresh = nlohmann::json{{"base", edit.lesson()["version"]},
                                                 {"files", {{with_origin ? "A.txt" : "B.txt", changed}}}}
                                      .dump();
        const reply got = edit.send({.method = "POST", .target = "/api/save", .body = fresh, .headers = headers});
        EXPECT_EQ(got.status, 200) << got.body;
    }
    EXPECT_EQ(lesson.read("A.txt"), std::string(40, 'x'));
}

TEST(EditService, NamesLeadingOutOfTheFolderAreRefused) {
    lesson_folder outside("edit-outside");
    outside.write("secret.txt", "the secret outside\n");
    lesson_folder lesson("edit-names");
    make_lesson(lesson);
    // The link has a name that would do for a question file, so the name alone cannot give it
    // away; the next one makes a whole outside folder reachable under the lesson.
    fs::create_symlink(outside.path() / "secret.txt", lesson.path() / "LINK.que");
    fs::create_symlink(outside.path(), lesson.path() / "out");
    edit_process edit(lesson.path());
    ASSERT_NE(edit.port(), 0) << edit.line();
    const std::string secret_name = outside.path().filename().string();
    // The same ways out are tried plain and percent-encoded, where %2e is a dot, %2f a slash, %5c
    // a backslash and %00 a zero byte, and also as absolute paths, through both links and below
    // the player's folder.
    for (const std::string& target : std::vector<std::string>{"/api/files/..", "/api/files/%2e%2e", "/api/files/%2E%2E", "/api/files/../" + secret_name + "/secret.txt",
          "/api/files/%2e%2e%2f" + secret_name + "%2fsecret.txt", "/api/files/..%2f" + secret_name + "%2fsecret.txt",
          "/api/files/%2fetc%2fpasswd", "/api/files//etc/passwd", "/api/files/" + outside.path().string() + "/secret.txt",
          "/api/files/LINK.que", "/api/files/out%2fsecret.txt", "/api/files/out/secret.txt", "/api/files/.hidden",
          "/api/files/TOP.dat%00.txt", "/api/files/a%5c..%5csecret.txt", "/../api/files/TOP.dat",
          "/player/..%2f..%2fetc%2fpasswd", "/player/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd"}) {
        // get sends the valid cookie, so a refusal here is about the name and not about access.
        const reply got = edit.get(target);
        EXPECT_TRUE(got.status == 400 || got.status == 404) << target << ": " << got.status;
        EXPECT_EQ(got.body.find("the secret"), std::string::npos) << target;
        // "root:" would be the mark of /etc/passwd in an answer.
        EXPECT_EQ(got.body.find("root:"), std::string::npos) << target;
    }
    // The link leading out is no file of the lesson.
    const nlohmann::json listed = edit.lesson();
    for (const auto& f : listed["files"]) EXPECT_NE(f["name"], "LINK.que");
    // A proper name still works after all of these, so the refusals do not come from a server that
    // answers nothing.
    EXPECT_EQ(edit.get("/api/files/TOP.dat").body, lesson.read("TOP.dat"));

    // Nor is anything written there: each save refused whole.
    const std::string bytes = base64("written\n");
    for (const std::string name : {"../x.txt", "..", "out/secret.txt", "/tmp/x.txt", "LINK.que", ".hidden",
                                   "a\\b", "stulist.txt", "STULIST.TXT"}) {
        // Each refused name travels with a proper change to TOP.hlp. The check after the loop that
        // TOP.hlp is unchanged shows that a save with one bad name writes none of its files. The
        // fresh base keeps a 409 from hiding the 400.
        const nlohmann::json body = {{"base", edit.lesson()["version"]},
                                     {"files", {{name, bytes}, {"TOP.hlp", base64("changed\r\n")}}}};
        const reply got = edit.save(body);
        EXPECT_EQ(got.status, 400) << name << ": " << got.body;
        EXPECT_NE(nlohmann::json::parse(got.body, nullptr, false).value("error", ""), "") << name;
        // Removing goes by the same rule for names as writing.
        const nlohmann::json removing = {{"base", edit.lesson()["version"]}, {"remove", {name}}};
        EXPECT_EQ(edit.save(removing).status, 400) << name;
    }
    // Two of the names lead to this file through the links, so a save that followed either would
    // have changed it.
    EXPECT_EQ(outside.read("secret.txt"), "the secret outside\n");
    EXPECT_FALSE(fs::exists(lesson.path().parent_path() / "x.txt"));
    EXPECT_NE(lesson.read("TOP.hlp"), "changed\r\n");
    EXPECT_EQ(lesson.read("stulist.txt"), "Ann Lee 100\r\n");
}

TEST(EditService, BadSavesAreTold) {
    lesson_folder lesson("edit-bad");
    make_lesson(lesson);
    edit_process edit(lesson.path());
    ASSERT_NE(edit.port(), 0) << edit.line();
    // Read once, because no save in this test succeeds and the version must still be the same at
    // the end.
    const std::string version = edit.lesson()["version"];
    const auto before = folder_state(lesson.path());
    struct row {
        const char* what;
        std::string body;
        int status;
    };
    // Each body is wrong in one way, and those that name a base use the current one except in the
    // last row, so a 400 is not caused by a stale version. In braces {1, 2} becomes a JSON list,
    // which is how "files" is made something other than an object.
    const std::vector<row> rows = {
        {"not JSON", "{", 400},
        {"no base", nlohmann::json{{"files", nlohmann::json::object()}}.dump(), 400},
        {"files not an object", nlohmann::json{{"base", version}, {"files", {1, 2}}}.dump(), 400},
        {"bytes not base64", nlohmann::json{{"base", version}, {"files", {{"TOP.hlp", "not*base64"}}}}.dump(), 400},
        {"remove not a list", nlohmann::json{{"base", version}, {"remove", "TOP.hlp"}}.dump(), 400},
        {"a stale base", nlohmann::json{{"base", "0123"}, {"files", {{"TOP.hlp", base64("x\r\n")}}}}.dump(), 409},
    };
    for (const row& r : rows) {
        // Sent by hand because save() takes JSON, and the first row's body is not JSON.
        const reply got = edit.send({.method = "POST",
                                     .target = "/api/save",
                                     .body = r.body,
                                     .headers = {{"Cookie", edit.cookie()}, {"X-CSRF-Token", edit.lesson()["csrf"]}}});
        EXPECT_EQ(got.status, r.status) << r.what << ": " << got.body;
    }
    // The snapshot includes times, so even rewriting a file with its own bytes would show.
    EXPECT_EQ(folder_state(lesson.path()), before);
    EXPECT_EQ(edit.lesson()["version"], version);
    // A folder has nothing to publish.
    const reply publish = edit.send({.method = "POST",
                                     .target = "/api/publish",
                                     .headers = {{"Cookie", edit.cookie()}, {"X-CSRF-Token", edit.lesson()["csrf"]}}});
    // The credentials are valid, so this is the answer to publishing itself and not a refusal of
    // access.
    EXPECT_EQ(publish.status, 404);
}

TEST(EditService, SavingUnchangedFilesChangesNoByteAndNoTime) {
    lesson_folder lesson("edit-unchanged");
    make_lesson(lesson);
    edit_process edit(lesson.path());
    ASSERT_NE(edit.port(), 0) << edit.line();
    const nlohmann::json info = edit.lesson();
    ASSERT_EQ(info["title"], "Trees and the sun");
    // This folder holds the lesson itself; the test with a folder from `new` expects true.
    EXPECT_FALSE(info["source"].get<bool>());
    nlohmann::json files = nlohmann::json::object();
    for (const auto& f : info["files"]) {
        const std::string name = f["name"];
        // A save naming this file is refused with 400, which would spoil a test about unchanged
        // files.
        if (name == "stulist.txt") continue;
        const reply got = edit.get("/api/files/" + name);
        ASSERT_EQ(got.status, 200) << name;
        ASSERT_EQ(got.body.size(), f["size"].get<std::size_t>()) << name;
        files[name] = base64(got.body);
    }
    // Keeps the test from passing on a short or empty listing, where there would be little to
    // leave unchanged.
    ASSERT_GE(files.size(), 8u);
    const auto before = folder_state(lesson.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a write would show in the time
    const reply saved = edit.save({{"base", info["version"]}, {"files", files}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto answer = nlohmann::json::parse(saved.body);
    EXPECT_TRUE(answer["written"].empty()) << answer.dump();
    // The version stands for the contents, so a save that writes nothing leaves it alone and other
    // pages stay valid.
    EXPECT_EQ(answer["version"], info["version"]);
    EXPECT_EQ(folder_state(lesson.path()), before);
}

TEST(EditService, ASaveWritesOnlyTheFileThatChangedAndAStaleBaseIsRefused) {
    lesson_folder lesson("edit-one");
    make_lesson(lesson);
    edit_process edit(lesson.path());
    ASSERT_NE(edit.port(), 0) << edit.line();
    const std::string first = edit.lesson()["version"];
    const auto before = folder_state(lesson.path());
    std::string dat = lesson.read("TOP.dat");
    // make_lesson placed this box with its left edge at 10, so 20 is a real change of one byte,
    // with the file's length kept.
    dat[40 + 16] = 20;  // the first box's left edge
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // TREE.dat goes along with the bytes it already has, so the list of written files shows that
    // the server compares contents and does not write all it is sent.
    const reply saved = edit.save({{"base", first}, {"files", {{"TOP.dat", base64(dat)}, {"TREE.dat", base64(lesson.read("TREE.dat"))}}}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto answer = nlohmann::json::parse(saved.body);
    EXPECT_EQ(answer["written"], nlohmann::json::array({"TOP.dat"}));
    EXPECT_NE(answer["version"], first);
    EXPECT_EQ(edit.lesson()["version"], answer["version"]);
    const auto after = folder_state(lesson.path());
    for (const auto& [name, state] : before) {
        if (name == "TOP.dat") {
            EXPECT_EQ(after.at(name).first, dat);
            // The time must have moved on, which the pause above makes visible; the other files
            // must keep both bytes and time.
            EXPECT_NE(after.at(name).second, state.second);
        } else {
            EXPECT_EQ(after.at(name), state) << name << " was touched";
        }
    }
    // The page that read the first version may not save over the second.
    const reply stale = edit.save({{"base", first}, {"files", {{"TOP.hlp", base64("stale\r\n")}}}});
    EXPECT_EQ(stale.status, 409) << stale.body;
    EXPECT_NE(lesson.read("TOP.hlp"), "stale\r\n");
    // A removal is a change too; a name it does not have is none.
    const reply removed = edit.save({{"base", answer["version"]}, {"remove", {"TREE.hlp", "NONE.hlp"}}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    // "written" lists removed files as well as written ones.
    EXPECT_EQ(nlohmann::json::parse(removed.body)["written"], nlohmann::json::array({"TREE.hlp"}));
    EXPECT_FALSE(lesson.exists("TREE.hlp"));
}

TEST(EditService, RefusesToListenBeyondThisComputer) {
    lesson_folder lesson("edit-listen");
    make_lesson(lesson);
    lesson_folder log("edit-listen-log");
    // The addresses that stand for all interfaces, in IPv4 and IPv6, one from the range kept for
    // documentation, and a host name: none of them is a loopback address.
    for (const char* address : {"0.0.0.0:0", "192.0.2.1:8080", "[::]:0", "example.com:80"}) {
        // A folder apart from the lesson holds the output, and run empties the file each time, so
        // the message checked belongs to the address just tried.
        const fs::path said = log.path() / "said.txt";
        EXPECT_EQ(run({PICTUTOR_KIT, "edit", lesson.path().string(), "--no-browser", "--listen", address}, said), 2)
            << address;
        EXPECT_NE(log.read("said.txt").find("loopback"), std::string::npos) << address << ": " << log.read("said.txt");
    }
}

// A source folder from `new`, edited: the changes land in its sources, and the lesson built from
// them plays.
TEST(EditService, ASourceFolderIsSavedIntoItsSourcesAndBuilt) {
    lesson_folder top("edit-source");
    const fs::path source = top.path() / "birds";
    ASSERT_EQ(run({PICTUTOR_KIT, "new", source.string()}), 0);
    // Taken before the editor starts, so the later comparison also shows that opening and building
    // leave the sources as they were.
    const auto sources_before = folder_state(source);
    edit_process edit(source);
    ASSERT_NE(edit.port(), 0) << edit.line();
    // The built lesson lies beside the source folder, named after it with "-lesson" added, and
    // must be there by the time the address is printed.
    const fs::path built = top.path() / "birds-lesson";
    ASSERT_TRUE(fs::exists(built / "TOP.dat")) << edit.line();
    const nlohmann::json info = edit.lesson();
    EXPECT_TRUE(info["source"].get<bool>());

    // Saved unchanged: no source byte, no source time.
    nlohmann::json all = nlohmann::json::object();
    for (const auto& f : info["files"]) all[f["name"].get<std::string>()] = base64(edit.get("/api/files/" + f["name"].get<std::string>()).body);
    // With this second snapshot the unchanged save is checked on both sides: neither the sources
    // nor the built lesson may be rewritten.
    const auto built_before = folder_state(built);
    const reply same = edit.save({{"base", info["version"]}, {"files", all}});
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_TRUE(nlohmann::json::parse(same.body)["written"].empty()) << same.body;
    EXPECT_EQ(folder_state(source), sources_before);
    EXPECT_EQ(folder_state(built), built_before);

    // A box added on the page, and a question typed with an accent (code page 850 0x82: é).
    std::string dat = edit.get("/api/files/TOP.dat").body;
    // Added at the end of the file, so the boxes already there keep their bytes and the source
    // should gain a line without losing one.
    dat += testing_support::box_record({"NEST", 20, 30, 60, 80, 0});
    const std::string que = "\\Q1\r\nWhat sings in the tree?\r\n1 a bird   2 a caf\x82\r\n\\E\r\nA bird.\r\n";
    // HOUSE.que is sent back with the bytes it had, so it must be missing from the written list
    // below.
    const reply saved = edit.save({{"base", edit.lesson()["version"]},
                                   {"files", {{"TOP.dat", base64(dat)}, {"NEST.que", base64(que)}, {"HOUSE.que", all["HOUSE.que"]}}}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto answer = nlohmann::json::parse(saved.body);
    EXPECT_EQ(answer["written"], nlohmann::json::array({"NEST.que", "TOP.dat"})) << saved.body;
    // Other build messages may appear; what must not is an error.
    for (const auto& f : answer["build"]) EXPECT_NE(f["severity"], "error") << f.dump();

    const std::string boxes = top.read("birds/TOP.boxes");
    // The sources keep boxes as text: the record's name and four numbers come back as a line,
    // marked as a question because NEST.que came with it.
    EXPECT_NE(boxes.find("NEST 20 30 60 80 question"), std::string::npos) << boxes;
    // A box that was not edited keeps its line.
    EXPECT_NE(boxes.find("HOUSE 110 70 210 165 question"), std::string::npos) << boxes;
    EXPECT_EQ(boxes.rfind("# The boxes of TOP", 0), 0u) << "the teacher's heading went: " << boxes;
    const std::string nest = top.read("birds/NEST.que");
    // Code page 850's single byte 0x82 becomes the two bytes 0xC3 0xA9, since sources are stored
    // in UTF-8.
    EXPECT_NE(nest.find("2 a caf\xc3\xa9"), std::string::npos) << nest;
    EXPECT_EQ(nest.find('\r'), std::string::npos) << "a source of LF lines got CR LF";
    // Built back from the text sources, both files must have exactly the bytes that were sent,
    // with CR LF and code page 850 again, so the way through the sources loses nothing.
    EXPECT_EQ(top.read("birds-lesson/TOP.dat"), dat);
    EXPECT_EQ(top.read("birds-lesson/NEST.que"), que);
    // Only the sources these changes concern were written.
    const auto sources_after = folder_state(source);
    for (const auto& [name, state] : sources_before)
        if (name != "TOP.boxes") {
            // NEST.que is new and so not in the first snapshot, which leaves TOP.boxes as the one
            // old source allowed to change. at throws if a source has disappeared.
            EXPECT_EQ(sources_after.at(name), state) << name;
        }

    EXPECT_EQ(run({PICTUTOR_KIT, "check", built.string()}), 0);
    // Played: signed in, the new box's question answered, then quit.
    lesson_folder play("edit-source-play");
    // The first click, at 40 55, is the middle of the new box: (20 + 60) / 2 is 40 and (30 + 80) /
    // 2 is 55. The walk can get on to the question about printing only if the box and its question
    // work.
    play.write("walk.play",
               "wait\ntype Ann\nkey Enter\ntype Lee\nkey Enter\nkey y\nwait\n"
               "click left 40 55\nclick left 340 170\nclick left 340 170\n"
               "click left 50 10\nclick left 100 100\n"
               "expect-at 1 1 \" Would you like a printed copy of your results ?\"\nkey n\nexpect-exit 0\n");
    const fs::path played = play.path() / "played.txt";
    EXPECT_EQ(run({PICTUTOR_PLAY, "--lesson", built.string(), (play.path() / "walk.play").string()}, played), 0)
        << play.read("played.txt");
    // The name typed at sign-in must have reached the lesson's own list, which shows that the
    // player ran on the built folder.
    EXPECT_NE(top.read("birds-lesson/stulist.txt").find("Ann"), std::string::npos) << play.read("played.txt");
}

}  // namespace
