// What http_server asks of whatever answers its requests: the class server's site, or the
// editor's own server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/http_messages.h"

namespace server {

class request_handler {
public:
    virtual ~request_handler() = default;
    // From any of the server's threads at once.
    virtual site_reply answer(const site_request& request) = 0;
    // For answers made without a request, such as one too large to read.
    virtual site_reply error_reply(int status, const std::string& message) const = 0;
    // The headers every answer carries.
    virtual const std::vector<std::pair<std::string, std::string>>& security_headers() const = 0;
    // The largest body a request for `target` (as sent) may carry, asked once its headers are
    // read; 0: the server's own bound. Only a few paths take more than the rest.
    virtual std::size_t body_limit(std::string_view target) const {
        (void)target;
        return 0;
    }
};

}  // namespace server
