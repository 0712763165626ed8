/*
 * Checks for an update and installs it as two separate commands joined by the slot in
 * PendingUpdate. The check leaves what it found in the slot, and the install takes it out, so an
 * install without an earlier successful find is refused. Failures, including exceptions derived
 * from std::exception, come back as errors carrying the engine code "update".
 */
#include "platform/update_commands.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/model/json_write.hpp"
#include "core/text/utf8.hpp"

namespace vennart {
namespace {

constexpr std::string_view kEngineCode = "update";

AppError plain_update_error(std::string message) {
    AppError e = make_error(ErrorCode::Internal, std::move(message));
    e.engine_code = std::string(kEngineCode);
    return e;
}

}  // namespace

// The guard is made before `broken_` is read. When the flag is set the caller gets no guard, and
// both commands answer "Update state is unavailable".
std::optional<PendingUpdate::Guard> PendingUpdate::lock() {
    Guard guard(*this);
    if (broken_) return std::nullopt;
    return guard;
}

const auto check_fields = std::tuple{
    wire::out("available", &UpdateCheckResult::available),
    wire::out("current_version", &UpdateCheckResult::current_version),
    wire::out_null("version", &UpdateCheckResult::version),
    wire::out_null("notes", &UpdateCheckResult::notes),
};

VENNART_WIRE_RECORD(UpdateCheckResult, "UpdateCheckResult", check_fields)

AppError update_error(std::string_view fixed, const AppError& failure) {
    return plain_update_error(fmt::format("{}: {}", fixed, failure.message));
}

Result<UpdateCheckResult> app_update_check(PendingUpdate& pending, const UpdaterConfig& config) {
    try {
        UpdateCheckResult answer;
        answer.current_version = config.current_version;
        auto updater = Updater::build(config);
        if (!updater) {
            return std::unexpected(update_error("Updates are not set up in this build", updater.error()));
        }
        auto found = updater->check();
        if (!found) return std::unexpected(update_error("Could not check for updates", found.error()));
        if (*found) {
            answer.available = true;
            answer.version = (*found)->version;
            // Notes of nothing but white space stay unset; others are passed on untrimmed.
            if (!trim_unicode((*found)->notes).empty()) answer.notes = (*found)->notes;
        }
        // The slot is locked only after the check has returned. Finding nothing also overwrites
        // it, so an update from an earlier check is dropped, whereas a failed check returns above
        // and leaves it alone. The answer has copied its fields by now, since the move empties
        // `found` of them.
        auto guard = pending.lock();
        if (!guard) return std::unexpected(plain_update_error("Update state is unavailable"));
        guard->slot() = std::move(*found);
        return answer;
    } catch (const std::exception& e) {
        return std::unexpected(plain_update_error(e.what()));
    }
}

Status app_update_install(PendingUpdate& pending) {
    try {
        std::optional<Update> update;
        {
            auto guard = pending.lock();
            if (!guard) return std::unexpected(plain_update_error("Update state is unavailable"));
            // Taking the update out means one find serves one install attempt: after a failed
            // download a new check is needed. The inner scope ends the guard before the download
            // starts.
            update = std::exchange(guard->slot(), std::nullopt);
        }
        if (!update) return std::unexpected(plain_update_error("Check for updates first"));
        if (auto ok = update->download_and_install(); !ok) {
            return std::unexpected(update_error("Could not install the update", ok.error()));
        }
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(plain_update_error(e.what()));
    }
}

}  // namespace vennart
