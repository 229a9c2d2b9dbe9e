// Every bound the server puts on a connection, in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace server::limits {

// A request's line and headers; a browser's are a few hundred bytes.
constexpr std::size_t header_bytes = 8 * 1024;
// A request's body: only an answer record has one, and a long run's is some tens of KB.
constexpr std::size_t body_bytes = 1024 * 1024;

// From the connection (or the previous answer) to a whole request.
constexpr std::chrono::seconds read_timeout{20};
// How long a kept-alive connection may wait for its next request.
constexpr std::chrono::seconds idle_timeout{60};
// To send one answer: the player's engine is a few MB, to a slow school network.
constexpr std::chrono::seconds write_timeout{120};
constexpr std::chrono::seconds tls_handshake_timeout{10};

// The longest request target written to the log.
constexpr std::size_t logged_target = 200;

}  // namespace server::limits
