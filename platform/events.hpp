// Events from the back end to the page (`job_progress`, `job_finished`, `query_editability`), delivered to
// every connected `/events` listener as {"event":NAME,"payload":PAYLOAD}.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

    // How long `emit` waits for its listeners, so that a stuck one never holds the caller.
    static constexpr std::chrono::milliseconds kDeliveryWait{1000};

    // `payload_json` is the payload's JSON text (an object). Events emitted while nobody listens are lost.
    // Returns once every listener has reported delivery, or after `kDeliveryWait`: an answer sent after it
    // cannot overtake the event. Never call it on a thread that a listener needs in order to complete.
    void emit(std::string_view event, std::string_view payload_json);

    std::uint64_t subscribe(Listener listener);
    void unsubscribe(std::uint64_t id);

  private:
    std::mutex mutex_;  // guards next_id_ and listeners_
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
};

// The message text of one event.
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace vennart
