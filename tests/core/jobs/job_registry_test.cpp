// Runs under ThreadSanitizer.
// The job registry's records and their JSON forms, cancellation, and the events a job's forwarder sends.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>

#include "core/jobs/job_runner.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

TEST(JobRecords, JsonFormsLeaveOutAbsentFieldsButKeepTheErrorsNulls) {
    struct Case {
        std::string json;
        std::string expected;
    };
    AppError with_codes = make_error(ErrorCode::Syntax, "A file named a.csv already exists");
    with_codes.engine_code = "file_exists";
    with_codes.hint = "The export would replace it";
    // Two rules for absent values meet here: in progress and end records an absent member is left
    // out, while inside an error engine_code and hint are written as null. The first case
    // therefore lacks statements_done, total_hint and message, and the fourth has both nulls.
    const Case cases[] = {
        {wire::json_of(
             JobProgress{"j", JobKind::export_, "read", 0, std::nullopt, 0, std::nullopt, std::nullopt}),
         R"({"job_id":"j","kind":"export","phase":"read","rows_done":0,"bytes_done":0})"},
        {wire::json_of(JobProgress{"j", JobKind::import_sql, "run", 5, 3, 70, 9, "note"}),
         R"({"job_id":"j","kind":"import_sql","phase":"run","rows_done":5,"statements_done":3,)"
         R"("bytes_done":70,"total_hint":9,"message":"note"})"},
        {wire::json_of(JobFinished{"j", true, std::nullopt, std::nullopt}), R"({"job_id":"j","ok":true})"},
        {wire::json_of(
             JobFinished{"j", false, std::nullopt, make_error(ErrorCode::Cancelled, "export cancelled")}),
         R"({"job_id":"j","ok":false,"error":{"code":"Cancelled","message":"export cancelled",)"
         R"("engine_code":null,"hint":null}})"},
        {wire::json_of(JobFinished{"j", false, "/tmp/a.csv", with_codes}),
         R"({"job_id":"j","ok":false,"path":"/tmp/a.csv","error":{"code":"Syntax",)"
         R"("message":"A file named a.csv already exists","engine_code":"file_exists",)"
         R"("hint":"The export would replace it"}})"},
        {wire::json_of(JobStarted{"j"}), R"({"job_id":"j"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

TEST(JobRegistry, KeepsTheLastProgressBesideTheEndRecordAndRefusesUnknownCancels) {
    JobRegistry registry;
    const JobHandle job = registry.create(JobKind::backup);
    // The pattern is a random UUID of version 4: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        job.job_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // A new job answers like an unknown one until something is recorded, so a poll cannot tell the
    // two apart.
    EXPECT_FALSE(registry.progress_snapshot(job.job_id));
    EXPECT_FALSE(registry.finished_snapshot(job.job_id));

    registry.set_progress(
        {job.job_id, JobKind::backup, "copy", 1, std::nullopt, 10, std::nullopt, std::nullopt});
    registry.set_progress(
        {job.job_id, JobKind::backup, "copy", 2, std::nullopt, 20, std::nullopt, std::nullopt});
    registry.finish({job.job_id, true, "/tmp/b.db", std::nullopt});
    // The second progress record replaced the first, so rows_done is 2 and not 1 or 3, and
    // finishing the job did not clear it.
    EXPECT_EQ(registry.progress_snapshot(job.job_id)->rows_done, 2u);
    EXPECT_EQ(registry.finished_snapshot(job.job_id)->path, "/tmp/b.db");

    // Records of unknown jobs are dropped; their polls answer nothing.
    registry.set_progress({"nope", JobKind::backup, "copy", 1, std::nullopt, 1, std::nullopt, std::nullopt});
    registry.finish({"nope", true, std::nullopt, std::nullopt});
    EXPECT_FALSE(registry.progress_snapshot("nope"));
    EXPECT_FALSE(registry.finished_snapshot("nope"));
    EXPECT_EQ(registry.cancel("nope").error(), make_error(ErrorCode::Internal, "job not found"));

    // Cancelling reaches a job that tests only its own copy of the token, and one that tests its entry.
    const JobHandle running = registry.create(JobKind::export_);
    // Copies of a token share their state: cancelling through the registry must show in this copy,
    // taken before the cancel.
    const CancellationToken own_copy = running.token;
    // The fresh token passed in is never cancelled, so the answer can only come from the job's
    // entry: false now and true after the cancel.
    EXPECT_FALSE(registry.is_cancelled(running.job_id, CancellationToken()));
    ASSERT_TRUE(registry.cancel(running.job_id));
    EXPECT_TRUE(own_copy.is_cancelled());
    EXPECT_TRUE(registry.is_cancelled(running.job_id, CancellationToken()));
    EXPECT_TRUE(registry.cancel(job.job_id)) << "a finished job may still be cancelled";
    // The message says import for the CSV kind, not the longer kind name used in the JSON.
    EXPECT_EQ(job_cancelled(JobKind::import_csv).message, "import cancelled");
}

// Events as the forwarder emitted them, in order. The emitter holds a mark that goes with the last copy of
// it: once the forwarder has let go of its emitter, no further event can follow.
struct Recorded {
    // Guards events, which the forwarder's thread appends to while the test thread reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::weak_ptr<void> emitter_mark;
    // The returned function holds this, so the object has to outlive the job that uses it. Once
    // the local mark is gone, the strong references left are those held by the function and its
    // copies. A second call would replace the watched mark, so each object serves one job.
    EmitEvent emitter() {
        auto mark = std::make_shared<int>(0);
        emitter_mark = mark;
        return [this, mark](std::string_view name, std::string_view payload) {
            std::lock_guard lock(mutex);
            // The name and payload are views, so they are stored as strings of their own that stay
            // valid after the call.
            events.emplace_back(name, payload);
        };
    }
    // An empty weak_ptr is expired too, so this means something only after emitter() has been
    // called.
    bool emitter_released() const { return emitter_mark.expired(); }
    // Returns a snapshot, so a test can check it without holding the lock and blocking the
    // forwarder.
    std::vector<std::pair<std::string, std::string>> copy() {
        std::lock_guard lock(mutex);
        return events;
    }
};

TEST(JobRunner, ForwardsProgressBeforeTheOneEndRecord) {
    Runtime runtime(2, 4);
    auto registry = std::make_shared<JobRegistry>();
    Recorded recorded;
    std::promise<void> release;
    // A shared_future can be copied, which lets the job's lambda capture it by value and still be
    // copyable itself.
    auto released = release.get_future().share();

    const std::string id = start_job(
        runtime, recorded.emitter(), registry, JobKind::export_, [registry, released](const JobHandle& job) {
            registry->set_progress(
                {job.job_id, JobKind::export_, "write", 7, std::nullopt, 70, std::nullopt, std::nullopt});
            // Holds the job open until the test has seen progress; without it the job could end
            // before a second cycle sends anything.
            released.wait();
            return JobFinished{job.job_id, true, "/tmp/x.csv", std::nullopt};
        });
    // While the job runs, the same progress is sent again every cycle.
    ASSERT_TRUE(test::eventually([&] { return recorded.copy().size() >= 2; }));
    release.set_value();
    ASSERT_TRUE(test::eventually([&] {
        auto events = recorded.copy();
        return !events.empty() && events.back().first == "job_finished";
    }));
    // Nothing follows the end record: the forwarder lets go of its emitter once it has sent it.
    ASSERT_TRUE(test::eventually([&] { return recorded.emitter_released(); }));
    const auto events = recorded.copy();
    // At least the two progress events waited for above, plus the end record.
    ASSERT_GE(events.size(), 3u);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].first, "job_progress");
        // The job set its progress once, so each event sent must equal the JSON of the one record
        // the registry still keeps after the end.
        EXPECT_EQ(events[i].second, wire::json_of(*registry->progress_snapshot(id)));
    }
    EXPECT_EQ(events.back().second, R"({"job_id":")" + id + R"(","ok":true,"path":"/tmp/x.csv"})");
    runtime.shutdown();
}

TEST(JobRunner, AJobThatReportsNothingStillEndsAndAThrowIsItsFailure) {
    Runtime runtime(2, 4);
    auto registry = std::make_shared<JobRegistry>();
    Recorded recorded;
    // The body throws before it can return a record, so the end record has to be made for it: code
    // Internal, with the exception's text as the message.
    const std::string id =
        start_job(runtime, recorded.emitter(), registry, JobKind::import_csv,
                  [](const JobHandle&) -> JobFinished { throw std::runtime_error("disk on fire"); });
    // Waiting for the release, not for a first event, is what makes the count below final: nothing
    // can be added after it.
    ASSERT_TRUE(test::eventually([&] { return recorded.emitter_released(); }));
    const auto events = recorded.copy();
    // One event means that no progress was sent for a job that never set any, and the registry has
    // none to show either.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "job_finished");
    EXPECT_EQ(events[0].second, R"({"job_id":")" + id +
                                    R"(","ok":false,"error":{"code":"Internal","message":"disk on fire",)"
                                    R"("engine_code":null,"hint":null}})");
    EXPECT_FALSE(registry->progress_snapshot(id));
    runtime.shutdown();
}

}  // namespace
}  // namespace vennart
