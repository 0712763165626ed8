// The bound on the server sessions one open connection holds at once, and the waiting for a place.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/model/app_error.hpp"
#include "core/runtime/cancellation.hpp"

namespace vennart {

// Statements outside a transaction each run on a server session of their own, and so does a snapshot
// (backup, export). Eight is more than a person keeps busy at once (a few result tabs, a browse, an
// export) and a small share of a default server's hundred slots, which every other connection of this
// program and of other programs shares: a hundred statements started at once queue here instead of
// taking the server's last slots. The connection's own session (transactions, catalogue reads) and, on
// MySQL, the one opened ahead of the next statement come on top.
inline constexpr std::size_t kMaxServerSessions = 8;

// Waits on `wake` under `lock` until `ready()` holds or `cancel` fires; false when it fired first. The
// caller registers `cancel` to notify `wake` (under the lock's mutex) before taking the lock.
template <class Ready>
bool wait_unless_cancelled(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           const CancellationToken& cancel, Ready ready) {
    wake.wait(lock, [&] { return cancel.is_cancelled() || ready(); });
    return ready();
}

// Places for server sessions, at most `limit` taken at once; a place goes back when its holder goes.
class SessionSlots : public std::enable_shared_from_this<SessionSlots> {
  public:
    class Slot {
      public:
        Slot() = default;
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }
        void release();

      private:
        friend class SessionSlots;
        explicit Slot(std::shared_ptr<SessionSlots> owner) : owner_(std::move(owner)) {}
        std::shared_ptr<SessionSlots> owner_;
    };

    explicit SessionSlots(std::size_t limit = kMaxServerSessions) : limit_(limit) {}

    // Waits for a place; "query cancelled" when `cancel` fires first.
    Result<Slot> acquire(const CancellationToken& cancel);

  private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t taken_ = 0;  // guarded by mutex_
};

}  // namespace vennart
