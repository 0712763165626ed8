/*
 * Counts taken places under one mutex and lets callers sleep until a place or a cancellation
 * comes.
 */
#include "core/engines/session_slots.hpp"

#include "core/model/engine_errors.hpp"

namespace vennart {

SessionSlots::Slot& SessionSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
    }
    return *this;
}

void SessionSlots::Slot::release() {
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->mutex_);
        --owner_->taken_;
    }
    // `owner_` is still held here, keeping the condition variable alive; the reset must come last.
    owner_->freed_.notify_all();
    owner_.reset();
}

Result<SessionSlots::Slot> SessionSlots::acquire(const CancellationToken& cancel) {
    // Registered before the lock is taken: a token that has already fired runs the callback at once.
    CancellationRegistration wake = cancel.on_cancel([this] {
        std::lock_guard lock(mutex_);
        freed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // The wait also answers true when a place is free and the token has fired; the second check
    // makes cancellation win.
    if (!wait_unless_cancelled(lock, freed_, cancel, [&] { return taken_ < limit_; }) ||
        cancel.is_cancelled()) {
        return std::unexpected(query_cancelled());
    }
    ++taken_;
    return Slot(shared_from_this());
}

}  // namespace vennart
