// Server-sent events for the lesson pages: a stream per open page, told when a record of its
// lesson is stored (the store tells: this process's own on SQLite, any server's on PostgreSQL).
// Bounded in number, and each ends after its lifetime (the browser then opens another). A
// thread sleeps until the next stream's end, and nothing runs while no record comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "server/http/site.h"

namespace server::teacher {

struct events_state;

class record_events {
public:
    record_events(std::size_t most_streams, std::chrono::seconds lifetime);
    ~record_events();
    record_events(const record_events&) = delete;
    record_events& operator=(const record_events&) = delete;

    // A new stream for the lesson's page; nothing when as many are open as allowed.
    std::shared_ptr<reply_stream> open(const std::string& lesson);
    // A record of `lesson` was stored: every stream of it is told. Never blocks.
    void told(const std::string& lesson);
    std::size_t open_streams() const;

private:
    std::shared_ptr<events_state> state_;
};

}  // namespace server::teacher
