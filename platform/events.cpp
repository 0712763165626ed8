#include "platform/events.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/model/json_write.hpp"

namespace vennart {

// Shared with every delivery report still out, so that a report after the hub is gone harms nothing.
struct EventHub::State {
    // Guards every member below. Never held while a listener or a `done` callback runs.
    std::mutex mutex;
    std::uint64_t next_listener = 1;
    std::map<std::uint64_t, Listener> listeners;
    // Events are numbered from 1 in emit order; `emitted` is the last number given.
    Mark emitted = 0;
    // Every event up to this number has been delivered to all its listeners.
    Mark delivered_through = 0;
    // Delivered events beyond `delivered_through`, waiting for an earlier one.
    std::set<Mark> delivered_early;
    // Callbacks of `when_delivered` by the mark they wait for.
    std::multimap<Mark, std::function<void()>> waiting;

    void delivered(Mark event) {
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex);
            if (event != delivered_through + 1) {
                delivered_early.insert(event);
                return;
            }
            delivered_through = event;
            for (auto next = delivered_early.begin();
                 next != delivered_early.end() && *next == delivered_through + 1;
                 next = delivered_early.erase(next)) {
                ++delivered_through;
            }
            const auto end = waiting.upper_bound(delivered_through);
            for (auto it = waiting.begin(); it != end; ++it) ready.push_back(std::move(it->second));
            waiting.erase(waiting.begin(), end);
        }
        for (auto& done : ready) done();
    }
};

namespace {

// Counts the listeners of one event that have not reported delivery yet.
struct DeliveryLatch {
    std::shared_ptr<EventHub::State> state;
    EventHub::Mark event = 0;
    std::atomic<std::size_t> remaining{0};

    void count_down() {
        if (remaining.fetch_sub(1) == 1) state->delivered(event);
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

EventHub::EventHub() : state_(std::make_shared<State>()) {}

EventHub::~EventHub() = default;

void EventHub::emit(std::string_view event, std::string_view payload_json) {
    auto message = std::make_shared<const std::string>(event_message(event, payload_json));
    // Listeners are called outside the lock so that one that unsubscribes cannot deadlock it.
    std::vector<Listener> targets;
    Mark number = 0;
    {
        std::lock_guard lock(state_->mutex);
        number = ++state_->emitted;
        targets.reserve(state_->listeners.size());
        for (const auto& [id, listener] : state_->listeners) targets.push_back(listener);
    }
    if (targets.empty()) {
        state_->delivered(number);
        return;
    }
    auto latch = std::make_shared<DeliveryLatch>();
    latch->state = state_;
    latch->event = number;
    latch->remaining = targets.size();
    for (const auto& listener : targets) {
        auto ticket = std::make_shared<DeliveryTicket>(latch);
        listener(message, [ticket] { ticket->complete(); });
    }
}

EventHub::Mark EventHub::mark() const {
    std::lock_guard lock(state_->mutex);
    return state_->emitted;
}

void EventHub::when_delivered(Mark mark, std::function<void()> done) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->delivered_through < mark) {
            state_->waiting.emplace(mark, std::move(done));
            return;
        }
    }
    done();
}

std::uint64_t EventHub::subscribe(Listener listener) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->next_listener++;
    state_->listeners.emplace(id, std::move(listener));
    return id;
}

void EventHub::unsubscribe(std::uint64_t id) {
    std::lock_guard lock(state_->mutex);
    state_->listeners.erase(id);
}

}  // namespace vennart
