// Script host measurements: the CPU the program's wait for a click takes while nothing happens,
// and how soon a waiting program sees a button release or a key given on the host thread.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "control/state.h"
#include "host/script/script_session.h"
#include "mouse/gmouscur.h"
#include "mouse/mouse.h"
#include "pc/keyboard.h"
#include "screen/events.h"
#include "screen/platform.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

std::atomic<std::int64_t> seen_at_ns{0};
std::atomic<std::uint32_t> events_seen{0};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count();
}

// The program's start-up as far as its first wait (mouse reset, handler connected, event record
// found), then its own wait for a click or key, over and over, noting when each one was seen.
void waiting_program() {
    using namespace pictutor;
    reset_program_state();
    initGCurs();
    mReset();
    const far_address task = far_address_of(&handler);
    mInstTask(release_any_button, FP_SEG(task), FP_OFF(task));
    theEvents = far_pointer<EVENTREC>(MK_FP(_psp(), 0xC0));
    for (;;) {
        waitevent();
        seen_at_ns.store(now_ns());
        events_seen.fetch_add(1);
        events_seen.notify_all();
    }
}

// User and system time of every thread of the process.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

host::session_options waiting_options() {
    host::session_options o;
    o.entry = waiting_program;
    return o;
}

// Times a thread of the process gave up the CPU to wait, all threads together.
long process_voluntary_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// Process CPU time over 10 s of a program waiting for a click, as percent of one core, and the
// process's wake-ups per second over that time (the measuring thread's own sleep is one of them).
void BM_IdleWaitCpu(benchmark::State& state) {
    host::script_session session(waiting_options());
    if (!session.wait_idle()) {
        state.SkipWithError("the program never reached its wait");
        return;
    }
    double cpu = 0, wall = 0;
    long switches = 0;
    for (auto _ : state) {
        const double cpu0 = process_cpu_seconds();
        const long switches0 = process_voluntary_switches();
        const auto wall0 = steady::now();
        std::this_thread::sleep_for(10s);
        cpu += process_cpu_seconds() - cpu0;
        switches += process_voluntary_switches() - switches0;
        wall += std::chrono::duration<double>(steady::now() - wall0).count();
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["wakeups_per_s"] = static_cast<double>(switches) / wall;
}
BENCHMARK(BM_IdleWaitCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Time from the host's input call until the waiting program's wait returns. Each input comes at
// a random moment, up to 12 ms after the program went idle.
template <class Give>
void measure_latency(benchmark::State& state, Give give) {
    host::script_session session(waiting_options());
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause_us(0, 12000);
    const int events = static_cast<int>(state.range(0));
    std::vector<double> latencies_us;
    latencies_us.reserve(static_cast<std::size_t>(events));
    for (auto _ : state) {
        for (int i = 0; i < events; ++i) {
            if (!session.wait_idle()) {
                state.SkipWithError("the program stopped waiting");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
            const std::uint32_t before = events_seen.load();
            const std::int64_t given_at = now_ns();
            give(session);
            events_seen.wait(before);
            latencies_us.push_back(static_cast<double>(seen_at_ns.load() - given_at) / 1000.0);
        }
    }
    std::sort(latencies_us.begin(), latencies_us.end());
    state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["max_us"] = latencies_us.back();
    state.counters["events"] = static_cast<double>(latencies_us.size());
}

void BM_ReleaseLatency(benchmark::State& state) {
    measure_latency(state, [](host::script_session& s) {
        s.machine().mouse.host_button(pc::mouse_button::left, false);
    });
}
BENCHMARK(BM_ReleaseLatency)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeyLatency(benchmark::State& state) {
    measure_latency(state, [](host::script_session& s) { s.machine().kbd.push(pc::key::enter); });
}
BENCHMARK(BM_KeyLatency)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
