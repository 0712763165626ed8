// Cooperative cancellation: a token that fires once, with child tokens and callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vennart {

class CancellationToken;
struct CancellationState;

// Keeps a callback registered; unregisters it when destroyed. Unregistering waits for the callback to
// finish when another thread is running it, so its captures may be released right after.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&&) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&&) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();
    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<CancellationState> state, std::uint64_t id);
    std::shared_ptr<CancellationState> state_;
    std::uint64_t id_ = 0;
};

// Copies share one state. A child fires when its parent fires, and may also fire alone.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;
    CancellationToken child() const;

    // Runs `callback` once when the token fires; at once, on this thread, when it has already fired.
    [[nodiscard]] CancellationRegistration on_cancel(std::function<void()> callback) const;

    // Waits until the token fires or the time passes; true when it fired.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    explicit CancellationToken(std::shared_ptr<CancellationState> state) : state_(std::move(state)) {}
    std::shared_ptr<CancellationState> state_;
};

}  // namespace vennart
