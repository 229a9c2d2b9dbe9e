// What the server's tests share: scratch folders, one PostgreSQL of their own for the whole run
// (started on first use, stopped at the end), and stores of either kind to test alike.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "server/http/http_messages.h"
#include "server/store/result_store.h"

namespace server_testing {

// A folder of the test's own, removed after.
class scratch {
public:
    explicit scratch(const std::string& tag);
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    const std::filesystem::path& path() const { return dir_; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path dir_;
};

enum class backend { sqlite, postgres };
std::string backend_name(backend b);
inline void PrintTo(backend b, std::ostream* out) { *out << backend_name(b); }

// Where a new, empty store of that kind lives: a data folder for SQLite, a new database (and its
// URL) for PostgreSQL. A failure to start PostgreSQL is thrown, with the reason.
struct store_place {
    std::unique_ptr<scratch> data;
    std::string database;  // the URL; empty for SQLite
};
store_place new_store_place(backend b);
std::unique_ptr<server::result_store> open_at(const store_place& place);

// A command's run: its status, standard output and standard error.
struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};
// A shell command line run in `dir`, `input` as its standard input.
run_result run_in(const std::filesystem::path& dir, const std::string& command, const std::string& input = "");
std::string quoted(const std::string& arg);

// The browser's player as the tests serve it: every file of it, each saying its name.
void make_player(const std::filesystem::path& dir);

// A reply's header of that name, as the site wrote it; "" when it has none.
std::string header_of(const server::site_reply& reply, const std::string& name);

// The tests' own PostgreSQL told to "stop", "start" or "restart" (waiting until it has);
// thrown when it cannot be.
void postgres_control(const std::string& action);

// `pictutor-server serve` as a process of its own, on a port the system chose, its standard
// error in `dir`/serve-N.log; `dir` has the player in player/. Ready when constructed (thrown
// when it did not come up); stopped with SIGTERM when destroyed, unless killed before.
class server_process {
public:
    server_process(const std::filesystem::path& dir, const std::string& store_args);
    ~server_process();
    server_process(const server_process&) = delete;
    server_process& operator=(const server_process&) = delete;

    unsigned short port() const { return port_; }
    int pid() const { return pid_; }
    // Whether it still runs (not exited, not killed).
    bool running();
    // SIGKILL, and waited for.
    void kill();
    std::string log() const;

private:
    std::filesystem::path log_;
    int pid_ = -1;
    unsigned short port_ = 0;
};

}  // namespace server_testing
