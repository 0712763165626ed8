/*
 * Implements a one-shot cancellation signal on a state shared by tokens and registrations. Firing
 * sets the flag, wakes waiters and then drains the callback list on the firing thread, with the
 * mutex released around each callback. A child is a separate state whose firing is registered as a
 * callback on its parent. The mutex orders registering, removing and firing, so a callback is
 * either drained by the firing or run at once by `on_cancel`.
 */
#include "core/runtime/cancellation.hpp"

#include <thread>

namespace vennart {

struct CancellationState : std::enable_shared_from_this<CancellationState> {
    std::atomic<bool> fired{false};
    // Guards callbacks, next_id, running_id and running_thread; `cv` signals the end of a running callback.
    std::mutex mutex;
    // Also signals the firing itself, which `wait_for` waits on.
    std::condition_variable cv;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    // Ids start at 1 because 0 means "none" in `running_id` and in a registration.
    std::uint64_t next_id = 1;
    std::uint64_t running_id = 0;
    std::thread::id running_thread;
    // Keeps the registration with the parent alive as long as the child lives.
    CancellationRegistration parent_link;

    void fire() {
        std::unique_lock lock(mutex);
        // Later calls return here, possibly while the first is still running callbacks.
        if (fired.exchange(true, std::memory_order_acq_rel)) return;
        cv.notify_all();
        while (!callbacks.empty()) {
            auto [id, cb] = std::move(callbacks.front());
            callbacks.erase(callbacks.begin());
            running_id = id;
            running_thread = std::this_thread::get_id();
            // Unlocked so that the callback may use this token or drop registrations without
            // deadlocking.
            lock.unlock();
            cb();
            lock.lock();
            running_id = 0;
            cv.notify_all();
        }
    }

    void remove(std::uint64_t id) {
        std::unique_lock lock(mutex);
        std::erase_if(callbacks, [id](const auto& p) { return p.first == id; });
        // A callback that removes itself must not wait for its own end. Elsewhere only a running
        // `id` blocks: removing 3 while 2 runs returns at once.
        if (running_thread != std::this_thread::get_id())
            cv.wait(lock, [&] { return running_id != id; });
    }
};

CancellationRegistration::CancellationRegistration(std::shared_ptr<CancellationState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& o) noexcept
    : state_(std::move(o.state_)), id_(o.id_) {
    o.id_ = 0;
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& o) noexcept {
    if (this != &o) {
        // Unregisters the callback held so far, which may wait for it to finish.
        reset();
        state_ = std::move(o.state_);
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { reset(); }

void CancellationRegistration::reset() {
    if (state_ && id_ != 0) state_->remove(id_);
    state_.reset();
    id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<CancellationState>()) {}

void CancellationToken::cancel() const { state_->fire(); }

bool CancellationToken::is_cancelled() const { return state_->fired.load(std::memory_order_acquire); }

CancellationToken CancellationToken::child() const {
    auto child_state = std::make_shared<CancellationState>();
    std::weak_ptr<CancellationState> weak = child_state;
    // The parent's callback holds the child weakly while the child's link holds the parent
    // strongly, which avoids a cycle. If the parent has already fired, the child fires here.
    child_state->parent_link = on_cancel([weak] {
        if (auto s = weak.lock()) s->fire();
    });
    return CancellationToken(child_state);
}

CancellationRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
    std::unique_lock lock(state_->mutex);
    if (state_->fired.load(std::memory_order_acquire)) {
        lock.unlock();
        callback();
        return {};
    }
    const auto id = state_->next_id++;
    state_->callbacks.emplace_back(id, std::move(callback));
    return CancellationRegistration(state_, id);
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate filters out wake-ups from finished callbacks; true may come while callbacks
    // still run.
    return state_->cv.wait_for(lock, timeout, [&] { return state_->fired.load(std::memory_order_acquire); });
}

}  // namespace vennart
