/*
 * Runs a job's work on the blocking pool and reports on it to the page from a timer on the io
 * context. The two sides meet only in the registry: the work stores records there, and the
 * forwarder polls them by job id until it finds the end record.
 */
#include "core/jobs/job_runner.hpp"

#include <chrono>
#include <exception>

#include <boost/asio/steady_timer.hpp>

namespace vennart {

namespace {

constexpr std::chrono::milliseconds kForwardEvery{120};

// The pending timer handler holds the shared pointer that keeps this object alive. When a round
// does not arm the timer again, the last reference goes and the forwarder is destroyed.
struct Forwarder : std::enable_shared_from_this<Forwarder> {
    Forwarder(boost::asio::io_context& io, EmitEvent emit, std::shared_ptr<JobRegistry> registry,
              std::string job_id)
        : timer(io), emit(std::move(emit)), registry(std::move(registry)), job_id(std::move(job_id)) {}

    void arm() {
        timer.expires_after(kForwardEvery);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            // The run time is shutting down: nobody listens any more.
            if (ec) return;
            if (self->cycle()) self->arm();
        });
    }

    // False once `job_finished` has gone out.
    bool cycle() {
        // A failed emit loses that one event; let through, the exception would leave the timer
        // handler and end the polling.
        const auto emit_ignoring_failure = [&](std::string_view name, const std::string& payload) {
            try {
                emit(name, payload);
            } catch (const std::exception&) {
            }
        };
        if (auto progress = registry->progress_snapshot(job_id))
            emit_ignoring_failure("job_progress", wire::json_of(*progress));
        if (auto finished = registry->finished_snapshot(job_id)) {
            emit_ignoring_failure("job_finished", wire::json_of(*finished));
            return false;
        }
        return true;
    }

    boost::asio::steady_timer timer;
    EmitEvent emit;
    std::shared_ptr<JobRegistry> registry;
    std::string job_id;
};

}  // namespace

void spawn_job_event_forwarder(boost::asio::io_context& io, EmitEvent emit,
                               std::shared_ptr<JobRegistry> registry, std::string job_id) {
    // The id must already be registered: for an unknown one no end record ever appears and the
    // timer keeps running.
    auto forwarder = std::make_shared<Forwarder>(io, std::move(emit), std::move(registry), std::move(job_id));
    boost::asio::post(io, [forwarder] { forwarder->arm(); });
}

std::string start_job(Runtime& runtime, EmitEvent emit, std::shared_ptr<JobRegistry> registry, JobKind kind,
                      JobWork work) {
    JobHandle job = registry->create(kind);
    std::string job_id = job.job_id;
    // The task takes its own copy of the registry pointer, since the original is moved into the
    // forwarder below.
    runtime.blocking().post([registry, job = std::move(job), work = std::move(work)] {
        JobFinished finished;
        try {
            finished = work(job);
        } catch (const std::exception& e) {
            finished =
                JobFinished{job.job_id, false, std::nullopt, make_error(ErrorCode::Internal, e.what())};
        }
        // The end record is filed under this job's id whatever the work filled in; otherwise the
        // forwarder would not find it.
        finished.job_id = job.job_id;
        registry->finish(std::move(finished));
    });
    spawn_job_event_forwarder(runtime.io(), std::move(emit), std::move(registry), job_id);
    return job_id;
}

}  // namespace vennart
