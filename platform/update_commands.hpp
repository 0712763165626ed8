// The two update commands: the pending-update slot they share and their bodies, ready for the IPC layer.
// Both block on the network; run them on the blocking pool.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/model/wire.hpp"
#include "platform/updater.hpp"

namespace vennart {

// The update found by the last check, kept for the install.
class PendingUpdate {
  public:
    // The slot while the lock is held. A holder that leaves by an exception breaks the lock for good,
    // since the slot may then be half-changed.
    class Guard {
      public:
        Guard(Guard&&) = default;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
        }
        std::optional<Update>& slot() { return owner_->update_; }

      private:
        friend class PendingUpdate;
        explicit Guard(PendingUpdate& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        PendingUpdate* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // Nothing when the lock is broken.
    std::optional<Guard> lock();

  private:
    std::mutex mutex_;
    bool broken_ = false;           // guarded by mutex_
    std::optional<Update> update_;  // guarded by mutex_
};

// The answer of the check; `version` and `notes` are written as null when absent.
struct UpdateCheckResult {
    bool available = false;
    std::string current_version;
    std::optional<std::string> version;
    std::optional<std::string> notes;
};

// `version` and `notes` written as null when absent.
VENNART_WIRE_TYPE(UpdateCheckResult);

// `Internal` with engine code "update": "{fixed}: {failure}".
AppError update_error(std::string_view fixed, const AppError& failure);

// Checks for a newer release and keeps it in the slot (or empties the slot when there is none).
// `config.current_version` is the version this build reports.
Result<UpdateCheckResult> app_update_check(PendingUpdate& pending, const UpdaterConfig& config);

// Takes the kept update out of the slot and installs it; the slot stays empty whatever the outcome.
Status app_update_install(PendingUpdate& pending);

}  // namespace vennart
