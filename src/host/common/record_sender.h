// Sends the outbox's records to the class server (POST /api/records, HTTP/1.1, https with the
// server's certificate and name verified), on a thread of its own so that the window never waits.
// A record leaves the outbox only when the server has stored it (200, 201); one the server
// refuses for good (4xx) goes to refused/; anything else leaves it for the next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/common/record_outbox.h"
#include "host/common/run_record.h"
#include "host/common/server_setting.h"

namespace host {

struct send_timeouts {
    std::chrono::milliseconds connect{5000};   // name lookup aside: its own bounds apply
    std::chrono::milliseconds exchange{5000};  // the TLS handshake, the request, the answer
};

struct post_answer {
    enum class verdict { stored, refused, try_later };
    verdict outcome = verdict::try_later;
    int status = 0;      // the HTTP status; 0 when there was none
    std::string reason;  // "201 Created", or why there was no answer
    std::string body;    // the answer's first bytes (bounded)
};

// One POST of `body` as application/json to the server's records target.
post_answer post_record(const server_setting& server, const std::string& body, const send_timeouts& timeouts);

class record_sender {
public:
    // `messages` gets one line per outcome (standard error for the program).
    record_sender(server_setting server, std::unique_ptr<record_outbox> outbox, message_sink messages,
                  send_timeouts timeouts = {});
    ~record_sender();  // lets the current round end and joins the thread
    record_sender(const record_sender&) = delete;
    record_sender& operator=(const record_sender&) = delete;

    // The thread: sends what waits in the outbox now, then whatever keep() adds.
    void start();
    // Puts a run's record in the outbox (synced before this returns) and wakes the thread.
    void keep(const run_record& record);
    // One round on the calling thread: the waiting records, oldest first, until the server
    // cannot take one now.
    void send_waiting();
    // Lets the thread finish what it has to send within `grace`; false when it is still busy
    // then (what it has not sent stays in the outbox).
    bool finish(std::chrono::milliseconds grace);

    record_outbox& outbox() { return *outbox_; }

private:
    void run();

    server_setting server_;
    std::unique_ptr<record_outbox> outbox_;
    message_sink messages_;
    send_timeouts timeouts_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool more_ = false;     // keep() added a record since the round began
    bool ending_ = false;   // no more rounds once nothing more waits
    bool finished_ = false; // the thread is done
    std::thread thread_;
};

// The desktop's sender: the class server of pictutor.conf with the user's outbox, started;
// nothing when no server is set (or no outbox can be made, said in `messages`).
std::unique_ptr<record_sender> start_desktop_sender(const environment& env, const message_sink& messages);

}  // namespace host
