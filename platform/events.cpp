#include "platform/events.hpp"

#include <vector>

#include "core/model/json_write.hpp"

namespace vennart {

std::string event_message(std::string_view event, std::string_view payload_json) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("event").string(event).key("payload").raw(payload_json).end_object();
    return out;
}

void EventHub::emit(std::string_view event, std::string_view payload_json) {
    auto message = std::make_shared<const std::string>(event_message(event, payload_json));
    // Listeners are called outside the lock so that one that unsubscribes (or is slow) cannot deadlock it.
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        targets.reserve(listeners_.size());
        for (const auto& [id, listener] : listeners_) targets.push_back(listener);
    }
    for (const auto& listener : targets) listener(message);
}

std::uint64_t EventHub::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void EventHub::unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

}  // namespace vennart
