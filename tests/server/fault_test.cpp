// pictutor-server as a process of its own, through what a class's network and machines do to
// it: killed in the middle of a burst of records, its PostgreSQL restarted under it, two of it
// on one database, ten thousand connections left open. Nothing it acknowledged may be lost, and
// a record sent again is stored once.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "http_client.h"
#include "server_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace server;
using namespace server_testing;

const std::string identity = "sha256:" + std::string(64, 'b');

bool acknowledged(int status) { return status == 201 || status == 200; }

// A folder with the player, and a store with the lesson "pc" published in it.
struct served_store {
    explicit served_store(backend b) : place(new_store_place(b)) {
        make_player(place.data->path() / "player");
        open_at(place)->publish_lesson({"pc", "The Personal Computer", identity, utc_now(), 0},
                                       {{"lesson/TOP.pic", "application/octet-stream", "pic"}});
    }
    std::string store_args() const {
        return "--data " + quoted((place.data->path() / "data").string()) +
               (place.database.empty() ? "" : " --database " + quoted(place.database));
    }
    std::unique_ptr<server_process> start() const {
        return std::make_unique<server_process>(place.data->path(), store_args());
    }
    std::set<std::string> stored_ids() const {
        std::set<std::string> ids;
        for (const auto& r : open_at(place)->results("")) {
            EXPECT_TRUE(ids.insert(r.id).second) << "twice: " << r.id;
        }
        return ids;
    }
    store_place place;
};

