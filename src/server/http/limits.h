// Every bound the server puts on a connection, in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace server::limits {

// A request's line and headers; a browser's are a few hundred bytes.
constexpr std::size_t header_bytes = 8 * 1024;
// A request's body: only an answer record has one, and a long run's is some tens of KB.
constexpr std::size_t body_bytes = 1024 * 1024;
// What a connection reads into at most at a time: the headers fit, a body passes through it
// into the request, so that an idle connection holds no more than this.
constexpr std::size_t read_buffer_bytes = 16 * 1024;

// Open connections at most (fewer when the process may open fewer files): a school's
// students and their kept-alive tabs, with room. Beyond it a new one is closed at once.
constexpr std::size_t connections = 16384;
// Descriptors kept back from connections for the store, the log and the listener.
constexpr std::size_t reserved_descriptors = 64;
// How often at most the log says that connections were turned away.
constexpr std::chrono::seconds refusal_log_interval{1};

// From the connection (or the previous answer) to a whole request: one not whole by then is
// answered 408, however slowly its bytes still come.
constexpr std::chrono::seconds read_timeout{20};
// How long a kept-alive connection may wait for its next request.
constexpr std::chrono::seconds idle_timeout{60};
// To send one answer: the player's engine is a few MB, to a slow school network.
constexpr std::chrono::seconds write_timeout{120};
constexpr std::chrono::seconds tls_handshake_timeout{10};

// Records from one client address: a bucket of this many, refilled at this rate. A class
// behind one NAT sends a record per student per run; a burst of 100 is every tablet at once.
constexpr double records_per_second = 10;
constexpr double records_burst = 100;
// Addresses the record limit remembers at most; full buckets are forgotten first.
constexpr std::size_t rate_limited_clients = 65536;

// The longest request target written to the log.
constexpr std::size_t logged_target = 200;

}  // namespace server::limits
