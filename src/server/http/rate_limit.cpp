/*
 * Meters requests per client without a timer: a bucket is brought up to date from the time passed
 * when it is next used. take finds or creates the bucket under the mutex, refills it and spends
 * one token; the two helpers rely on that lock being held already.
 */
#include "server/http/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace server {

rate_limiter::rate_limiter(double per_second, double burst, std::size_t most_clients)
    : per_second_(per_second), burst_(burst), most_clients_(std::max<std::size_t>(1, most_clients)) {}

double rate_limiter::refilled(const bucket& b, clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - b.at).count();
    // A time earlier than the bucket's own counts as no time passed, so tokens are not lost.
    return std::min(burst_, b.tokens + std::max(0.0, seconds) * per_second_);
}

void rate_limiter::forget_full(clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();)
        it = refilled(it->second, now) >= burst_ ? buckets_.erase(it) : std::next(it);
    // Still as many busy clients as it can hold: start afresh rather than grow.
    if (buckets_.size() >= most_clients_) buckets_.clear();
}

bool rate_limiter::take(const std::string& client, clock::time_point now, std::chrono::seconds& retry_after) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = buckets_.find(client);
    if (it == buckets_.end()) {
        if (buckets_.size() >= most_clients_) forget_full(now);
        it = buckets_.emplace(client, bucket{burst_, now}).first;
    }
    bucket& b = it->second;
    b.tokens = refilled(b, now);
    b.at = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return true;
    }
    // With 0.25 tokens at 0.5 per second, 0.75 is missing: 1.5 seconds, rounded up to 2.
    retry_after = std::chrono::seconds(static_cast<long>(std::ceil((1 - b.tokens) / per_second_)));
    if (retry_after < std::chrono::seconds(1)) retry_after = std::chrono::seconds(1);
    return false;
}

}  // namespace server
