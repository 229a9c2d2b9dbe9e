/*
 * Keeps a list of open event streams, writes an event to those of a lesson when told of a record,
 * and ends each one when its time is up. A stream is listed by open, gets its callbacks in start,
 * and leaves the list through stop, the ender thread or the destructor. The list has one mutex and
 * each stream another for its callbacks; no thread holds both at once, so a slow send does not
 * hold up the list and the two cannot deadlock.
 */
#include "server/teacher/record_events.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace server::teacher {

namespace {

class event_stream;

}  // namespace

struct events_state {
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;
    std::size_t most = 0;
    std::chrono::seconds lifetime{};
    // Oldest first, which is also the order of their ends; the ender thread looks only at the
    // front.
    std::list<std::shared_ptr<event_stream>> streams;
    std::thread ender;
    void forget(const event_stream* stream);
};

namespace {

class event_stream final : public reply_stream {
public:
    event_stream(std::weak_ptr<events_state> state, std::string lesson, std::chrono::steady_clock::time_point ends)
        : state_(std::move(state)), lesson_(std::move(lesson)), ends_(ends) {}

    // Both callbacks run with mutex_ held, here and later, so they must not call back into this
    // stream on the same thread.
    void start(std::function<void(std::string)> send, std::function<void()> end) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The stream was stopped or finished between open and start: it ends at once and keeps no
        // callbacks.
        if (over_) return end();
        send_ = std::move(send);
        end_ = std::move(end);
        // How soon to come back when this stream ends; a comment, so that the page's open fires.
        send_("retry: 2000\n: listening\n\n");
    }

    void stop() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
            send_ = nullptr;
            end_ = nullptr;
        }
        // Done after mutex_ is released, because forget takes the list's mutex. The weak pointer
        // is empty once the record_events and its state are gone, and then there is no list to
        // leave.
        if (auto state = state_.lock()) state->forget(this);
    }

    void tell() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (send_) send_("event: record\ndata: " + lesson_ + "\n\n");
    }

    // Its time is up, or the server stops.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
        // Null when start has not come yet, in which case start sees over_ and ends the stream, or
        // when stop came first, in which case nobody is left to tell.
        if (end_) end_();
        send_ = nullptr;
        end_ = nullptr;
    }

    const std::string& lesson() const { return lesson_; }
    std::chrono::steady_clock::time_point ends() const { return ends_; }

private:
    std::weak_ptr<events_state> state_;
    const std::string lesson_;
    const std::chrono::steady_clock::time_point ends_;
    std::mutex mutex_;
    bool over_ = false;
    std::function<void(std::string)> send_;
    std::function<void()> end_;
};

}  // namespace

void events_state::forget(const event_stream* stream) {
    std::lock_guard<std::mutex> lock(mutex);
    streams.remove_if([stream](const auto& s) { return s.get() == stream; });
}

record_events::record_events(std::size_t most_streams, std::chrono::seconds lifetime)
    : state_(std::make_shared<events_state>()) {
    state_->most = most_streams;
    state_->lifetime = lifetime;
    // A plain pointer is enough: the destructor joins this thread before it lets go of the state.
    state_->ender = std::thread([state = state_.get()] {
        std::unique_lock<std::mutex> lock(state->mutex);
        while (!state->ending) {
            // Streams are in the order they end, since each lives as long.
            if (state->streams.empty()) {
                state->changed.wait(lock);
                continue;
            }
            const auto first = state->streams.front()->ends();
            if (std::chrono::steady_clock::now() < first) {
                // The wait releases the mutex, so the front may be forgotten meanwhile; first is a
                // copy of its time, and the loop looks at the list afresh after each waking.
                state->changed.wait_until(lock, first);
                continue;
            }
            auto due = std::move(state->streams.front());
            state->streams.pop_front();
            // finish calls out to the server, so it runs without the list's mutex; due keeps the
            // stream alive although the list has dropped it.
            lock.unlock();
            due->finish();
            lock.lock();
        }
    });
}

record_events::~record_events() {
    std::list<std::shared_ptr<event_stream>> left;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Set under the mutex, so the thread cannot miss it between its test of ending and its
        // wait.
        state_->ending = true;
        left.swap(state_->streams);
    }
    state_->changed.notify_all();
    state_->ender.join();
    for (auto& s : left) s->finish();
}

std::shared_ptr<reply_stream> record_events::open(const std::string& lesson) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->streams.size() >= state_->most) return nullptr;
    // The clock is read with the mutex held, so streams are added in the order of their ends, as
    // the ender thread needs.
    auto stream = std::make_shared<event_stream>(state_, lesson, std::chrono::steady_clock::now() + state_->lifetime);
    state_->streams.push_back(stream);
    state_->changed.notify_all();
    return stream;
}

void record_events::told(const std::string& lesson) {
    std::vector<std::shared_ptr<event_stream>> to;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const auto& s : state_->streams)
            if (s->lesson() == lesson) to.push_back(s);
    }
    // The copied pointers keep these streams alive without the list's mutex; one stopped meanwhile
    // has no send_ and is passed over.
    for (auto& s : to) s->tell();
}

std::size_t record_events::open_streams() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->streams.size();
}

}  // namespace server::teacher
