#include "server_testing.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kit/web_site.h"

namespace server_testing {

namespace fs = std::filesystem;

scratch::scratch(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("pictutor-server-" + tag + "-XXXXXX")).string();
    // mkdtemp writes the name it made over the X's, in place, which is why it gets the string's
    // own buffer and the path is taken from it afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    dir_ = pattern;
}

scratch::~scratch() {
    std::error_code ec;
    // With an error code this does not throw for a file that cannot be removed, as a destructor
    // must not.
    fs::remove_all(dir_, ec);
}

// Makes the folders in between, so "site/secret.txt" needs no site folder first. Binary, so that
// the bytes stay as given, and an older file of the name is replaced.
void scratch::write(const std::string& name, const std::string& bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string scratch::read(const std::string& name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string backend_name(backend b) { return b == backend::sqlite ? "SQLite" : "PostgreSQL"; }

// Within single quotes the shell takes all but the quote itself literally. Each quote therefore
// closes the string, adds an escaped one and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output goes through files beside the system's temporary folder entries, not into dir, so the
// command finds nothing there that the test did not put there. Their names carry the process id
// and a counter, which keeps runs of several test programs apart.
run_result run_in(const fs::path& dir, const std::string& command, const std::string& input) {
    static int runs = 0;
    const fs::path base = fs::temp_directory_path() / ("pictutor-server-run-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(runs++));
    {
        std::ofstream in(base.string() + ".in", std::ios::binary);
        in << input;
    }
    // The braces make the redirections hold for the whole command, also when it is several joined
    // by semicolons. If cd fails the command is not run, and the status tells so. The command
    // itself goes in unquoted: its caller quotes the arguments.
    const std::string line = "cd " + quoted(dir.string()) + " && { " + command + "; } <" + quoted(base.string() + ".in") +
                             " >" + quoted(base.string() + ".out") + " 2>" + quoted(base.string() + ".err");
    const int rc = std::system(line.c_str());
    run_result r;
    // A shell ended by a signal has no exit status and is reported as -1.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    const auto slurp = [](const std::string& file) {
        std::ifstream f(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    r.out = slurp(base.string() + ".out");
    r.err = slurp(base.string() + ".err");
    for (const char* end : {".in", ".out", ".err"}) fs::remove(base.string() + end);
    return r;
}

std::string header_of(const server::site_reply& reply, const std::string& name) {
    for (const auto& [n, v] : reply.headers)
        if (n == name) return v;
    return "";
}

// Each file says its own name, so a test can tell from the body alone which one was served.
void make_player(const fs::path& dir) {
    fs::create_directories(dir);
    for (const char* name : kit::player_files) {
        std::ofstream f(dir / name, std::ios::binary);
        f << "player file " << name << "\n";
    }
}

namespace {

// A PostgreSQL cluster in a scratch folder: initdb and pg_ctl from Debian's packages, a free
// loopback port, its socket in the folder. Run as the postgres user when the tests run as
// root, which PostgreSQL refuses to run as.
class postgres_cluster {
public:
    // If a step throws, the destructor does not run, but the scratch folder, already a member, is
    // still removed.
    postgres_cluster() {
        const fs::path bin = find_bin();
        dir_ = std::make_unique<scratch>("postgres");
        std::string as;
        if (::geteuid() == 0) {
            const passwd* pg = ::getpwnam("postgres");
            if (!pg) throw std::runtime_error("the tests run as root, and there is no postgres user to run PostgreSQL as");
            for (const auto& entry : fs::recursive_directory_iterator(dir_->path()))
                if (::chown(entry.path().c_str(), pg->pw_uid, pg->pw_gid) != 0) throw std::runtime_error("chown failed");
            // The scratch folder is open to its owner only, so it must belong to postgres before
            // initdb, run as that user, can make the data folder in it.
            if (::chown(dir_->path().c_str(), pg->pw_uid, pg->pw_gid) != 0) throw std::runtime_error("chown failed");
            as = "runuser -u postgres -- ";
        }
        port_ = free_port();
        const std::string data = (dir_->path() / "data").string();
        // The cluster lives only as long as the test run, so nothing is synced to disk, and local
        // connections need no password.
        const auto init = run_in(dir_->path(), as + quoted((bin / "initdb").string()) + " -D " + quoted(data) +
                                                   " -U pictutor -A trust -E UTF8 --no-locale --no-sync");
        if (init.status != 0) throw std::runtime_error("initdb failed: " + init.out + init.err);
        const std::string options = "-p " + std::to_string(port_) + " -k " + dir_->path().string() +
                                    " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200";
        // Used only at the very end: an immediate stop skips the orderly shutdown, which is no
        // loss when the folder is removed right after. The control command below stops with "fast"
        // instead, as its data is to be used again.
        stop_command_ = as + quoted((bin / "pg_ctl").string()) + " -D " + quoted(data) + " -m immediate -w stop";
        control_ = as + quoted((bin / "pg_ctl").string()) + " -D " + quoted(data) + " -l " +
                   quoted((dir_->path() / "server.log").string()) + " -w -t 60 -m fast -o " + quoted(options) + " ";
        const auto start = run_in(dir_->path(), control_ + "start");
        if (start.status != 0)
            throw std::runtime_error("pg_ctl start failed: " + start.out + start.err + dir_->read("server.log"));
        started_ = true;
    }

    void control(const std::string& action) {
        const auto r = run_in(dir_->path(), control_ + action);
        if (r.status != 0) throw std::runtime_error("pg_ctl " + action + " failed: " + r.out + r.err);
        // Reached only when pg_ctl succeeded; a failed action leaves the flag as it was. After
        // "stop" the destructor has nothing to do, after "start" or "restart" it has.
        started_ = action != "stop";
    }

    ~postgres_cluster() {
        // Runs before the members are destroyed, so the server is down by the time its folder is
        // removed.
        if (started_) run_in(dir_->path(), stop_command_);
    }

    // A new, empty database and its URL.
    std::string new_database() {
        // The counter makes the names store_1, store_2 and so on. It is never reset, so no two
        // stores of a run share a database.
        const std::string name = "store_" + std::to_string(++databases_);
        const std::string admin = "host=127.0.0.1 port=" + std::to_string(port_) + " user=pictutor dbname=postgres";
        PGconn* db = PQconnectdb(admin.c_str());
        const bool connected = PQstatus(db) == CONNECTION_OK;
        PGresult* made = connected ? PQexec(db, ("CREATE DATABASE " + name).c_str()) : nullptr;
        const bool ok = made && PQresultStatus(made) == PGRES_COMMAND_OK;
        // Copied before PQfinish, which frees the connection and its message with it. The result
        // may be null here, which PQclear accepts.
        const std::string why = PQerrorMessage(db);
        PQclear(made);
        PQfinish(db);
        if (!ok) throw std::runtime_error("CREATE DATABASE failed: " + why);
        return "postgresql://pictutor@127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

private:
    static fs::path find_bin() {
        std::vector<fs::path> found;
        // With no such folder the error code makes the loop empty instead of throwing, and the
        // message below tells what to install.
        std::error_code ec;
        for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec))
            if (fs::exists(version.path() / "bin" / "initdb") && fs::exists(version.path() / "bin" / "pg_ctl"))
                found.push_back(version.path() / "bin");
        if (found.empty())
            throw std::runtime_error(
                "PostgreSQL's initdb and pg_ctl are not in /usr/lib/postgresql/*/bin: the tests start a PostgreSQL "
                "of their own (install the postgresql package, as scripts/setup does)");
        // Of several versions installed, the one whose path sorts last is used: with 15 and 16,
        // that is 16.
        std::sort(found.begin(), found.end());
        return found.back();
    }

    // Binds to port 0 so that the system picks a port, asks which one it was, and closes the
    // socket again for PostgreSQL to take it.
    static int free_port() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            throw std::runtime_error("no free loopback port");
        ::close(s);
        return ntohs(at.sin_port);
    }

    std::unique_ptr<scratch> dir_;
    int port_ = 0;
    int databases_ = 0;
    bool started_ = false;
    std::string stop_command_;
    std::string control_;
};

std::mutex cluster_mutex;
std::unique_ptr<postgres_cluster> cluster;
// Why the cluster could not be made. Once set, it is thrown again for each later PostgreSQL test,
// rather than trying a slow start every time.
std::string cluster_failure;

// Stops the cluster when the run ends, whatever the tests did.
class cluster_environment : public testing::Environment {
public:
    // Done here and not left to the destruction of globals, so that the stop command runs while
    // the program is still whole.
    void TearDown() override {
        std::lock_guard<std::mutex> lock(cluster_mutex);
        cluster.reset();
    }
};
// Registered while globals are set up, before the tests run. GoogleTest owns the object and
// deletes it.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new cluster_environment);

}  // namespace

store_place new_store_place(backend b) {
    store_place place;
    place.data = std::make_unique<scratch>("data");
    if (b == backend::postgres) {
        std::lock_guard<std::mutex> lock(cluster_mutex);
        if (!cluster && cluster_failure.empty()) {
            try {
                cluster = std::make_unique<postgres_cluster>();
            } catch (const std::exception& e) {
                cluster_failure = e.what();
            }
        }
        // The lock is held through the creation of the database too, since the cluster counts its
        // databases without a lock of its own.
        if (!cluster) throw std::runtime_error(cluster_failure);
        place.database = cluster->new_database();
    }
    return place;
}

void postgres_control(const std::string& action) {
    std::lock_guard<std::mutex> lock(cluster_mutex);
    if (!cluster) throw std::runtime_error("the tests' PostgreSQL is not running");
    cluster->control(action);
}

// store_args is put into the shell line as it stands, so it can hold several arguments, and a
// caller quotes what needs it.
server_process::server_process(const fs::path& dir, const std::string& store_args) {
    // A log of its own, so that a server started again in the same folder is not read as the last.
    for (int n = 1; fs::exists(log_ = dir / ("serve-" + std::to_string(n) + ".log")); ++n) {
    }
    // exec puts the server in the shell's place, so the process id is the server's own and signals
    // reach it, not a shell in between.
    const std::string line = "exec " + quoted(PICTUTOR_SERVER) + " serve --listen 127.0.0.1:0 --player " +
                             quoted((dir / "player").string()) + " " + store_args + " 2>" + quoted(log_.string());
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        throw std::runtime_error("cannot start pictutor-server");
    pid_ = pid;
    // Ready when it says where it listens; a bound wait, for a server that never comes up.
    const std::string said = " at http://127.0.0.1:";
    // At most 1000 looks 20 ms apart, about 20 seconds of waiting.
    for (int tries = 0; tries < 1000; ++tries) {
        const std::string text = log();
        // The text after the port is looked for too, so that a line only half written is not read
        // as a shorter port number: 4012 for 40123.
        if (const auto at = text.find(said); at != std::string::npos && text.find("/NAME/", at) != std::string::npos) {
            port_ = static_cast<unsigned short>(std::stoi(text.substr(at + said.size())));
            return;
        }
        if (!running()) throw std::runtime_error("pictutor-server serve stopped: " + text);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The destructor does not run for an object whose constructor throws, so the child must be
    // ended here.
    kill();
    throw std::runtime_error("pictutor-server serve did not come up: " + log());
}

server_process::~server_process() {
    // Also covers a server that has already exited or been killed, whose process id may by now
    // belong to another process.
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

bool server_process::running() {
    if (pid_ < 0) return false;
    int status = 0;
    // 0 means the child has not changed state. Any other result means it is gone and, if it had
    // exited, this call has collected it, so the id is forgotten and never signalled or waited for
    // again.
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void server_process::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string server_process::log() const {
    std::ifstream f(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Opening the same place again finds the same data, which is how the tests play a restart.
std::unique_ptr<server::result_store> open_at(const store_place& place) {
    return server::open_store(place.data->path() / "data", place.database);
}

}  // namespace server_testing
