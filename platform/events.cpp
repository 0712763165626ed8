#include "platform/events.hpp"

#include <atomic>
#include <condition_variable>
#include <vector>

#include "core/model/json_write.hpp"

namespace vennart {

namespace {

// Counts the listeners of one emit that have not reported delivery yet.
struct DeliveryLatch {
    std::mutex mutex;  // guards remaining
    std::condition_variable done;
    std::size_t remaining = 0;

    void count_down() {
        std::lock_guard lock(mutex);
        if (--remaining == 0) done.notify_all();
    }
};

// One listener's share of the latch. Shared by every copy of its completion, so that a message the
// listener loses without reporting (its queue destroyed, a post that never runs) still counts down.
class DeliveryTicket {
  public:
    explicit DeliveryTicket(std::shared_ptr<DeliveryLatch> latch) : latch_(std::move(latch)) {}
    DeliveryTicket(const DeliveryTicket&) = delete;
    DeliveryTicket& operator=(const DeliveryTicket&) = delete;
    ~DeliveryTicket() { complete(); }

    void complete() {
        if (!reported_.exchange(true)) latch_->count_down();
    }

  private:
    std::shared_ptr<DeliveryLatch> latch_;
    std::atomic<bool> reported_{false};
};

}  // namespace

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
    if (targets.empty()) return;
    auto latch = std::make_shared<DeliveryLatch>();
    latch->remaining = targets.size();
    for (const auto& listener : targets) {
        auto ticket = std::make_shared<DeliveryTicket>(latch);
        listener(message, [ticket] { ticket->complete(); });
    }
    std::unique_lock lock(latch->mutex);
    latch->done.wait_for(lock, kDeliveryWait, [&] { return latch->remaining == 0; });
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
