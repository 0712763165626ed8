// Starting a background job: its registry entry, its task on the blocking pool and the forwarder that
// pushes its records to the page as `job_progress` and `job_finished` events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/jobs/job_registry.hpp"
#include "core/runtime/runtime.hpp"

namespace vennart {

// Hands one event (name, payload JSON) to the page; must not block.
using EmitEvent = std::function<void(std::string_view event, std::string_view payload_json)>;

// The job's work. It reports progress through the registry as it goes and answers its end record, which
// the runner stores as the job's last act (a thrown exception becomes an `Internal` failure).
using JobWork = std::function<JobFinished(const JobHandle& job)>;

// Registers a job of `kind`, runs `work` on the blocking pool, starts the forwarder and answers the new
// job's id at once.
std::string start_job(Runtime& runtime, EmitEvent emit, std::shared_ptr<JobRegistry> registry, JobKind kind,
                      JobWork work);

// Every 120 ms: emits `job_progress` with the latest progress record, when there is one, then
// `job_finished` once the end record exists, which ends the forwarder.
void spawn_job_event_forwarder(boost::asio::io_context& io, EmitEvent emit,
                               std::shared_ptr<JobRegistry> registry, std::string job_id);

}  // namespace vennart
