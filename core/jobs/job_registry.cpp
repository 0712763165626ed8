/*
 * Keeps one shared entry per background job and turns the job records into JSON. The create method
 * hands the job a handle that points straight at its entry, so a running job reports without a map
 * lookup, while callers that hold just an id reach the same entry through lookup. Progress and end
 * record sit in separate slots, each copied in and out under its own lock. Cancelling is
 * cooperative: it marks the entry, and the job has to ask.
 */
#include "core/jobs/job_registry.hpp"

#include "core/model/json_write.hpp"
#include "core/profile/ids.hpp"

namespace vennart {

// The kind's number is the index, so the names must stay in the order of the enumerators:
// import_json is 2 and gives names[2].
std::string_view job_kind_name(JobKind kind) {
    return wire::Enum<JobKind>::names[static_cast<std::size_t>(kind)];
}

namespace {

const auto progress_fields = std::tuple{
    wire::out("job_id", &JobProgress::job_id),
    wire::out("kind", &JobProgress::kind),
    wire::out("phase", &JobProgress::phase),
    wire::out("rows_done", &JobProgress::rows_done),
    wire::out("statements_done", &JobProgress::statements_done),
    wire::out("bytes_done", &JobProgress::bytes_done),
    wire::out("total_hint", &JobProgress::total_hint),
    wire::out("message", &JobProgress::message),
};

const auto finished_fields = std::tuple{
    wire::out("job_id", &JobFinished::job_id),
    wire::out("ok", &JobFinished::ok),
    wire::out("path", &JobFinished::path),
    wire::out("error", &JobFinished::error),
};

const auto started_fields = std::tuple{wire::out("job_id", &JobStarted::job_id)};

}  // namespace

VENNART_WIRE_RECORD(JobProgress, "JobProgress", progress_fields)

VENNART_WIRE_RECORD(JobFinished, "JobFinished", finished_fields)

VENNART_WIRE_RECORD(JobStarted, "JobStarted", started_fields)

std::optional<JobProgress> JobEntry::progress() const {
    std::lock_guard lock(progress_mutex_);
    return progress_;
}

std::optional<JobFinished> JobEntry::finished() const {
    std::lock_guard lock(finished_mutex_);
    return finished_;
}

void JobEntry::set_progress(JobProgress progress) {
    std::lock_guard lock(progress_mutex_);
    progress_ = std::move(progress);
}

void JobEntry::set_finished(JobFinished finished) {
    std::lock_guard lock(finished_mutex_);
    finished_ = std::move(finished);
}

// Overwrites whatever id the caller filled in, so a job can only report on itself; without an
// entry the record is dropped.
void JobHandle::report(JobProgress progress) const {
    progress.job_id = job_id;
    if (entry) entry->set_progress(std::move(progress));
}

// A handle without an entry counts as cancelled, so a job with nowhere to report stops at its next
// check.
bool JobHandle::cancelled() const {
    return token.is_cancelled() || !entry || entry->cancel_flag.load() || entry->token.is_cancelled();
}

JobHandle JobRegistry::create(JobKind kind) {
    // The entry takes a copy of the handle's token, so the handle is built first, with a null
    // entry.
    JobHandle handle{new_uuid_v4(), CancellationToken(), kind, nullptr};
    handle.entry = std::make_shared<JobEntry>(kind, handle.token);
    entries_.insert(handle.job_id, handle.entry);
    return handle;
}

std::shared_ptr<JobEntry> JobRegistry::lookup(std::string_view job_id) const {
    auto found = entries_.get(job_id);
    // The caller gets its own share of the entry, which stays valid after the map access has
    // ended.
    return found ? std::move(*found) : nullptr;
}

void JobRegistry::set_progress(JobProgress progress) {
    if (auto entry = lookup(progress.job_id)) entry->set_progress(std::move(progress));
}

void JobRegistry::finish(JobFinished finished) {
    if (auto entry = lookup(finished.job_id)) entry->set_finished(std::move(finished));
}

std::optional<JobProgress> JobRegistry::progress_snapshot(std::string_view job_id) const {
    auto entry = lookup(job_id);
    return entry ? entry->progress() : std::nullopt;
}

std::optional<JobFinished> JobRegistry::finished_snapshot(std::string_view job_id) const {
    auto entry = lookup(job_id);
    return entry ? entry->finished() : std::nullopt;
}

// A job that has already finished can still be cancelled: the call succeeds and the end record
// stays as it is.
Status JobRegistry::cancel(std::string_view job_id) {
    auto entry = lookup(job_id);
    if (!entry) return fail(ErrorCode::Internal, "job not found");
    entry->cancel_flag.store(true);
    entry->token.cancel();
    return {};
}

bool JobRegistry::is_cancelled(std::string_view job_id, const CancellationToken& own) const {
    if (own.is_cancelled()) return true;
    auto entry = lookup(job_id);
    return !entry || entry->cancel_flag.load() || entry->token.is_cancelled();
}

AppError job_cancelled(JobKind kind) {
    switch (kind) {
        case JobKind::import_csv:
        case JobKind::import_json:
        case JobKind::import_sql:
            return make_error(ErrorCode::Cancelled, "import cancelled");
        case JobKind::backup:
        case JobKind::restore:
            return make_error(ErrorCode::Cancelled, "backup cancelled");
        case JobKind::export_:
            break;
    }
    return make_error(ErrorCode::Cancelled, "export cancelled");
}

}  // namespace vennart
