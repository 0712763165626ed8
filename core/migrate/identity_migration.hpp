// The one-time move of profiles and keyring secrets from the product's former identity to the current one.
//
// Start-up runs it only for the default data folder. It reads the former folder and keyring service and
// never changes either; its only memory is `migration.json` in the current folder, written once it has
// run to the end, so a migration that stops half-way is tried again at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"

namespace vennart {

inline constexpr std::string_view kFormerIdentifier = "dev.local.qorvex";
inline constexpr std::string_view kCurrentIdentifier = "com.vennart.desktop";
inline constexpr std::string_view kMigrationLogTarget = "qorvex_core::migrate";

struct SkippedNoOld {
    bool operator==(const SkippedNoOld&) const = default;
};
struct SkippedNewNotEmpty {
    bool operator==(const SkippedNewNotEmpty&) const = default;
};
struct SkippedAlreadyDone {
    bool operator==(const SkippedAlreadyDone&) const = default;
};
struct Migrated {
    // Items written under the current identity and read back equal.
    std::uint64_t secrets_migrated = 0;
    // Former references with no item under the former identity.
    std::uint64_t secrets_missing = 0;
    bool connections_copied = false;
    bool secrets_file_copied = false;
    bool operator==(const Migrated&) const = default;
};
struct Failed {
    std::string reason;
    bool operator==(const Failed&) const = default;
};

using MigrationOutcome = std::variant<SkippedNoOld, SkippedNewNotEmpty, SkippedAlreadyDone, Migrated, Failed>;

// The log form: the variant name for a skip, "Migrated { secrets_migrated: 2, ... }" for a completed run,
// the reason alone for a failure.
std::string migration_outcome_text(const MigrationOutcome& outcome);

// The content of `migration.json`.
struct MigrationRecord {
    // Always "success", the only status a record is written with.
    std::string status = "success";
    std::string from_identifier;
    std::string to_identifier;
    std::string from_data_dir;
    std::string to_data_dir;
    std::string migrated_at;
    std::uint64_t secrets_migrated = 0;
    std::uint64_t secrets_missing = 0;
    std::optional<bool> connections_copied;
    std::optional<bool> secrets_file_copied;
    bool operator==(const MigrationRecord&) const = default;
};

// UTC as RFC 3339 with the offset "+00:00": whole seconds, or a fraction of 3, 6 or 9 digits, the fewest
// that hold the sub-second part exactly.
std::string format_migrated_at(std::chrono::system_clock::time_point moment);

// Pretty JSON, one member per line indented by two blanks, no line break after the closing brace; absent
// booleans are left out.
std::string serialize_migration_record(const MigrationRecord& record);
// The record, or none when the text is not one: an object (or an array of the ten values in order) with
// the first eight members, `status` exactly "success", `migrated_at` an RFC 3339 time, no member twice
// and nothing but white space after it.
std::optional<MigrationRecord> parse_migration_record(std::string_view text);
// Makes `data_dir` private and writes `migration.json` in it atomically with mode 0600.
Status write_migration_record(const std::filesystem::path& data_dir, const MigrationRecord& record);

// A profile file: a missing file and a blank one are an empty list; a file that cannot be read, is not
// UTF-8 or does not parse is the failure.
Result<std::vector<ConnectionProfile>> load_profiles_at(const std::filesystem::path& path);

// Moves the former identity's profiles and secrets to the current one. Never fails: every failure is a
// `Failed` outcome, after which the migration runs again at the next start. Each secret named by a former
// profile is read from `former_secrets` under the account the profile names, and written to
// `current_secrets` under the account made from the profile id (`password_account` and its kin), the
// only accounts the current code reads. `connections.json` is copied unchanged; the former identity's
// plaintext `secrets.local.json` is never copied. Blocks on the keyring and the file system.
MigrationOutcome migrate_identity(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                                  SecretStore& former_secrets, SecretStore& current_secrets);

// Logs the outcome under `kMigrationLogTarget`: completed at info, failed at warn, skipped at debug.
void log_migration_outcome(const MigrationOutcome& outcome);

}  // namespace vennart
