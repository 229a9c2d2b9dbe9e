// pictutor_server_load: a class's answer records posted to a running pictutor-server over many
// connections at once, each request's time kept; or many connections opened and held idle.
//
//   pictutor_server_load --port P --lesson NAME --record r.jsonl [--records 1000] [--connections 200]
//                        [--spread 10] [--passes 2] [--threads 4] [--sources 200]
//   pictutor_server_load --port P --idle 10000 [--hold 30]
//
// Posting: N records made from the first one in r.jsonl, each with a new id and a new student
// (names and result line), over C connections kept alive. With --spread S, record i is due S*i/N
// seconds after the start, and its time runs from when it was due, so a server that falls behind
// shows in the figures rather than slowing the senders. With --sources K, connection c comes from
// the loopback address 127.1.x.y numbered c mod K, as K pupils' machines would: the server limits
// records per address. The first pass must be answered 201
// (stored), every later pass 200 (already stored). Exit status 1 when any answer was not.
//
// Holding: K connections opened, each asks GET /healthz once and is then kept open, quiet, for
// the hold; "holding K" is printed when all are open, and how many the server closed at the end.
// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;

struct options {
    std::string host = "127.0.0.1";
    unsigned short port = 0;
    std::string lesson = "class";
    std::string record;
    std::size_t records = 1000;
    std::size_t connections = 200;
    double spread = 0;
    int passes = 2;
    unsigned threads = 4;
    std::size_t sources = 1;
    std::size_t idle = 0;
    double hold = 30;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "pictutor_server_load: " << why
              << "\nusage: pictutor_server_load --port P --lesson NAME --record FILE [--records N] [--connections C]"
                 " [--spread S] [--passes K] [--threads T]\n       pictutor_server_load --port P --idle K [--hold S]\n";
    std::exit(2);
}

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage(a + " needs a value");
        const std::string v = argv[++i];
        try {
            if (a == "--host") o.host = v;
            else if (a == "--port") o.port = static_cast<unsigned short>(std::stoul(v));
            else if (a == "--lesson") o.lesson = v;
            else if (a == "--record") o.record = v;
            else if (a == "--records") o.records = std::stoul(v);
            else if (a == "--connections") o.connections = std::stoul(v);
            else if (a == "--spread") o.spread = std::stod(v);
            else if (a == "--passes") o.passes = std::stoi(v);
            else if (a == "--threads") o.threads = static_cast<unsigned>(std::stoul(v));
            else if (a == "--sources") o.sources = std::stoul(v);
            else if (a == "--idle") o.idle = std::stoul(v);
            else if (a == "--hold") o.hold = std::stod(v);
            else usage("unknown option " + a);
        } catch (const std::logic_error&) {
            usage(a + ": not a number: " + v);
        }
    }
    if (o.port == 0) usage("--port is needed");
    if (o.idle == 0 && o.record.empty()) usage("--record or --idle is needed");
    if (o.connections == 0 || o.threads == 0 || o.sources == 0)
        usage("--connections, --threads and --sources are at least 1");
    if (o.sources > 250 * 250) usage("--sources is at most 62500");
    return o;
}

// N records from one: new ids (random, so a second run stores anew) and new students.
std::vector<std::string> make_records(const options& o) {
    std::ifstream in(o.record);
    std::string first;
    if (!std::getline(in, first)) usage(o.record + ": no record in it");
    const nlohmann::json original = nlohmann::json::parse(first);
    const std::string old_name = original["student"]["first_name"].get<std::string>() + " " +
                                 original["student"]["last_name"].get<std::string>();
    std::mt19937_64 random(std::random_device{}());
    std::vector<std::string> out;
    out.reserve(o.records);
    for (std::size_t i = 0; i < o.records; ++i) {
        nlohmann::json r = original;
        char id[33];
        std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        r["id"] = id;
        const std::string first_name = "Pupil" + std::to_string(i + 1);
        const std::string last_name = "Class" + std::to_string(i % 30 + 1);
        r["student"]["first_name"] = first_name;
        r["student"]["last_name"] = last_name;
        if (r["summary"].is_object()) {
            std::string line = r["summary"]["line"].get<std::string>();
            if (line.compare(0, old_name.size(), old_name) == 0) line.replace(0, old_name.size(), first_name + " " + last_name);
            r["summary"]["line"] = line;
        }
        out.push_back(r.dump());
    }
    return out;
}

