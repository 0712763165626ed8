// Background jobs (exports, imports, backups): the process-wide registry of their progress and end
// records, the records' JSON forms and the cancellation test every job makes between units of work.
//
// A job's own task writes its progress as often as it likes and its end record once, as its last act.
// Entries stay readable until the process exits.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/model/wire.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/concurrent_map.hpp"

namespace vennart {

// The number of a kind is its position here.
enum class JobKind : std::uint8_t { export_, import_csv, import_json, import_sql, backup, restore };

std::string_view job_kind_name(JobKind kind);

struct JobProgress {
    std::string job_id;
    JobKind kind = JobKind::export_;
    std::string phase;
    std::uint64_t rows_done = 0;
    std::optional<std::uint64_t> statements_done;
    std::uint64_t bytes_done = 0;
    std::optional<std::uint64_t> total_hint;
    std::optional<std::string> message;
    bool operator==(const JobProgress&) const = default;
};

struct JobFinished {
    std::string job_id;
    bool ok = false;
    std::optional<std::string> path;
    std::optional<AppError> error;
    bool operator==(const JobFinished&) const = default;
};

// The answer of a job-starting command.
struct JobStarted {
    std::string job_id;
};

template <>
struct wire::Enum<JobKind> {
    static constexpr std::string_view name = "JobKind";
    static constexpr std::array<std::string_view, 6> names = {"export",     "import_csv", "import_json",
                                                              "import_sql", "backup",     "restore"};
};
// Fields in declaration order, absent optional fields left out.
VENNART_WIRE_TYPE(JobProgress);
// Fields in declaration order; inside `error` the engine code and hint are written as null when absent.
VENNART_WIRE_TYPE(JobFinished);
VENNART_WIRE_TYPE(JobStarted);

class JobEntry {
  public:
    JobEntry(JobKind kind, CancellationToken token) : kind(kind), token(std::move(token)) {}

    const JobKind kind;
    const CancellationToken token;
    // Set by `job_cancel` before it fires the token.
    std::atomic<bool> cancel_flag{false};

    std::optional<JobProgress> progress() const;
    std::optional<JobFinished> finished() const;
    void set_progress(JobProgress progress);
    void set_finished(JobFinished finished);

  private:
    mutable std::mutex progress_mutex_;
    std::optional<JobProgress> progress_;  // guarded by progress_mutex_
    mutable std::mutex finished_mutex_;
    std::optional<JobFinished> finished_;  // guarded by finished_mutex_
};

// What the starting command hands to the job's task: all it needs of the registry is to report on itself.
struct JobHandle {
    std::string job_id;
    CancellationToken token;
    JobKind kind = JobKind::export_;
    std::shared_ptr<JobEntry> entry;

    // Stores the job's latest progress record under the job's id.
    void report(JobProgress progress) const;
    // True when the job's own token has fired or the job was cancelled.
    bool cancelled() const;
};

// Job id → entry. Every operation holds a shard lock only for one map access and an entry's slot lock only
// while it copies a record; none holds two slot locks at once.
class JobRegistry {
  public:
    JobHandle create(JobKind kind);
    std::shared_ptr<JobEntry> lookup(std::string_view job_id) const;
    // A record for an id the registry does not hold is dropped.
    void set_progress(JobProgress progress);
    void finish(JobFinished finished);
    std::optional<JobProgress> progress_snapshot(std::string_view job_id) const;
    std::optional<JobFinished> finished_snapshot(std::string_view job_id) const;
    // Sets the entry's cancel flag, then fires its token; "job not found" for an unknown id.
    Status cancel(std::string_view job_id);

    // True when the job's own token has fired, or its entry is gone, or the entry was cancelled.
    bool is_cancelled(std::string_view job_id, const CancellationToken& own) const;

  private:
    ConcurrentMap<std::shared_ptr<JobEntry>> entries_;
};

// The failure of a cancelled job of that kind: "export cancelled", "import cancelled", "backup cancelled".
AppError job_cancelled(JobKind kind);

}  // namespace vennart
