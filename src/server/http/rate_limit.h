// A token bucket for each client address: a burst at once, then a steady rate. Memory of the
// process only, and bounded: it holds no data, and a restart forgets it.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class rate_limiter {
public:
    using clock = std::chrono::steady_clock;

    rate_limiter(double per_second, double burst, std::size_t most_clients);

    // Whether `client` may have one more now; when not, `retry_after` is how long until it may.
    bool take(const std::string& client, clock::time_point now, std::chrono::seconds& retry_after);

private:
    struct bucket {
        double tokens;
        clock::time_point at;
    };
    double refilled(const bucket& b, clock::time_point now) const;
    void forget_full(clock::time_point now);

    double per_second_, burst_;
    std::size_t most_clients_;
    std::mutex mutex_;
    std::unordered_map<std::string, bucket> buckets_;
};

}  // namespace server