struct outcome {
    double ms = 0;
    int status = 0;  // 0: no answer
};

double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return 0;
    const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// One connection's share of a pass: records first, first + step, ...
net::awaitable<void> sender(const options& o, const tcp::endpoint& at, const std::vector<std::string>& bodies,
                            std::vector<outcome>& out, std::size_t first, std::size_t step, clock_type::time_point start,
                            std::atomic<std::size_t>& reconnects) {
    auto executor = co_await net::this_coro::executor;
    beast::tcp_stream stream(executor);
    bool connected = false;
    beast::flat_buffer buffer;
    net::steady_timer due_timer(executor);
    const std::string target = "/" + o.lesson + "/records";
    for (std::size_t i = first; i < bodies.size(); i += step) {
        auto due = clock_type::now();
        if (o.spread > 0) {
            due = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(
                              o.spread * static_cast<double>(i) / static_cast<double>(bodies.size())));
            due_timer.expires_at(due);
            beast::error_code ignored;
            co_await due_timer.async_wait(net::redirect_error(net::use_awaitable, ignored));
        }
        try {
            if (!connected) {
                if (o.sources > 1) {
                    const std::size_t k = first % o.sources;
                    const net::ip::address_v4 from(static_cast<net::ip::address_v4::uint_type>(
                        (127u << 24) | (1u << 16) | ((k / 250) << 8) | (k % 250 + 1)));
                    stream.socket().open(tcp::v4());
                    stream.socket().bind(tcp::endpoint(from, 0));
                }
                co_await stream.async_connect(at, net::use_awaitable);
                stream.socket().set_option(tcp::no_delay(true));
                connected = true;
            }
            http::request<http::string_body> req{http::verb::post, target, 11};
            req.set(http::field::host, o.host);
            req.set(http::field::content_type, "application/json");
            req.keep_alive(true);
            req.body() = bodies[i];
            req.prepare_payload();
            stream.expires_after(std::chrono::seconds(60));
            co_await http::async_write(stream, req, net::use_awaitable);
            http::response<http::string_body> res;
            co_await http::async_read(stream, buffer, res, net::use_awaitable);
            out[i].ms = std::chrono::duration<double, std::milli>(clock_type::now() - due).count();
            out[i].status = res.result_int();
            if (!res.keep_alive()) {
                beast::error_code ignored;
                stream.socket().close(ignored);
                connected = false;
                ++reconnects;
            }
        } catch (const boost::system::system_error& e) {
            out[i].ms = std::chrono::duration<double, std::milli>(clock_type::now() - due).count();
            out[i].status = 0;
            beast::error_code ignored;
            stream.socket().close(ignored);
            connected = false;
            ++reconnects;
            buffer.clear();
        }
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// A pass over every record; true when every answer was `expected`.
bool post_pass(const options& o, const tcp::endpoint& at, const std::vector<std::string>& bodies, int pass, int expected) {
    net::io_context ioc(static_cast<int>(o.threads));
    std::vector<outcome> out(bodies.size());
    std::atomic<std::size_t> reconnects{0};
    const std::size_t connections = std::min(o.connections, bodies.size());
    const auto start = clock_type::now();
    for (std::size_t c = 0; c < connections; ++c)
        net::co_spawn(ioc, sender(o, at, bodies, out, c, connections, start, reconnects), net::detached);
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < o.threads; ++t) threads.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(clock_type::now() - start).count();

    std::vector<double> ms;
    std::size_t as_expected = 0, unanswered = 0;
    for (const outcome& r : out) {
        ms.push_back(r.ms);
        as_expected += r.status == expected;
        unanswered += r.status == 0;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("pass=%d records=%zu connections=%zu sources=%zu spread_s=%.1f expected=%d as_expected=%zu unanswered=%zu "
                "reconnects=%zu wall_s=%.3f per_s=%.1f p50_ms=%.2f p95_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
                pass, bodies.size(), connections, o.sources, o.spread, expected, as_expected, unanswered, reconnects.load(), wall,
                static_cast<double>(bodies.size()) / wall, percentile(ms, 50), percentile(ms, 95), percentile(ms, 99),
                ms.empty() ? 0.0 : ms.back());
    if (as_expected != bodies.size()) {
        std::size_t shown = 0;
        for (std::size_t i = 0; i < out.size() && shown < 5; ++i)
            if (out[i].status != expected) {
                std::printf("  record %zu: answered %d\n", i, out[i].status);
                ++shown;
            }
    }
    std::fflush(stdout);
    return as_expected == bodies.size();
}

// One idle connection: asks once, then waits quietly until the server closes or the hold ends.
net::awaitable<void> idler(const options& o, const tcp::endpoint& at, std::atomic<std::size_t>& open,
                           std::atomic<std::size_t>& failed, std::atomic<std::size_t>& closed,
                           std::shared_ptr<net::steady_timer> all_open, std::vector<tcp::socket*>& sockets,
                           std::size_t index) {
    auto executor = co_await net::this_coro::executor;
    tcp::socket socket(executor);
    try {
        co_await socket.async_connect(at, net::use_awaitable);
        http::request<http::empty_body> req{http::verb::get, "/healthz", 11};
        req.set(http::field::host, o.host);
        req.keep_alive(true);
        co_await http::async_write(socket, req, net::use_awaitable);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        co_await http::async_read(socket, buffer, res, net::use_awaitable);
        if (res.result_int() != 200 || !res.keep_alive()) throw std::runtime_error("not kept alive");
    } catch (const std::exception&) {
        ++failed;
        if (++open >= o.idle) all_open->cancel();
        co_return;
    }
    sockets[index] = &socket;
    if (++open >= o.idle) all_open->cancel();
    char byte;
    beast::error_code ec;
    co_await socket.async_read_some(net::buffer(&byte, 1), net::redirect_error(net::use_awaitable, ec));
    sockets[index] = nullptr;
    if (ec != net::error::operation_aborted) ++closed;
}

int hold_idle(const options& o, const tcp::endpoint& at) {
    net::io_context ioc(1);
    std::atomic<std::size_t> open{0}, failed{0}, closed{0};
    auto all_open = std::make_shared<net::steady_timer>(ioc, clock_type::time_point::max());
    std::vector<tcp::socket*> sockets(o.idle, nullptr);
    const auto start = clock_type::now();
    // A few hundred connecting at a time: the listen queue is not the thing measured.
    constexpr std::size_t at_once = 256;
    auto next = std::make_shared<std::size_t>(0);
    auto launcher = [&, next](auto& self) -> void {
        while (*next < o.idle && *next - open.load() < at_once) {
            net::co_spawn(ioc, idler(o, at, open, failed, closed, all_open, sockets, *next), net::detached);
            ++*next;
        }
        if (*next < o.idle) {
            auto t = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(2));
            t->async_wait([t, &self](beast::error_code) { self(self); });
        }
    };
    net::post(ioc, [&] { launcher(launcher); });
    net::steady_timer hold(ioc);
    all_open->async_wait([&](beast::error_code) {
        std::printf("holding %zu idle connections (%zu failed) after %.2f s\n", open.load() - failed.load(),
                    failed.load(), std::chrono::duration<double>(clock_type::now() - start).count());
        std::fflush(stdout);
        hold.expires_after(std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(o.hold)));
        hold.async_wait([&](beast::error_code) {
            std::printf("released: %zu of them closed by the server during the hold\n", closed.load());
            std::fflush(stdout);
            for (tcp::socket* s : sockets)
                if (s) {
                    beast::error_code ignored;
                    s->cancel(ignored);
                }
        });
    });
    ioc.run();
    return failed.load() == 0 && closed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse(argc, argv);
    net::io_context resolver_context;
    tcp::resolver resolver(resolver_context);
    const tcp::endpoint at = *resolver.resolve(o.host, std::to_string(o.port)).begin();
    if (o.idle > 0) return hold_idle(o, at);

    const std::vector<std::string> bodies = make_records(o);
    bool ok = true;
    for (int pass = 1; pass <= o.passes; ++pass) ok = post_pass(o, at, bodies, pass, pass == 1 ? 201 : 200) && ok;
    return ok ? 0 : 1;
}