// Records sent over `connections` kept-alive connections, each from an address of its own and
// half of them to each route, one after another until told to end. A sender pauses a little
// after an answer that is no acknowledgement, as the programs' senders do.
class burst {
public:
    burst(unsigned short port, unsigned connections, unsigned first_address = 10) {
        for (unsigned t = 0; t < connections; ++t)
            threads_.emplace_back([this, port, t, connections, first_address] {
                http_client client(port, "127.0.0." + std::to_string(first_address + t));
                const std::string route = t % 2 ? "/pc/records" : "/api/records";
                for (unsigned long n = t; !ending_; n += connections) {
                    const std::string id = record_id(n + 1);
                    const int status = client.post(route, record_body(id, identity)).status;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        answers_[id] = status;
                    }
                    if (acknowledged(status))
                        ++acked_;
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    }
    ~burst() { end(); }

    // Until `n` records were acknowledged; false when they were not within a bound.
    bool wait_for(unsigned n) {
        for (int tries = 0; tries < 2000 && acked_ < n; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return acked_ >= n;
    }
    std::map<std::string, int> end() {
        ending_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        return answers_;
    }

private:
    std::atomic<bool> ending_{false};
    std::atomic<unsigned> acked_{0};
    std::mutex mutex_;
    std::map<std::string, int> answers_;
    std::vector<std::thread> threads_;
};

// Every acknowledged record is in the store; the rest, sent again, are each stored once; all of
// them sent once more are duplicates. `before`: what the store held before they were sent.
void expect_kept_and_stored_once(const served_store& store, unsigned short port, const std::map<std::string, int>& sent,
                                 std::size_t before = 0) {
    std::set<std::string> stored = store.stored_ids();
    for (const auto& [id, status] : sent)
        if (acknowledged(status)) {
            EXPECT_TRUE(stored.count(id)) << "acknowledged " << status << " but lost: " << id;
        }
    // From a new address every 50, below the record limit of one.
    std::size_t n = 0;
    std::unique_ptr<http_client> client;
    for (const auto& [id, status] : sent) {
        if (acknowledged(status)) continue;
        if (n++ % 50 == 0) client = std::make_unique<http_client>(port, "127.0.1." + std::to_string(n / 50 + 1));
        const http_reply r = client->post("/api/records", record_body(id, identity));
        const int again = r.status;
        // 200: it was stored, its answer lost with the connection.
        EXPECT_TRUE(again == 201 || (again == 200 && stored.count(id))) << id << " " << again << " " << r.error;
    }
    n = 0;
    for (const auto& [id, status] : sent) {
        if (n++ % 50 == 0) client = std::make_unique<http_client>(port, "127.0.3." + std::to_string(n / 50 + 1));
        EXPECT_EQ(client->post("/pc/records", record_body(id, identity)).status, 200) << id;
    }
    stored = store.stored_ids();
    EXPECT_EQ(stored.size(), before + sent.size());
}

class fault_test : public testing::TestWithParam<backend> {};

TEST_P(fault_test, keeps_every_acknowledged_record_when_killed_in_a_burst) {
    served_store store(GetParam());
    auto server = store.start();
    std::map<std::string, int> sent;
    {
        burst records(server->port(), 8);
        ASSERT_TRUE(records.wait_for(120)) << server->log();
        server->kill();
        sent = records.end();
    }
    ASSERT_GT(sent.size(), 120u);
    server = store.start();
    expect_kept_and_stored_once(store, server->port(), sent);
}

INSTANTIATE_TEST_SUITE_P(both, fault_test, testing::Values(backend::sqlite, backend::postgres),
                         [](const auto& info) { return backend_name(info.param); });

TEST(postgres_fault, answers_503_while_the_database_is_down_and_reconnects_after) {
    served_store store(backend::postgres);
    auto server = store.start();
    http_client client(server->port(), "127.0.0.2");
    unsigned long n = 1000;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(client.post("/api/records", record_body(record_id(++n), identity)).status, 201);

    // The pool's connections all broke with the restart: the next request is served on a new one.
    postgres_control("restart");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(client.post("/api/records", record_body(record_id(++n), identity)).status, 201);

    postgres_control("stop");
    const http_reply down = client.post("/api/records", record_body(record_id(++n), identity));
    EXPECT_EQ(down.status, 503) << down.body;
    EXPECT_FALSE(down.retry_after.empty());
    EXPECT_EQ(client.get("/healthz").status, 503);
    postgres_control("start");
    EXPECT_EQ(client.post("/api/records", record_body(record_id(n), identity)).status, 201);
    EXPECT_EQ(client.get("/healthz").status, 200);

    // And in the middle of a burst: 503s while it is down, nothing acknowledged lost.
    const std::size_t before = store.stored_ids().size();
    std::map<std::string, int> sent;
    {
        burst records(server->port(), 6);
        ASSERT_TRUE(records.wait_for(30));
        postgres_control("restart");
        ASSERT_TRUE(records.wait_for(60)) << server->log();
        sent = records.end();
    }
    for (const auto& [id, status] : sent) EXPECT_TRUE(acknowledged(status) || status == 503) << id << " " << status;
    EXPECT_TRUE(server->running());
    expect_kept_and_stored_once(store, server->port(), sent, before);
}

TEST(postgres_fault, two_servers_keep_their_records_in_one_table) {
    served_store store(backend::postgres);
    auto first = store.start();
    auto second = store.start();
    ASSERT_NE(first->port(), second->port());
    http_client to_first(first->port(), "127.0.0.2"), to_second(second->port(), "127.0.0.3");
    std::set<std::string> sent;
    for (unsigned long n = 1; n <= 40; ++n) {
        const std::string id = record_id(n);
        http_client& to = n % 2 ? to_first : to_second;
        EXPECT_EQ(to.post(n % 4 < 2 ? "/api/records" : "/pc/records", record_body(id, identity)).status, 201) << id;
        sent.insert(id);
    }
    // Each knows what the other stored.
    EXPECT_EQ(to_second.post("/api/records", record_body(record_id(1), identity)).status, 200);
    EXPECT_EQ(to_first.post("/api/records", record_body(record_id(2), identity)).status, 200);
    EXPECT_EQ(store.stored_ids(), sent);
}

std::size_t resident_bytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST(connection_fault, holds_ten_thousand_idle_connections_without_what_they_read) {
    constexpr std::size_t connections = 10000;
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < connections + 200)
        GTEST_SKIP() << "this process may open only " << files.rlim_max << " files";
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    served_store store(backend::sqlite);
    auto server = store.start();
    // Each connection first sends a request with large headers, as a browser's cookies make
    // them: what it read must not stay with it while it idles.
    const std::string cookie(6000, 'c');
    boost::asio::io_context ioc;
    std::vector<boost::asio::ip::tcp::socket> open;
    open.reserve(connections);
    const auto connect_some = [&](std::size_t n) {
        namespace http = boost::beast::http;
        using tcp = boost::asio::ip::tcp;
        for (std::size_t i = 0; i < n; ++i) {
            tcp::socket s(ioc);
            s.open(tcp::v4());
            s.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.2." + std::to_string(1 + open.size() % 200)), 0));
            s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server->port()));
            http::request<http::empty_body> req(http::verb::get, "/healthz", 11);
            req.set(http::field::host, "127.0.0.1");
            req.set(http::field::cookie, cookie);
            http::write(s, req);
            boost::beast::flat_buffer buffer;
            http::response<http::string_body> res;
            http::read(s, buffer, res);
            ASSERT_EQ(res.result_int(), 200u);
            open.push_back(std::move(s));
        }
    };
    connect_some(100);
    const std::size_t before = resident_bytes(server->pid());
    connect_some(connections - open.size());
    ASSERT_EQ(open.size(), connections);
    const std::size_t after = resident_bytes(server->pid());
    // What each costs is measured in bench/server_bench.sh. Here: the 6 KB each read is not
    // kept while it idles (a sanitizer's own bookkeeping would swamp the figure).
    const std::size_t each = (after - std::min(after, before)) / (connections - 100);
    RecordProperty("bytes_per_idle_connection", std::to_string(each));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(each, cookie.size()) << "resident " << before << " -> " << after;
#endif
    // Still answering others.
    EXPECT_EQ(http_client(server->port(), "127.0.0.3").get("/healthz").status, 200);
    EXPECT_TRUE(server->running());
}

}  // namespace
