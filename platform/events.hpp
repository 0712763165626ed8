// Events from the back end to the page (`job_progress`, `job_finished`, `query_editability`), delivered to
// every connected `/events` listener as {"event":NAME,"payload":PAYLOAD}.
//
// Emitting never waits. Ordering against answers is the host's: before it writes an answer it waits,
// without holding a thread, until every event emitted before the answer was made has been delivered
// (`mark`, `when_delivered`). A listener that does not keep up is dropped by the host, never waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vennart {

class EventHub {
  public:
    // Called once the listener has handed the message to its socket, failed to, or dropped it. Any thread;
    // later calls are ignored, and a completion destroyed without being called counts as called.
    using Delivered = std::function<void()>;
    // Receives each event's message text; must not block (the host queues it on the listener's socket).
    using Listener = std::function<void(std::shared_ptr<const std::string> message, Delivered delivered)>;
    // A point in the stream of events: the number of events emitted before it.
    using Mark = std::uint64_t;

    // How long an answer may wait for the delivery of the events before it, and how long the host lets a
    // listener's write stall before it drops that listener.
    static constexpr std::chrono::milliseconds kDeliveryWait{1000};

    EventHub();
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // `payload_json` is the payload's JSON text (an object). Hands the event to every listener and returns
    // at once. Events emitted while nobody listens are lost.
    void emit(std::string_view event, std::string_view payload_json);

    // The events emitted so far.
    Mark mark() const;
    // Calls `done` once every event emitted before `mark` has been reported delivered by each listener it
    // was handed to: at once, on this thread, when they all have; otherwise on the thread of the last
    // report. `done` must not block.
    void when_delivered(Mark mark, std::function<void()> done);

    std::uint64_t subscribe(Listener listener);
    void unsubscribe(std::uint64_t id);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The message text of one event.
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace vennart
