/*
 * Runs one SQL statement against a SQLite database and hands back a cursor over its result.
 * Outside an explicit transaction the statement gets a connection and a thread of its own, and its
 * rows travel page by page through a bounded queue to the reader. Inside one it runs on the shared
 * connection, under that connection's lock, and the whole result is collected before the cursor is
 * returned. Both ways stop on cancellation or at a time limit, and both read column names and
 * origins from the prepared statement before the first step.
 */
#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "core/engines/buffered_cursor.hpp"
#include "core/engines/page_queue.hpp"
#include "core/engines/queue_cursor.hpp"
#include "core/engines/sqlite/sqlite_engine.hpp"
#include "core/runtime/clock.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

// Linux keeps at most 15 bytes of a thread name.
constexpr const char* kQueryThreadName = "qorvex-sqlite-q";

// Everything the query thread owns; the cursor shares only the queue with it.
struct QueryJob {
    SqliteConnection connection;
    std::shared_ptr<PageQueue> queue;
    // Fires with the query's token, and alone when the cursor is dropped.
    CancellationToken stop;
    std::string sql;
    std::vector<CellValue> binds;
    QueryOptions options;
    // Never 0 in a job built by execute_on_query_thread, which raises a requested 0 to 1.
    std::size_t page_size = 1;
    // Unset means no limit. With 0 the statement is still stepped once, to learn whether a row was
    // left out.
    std::optional<std::uint64_t> row_limit;
    // A fixed point in time, not a duration; the guard built from it is moved on while the reader
    // keeps the thread waiting.
    Clock::time_point deadline;
};

// Copied at once: SQLite's texts live only as long as the prepared statement.
std::vector<std::optional<ColumnOrigin>> sqlite_column_origins(const SqliteStatement& statement) {
    std::vector<std::optional<ColumnOrigin>> origins;
    const int count = statement.column_count();
    origins.reserve(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
        const char* table = sqlite3_column_table_name(statement.get(), c);
        const char* column = sqlite3_column_origin_name(statement.get(), c);
        // SQLite gives no table or column name for an expression. The empty entry keeps the list
        // in step with the result columns: "SELECT id, id + 1 FROM t" yields an origin for the
        // first column and an empty one for the second.
        if (table == nullptr || column == nullptr) {
            origins.emplace_back();
            continue;
        }
        const char* database = sqlite3_column_database_name(statement.get(), c);
        origins.emplace_back(
            ColumnOrigin{.schema = database != nullptr ? std::optional<std::string>(database) : std::nullopt,
                         .table = table,
                         .column = column});
    }
    return origins;
}

// A statement without result columns: one exhausted page carrying the changed-row count.
Status run_without_rows(QueryJob& job, const SqliteStatement& statement) {
    PageQueue& queue = *job.queue;
    // Checked before the only step, so that a job cancelled by now changes no data.
    if (job.stop.is_cancelled()) return std::unexpected(query_cancelled());
    std::uint64_t changed = 0;
    // Blank or comment-only SQL prepares to no statement at all. There is nothing to step then,
    // and the page reports zero changed rows.
    if (statement) {
        // The counter runs over the connection's whole life, so it has to be read before the step
        // to serve as the starting point for the difference.
        const std::int64_t total_before = sqlite3_total_changes64(job.connection.get());
        const int rc = sqlite3_step(statement.get());
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            return std::unexpected(sqlite_query_error(job.connection.failure(rc), job.stop));
        }
        changed = changed_rows(job.connection, total_before);
    }
    queue.set_columns({});
    CursorPage page;
    page.rows_affected = changed;
    page.duration_ms = elapsed_ms(queue.started);
    page.exhausted = true;
    if (queue.push_page_bounded(std::move(page), job.stop)) queue.finish();
    return {};
}

// Answers success also when a bounded push gave up: the queue then already holds its end.
Status run_query(QueryJob& job, DeadlineGuard& deadline) {
    PageQueue& queue = *job.queue;
    const SqliteConnection& connection = job.connection;
    std::string_view tail;
    auto statement = prepare_statement(connection, job.sql, tail);
    // The token goes along with the failure so that an interrupt can be told apart as a
    // cancellation or the time limit.
    if (!statement) return std::unexpected(sqlite_query_error(statement.error(), job.stop));
    // SQLite compiles just the first statement and returns the remaining text as the tail. It is
    // judged before the first step, so a refused text has changed nothing.
    if (auto single = refuse_statement_tail(connection, tail); !single) return single;
    auto values = cells_to_sqlite_values(job.binds);
    if (!values) return std::unexpected(std::move(values.error()));
    if (auto bound = sqlite_bind_cells(*statement, *values); !bound) {
        return std::unexpected(sqlite_query_error(bound.error(), job.stop));
    }
    // Whether rows come back is the prepared statement's to say, so a write with RETURNING yields its rows.
    const int column_count = statement->column_count();
    if (column_count == 0) return run_without_rows(job, *statement);

    std::vector<ColumnMeta> columns = sqlite_result_columns(*statement);
    std::vector<std::optional<ColumnOrigin>> origins = sqlite_column_origins(*statement);
    bool published = false;
    // Hands the columns to the queue once, just before the first page. It waits for that page
    // because the rule for untyped columns looks at actual rows; later calls return at once, which
    // also matters because the origins have been moved away.
    const auto publish = [&](const CursorPage& page) {
        if (published) return;
        apply_untyped_column_rule(columns, page.rows, page.cell_truncations);
        queue.set_columns(columns, std::move(origins));
        published = true;
    };

    PageBuilder builder(job.options, job.page_size);
    // Rows in pages already pushed, whereas `read` counts rows taken from SQLite. Pages of 100,
    // 100 and 50 rows get the offsets 0, 100 and 200.
    std::uint64_t delivered = 0;
    std::uint64_t read = 0;
    bool truncated = false;
    for (;;) {
        // Both conditions are tested before each step as well, because an interrupt that arrives
        // while no statement is running has no effect.
        if (job.stop.is_cancelled()) return std::unexpected(query_cancelled());
        if (deadline.passed()) return std::unexpected(statement_timeout_error());
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(sqlite_query_error(connection.failure(rc), job.stop));
        // Tested after the step has found a row, so the flag tells whether more existed. With a
        // limit of 3, a three-row result ends with SQLITE_DONE on the fourth step and is not
        // truncated; a four-row result gets a row there, drops it and is marked truncated.
        if (job.row_limit && read == *job.row_limit) {
            truncated = true;
            break;
        }
        for (int c = 0; c < column_count; ++c)
            add_sqlite_value(builder, static_cast<std::size_t>(c), statement->get());
        ++read;
        if (auto page = builder.end_row()) {
            publish(*page);
            // The offset is taken before this page's own rows are added, and all fields are set
            // before the push, which moves the page away.
            page->row_offset = delivered;
            delivered += page->rows.size();
            page->duration_ms = elapsed_ms(queue.started);
            const Clock::time_point waiting = Clock::now();
            if (!queue.push_page_bounded(std::move(*page), job.stop)) return {};
            // The time the reader takes over its pages (a person reading them) is not the statement's.
            deadline.extend(Clock::now() - waiting);
        }
    }
    // Sent even when it holds no rows: it carries the exhausted and truncated marks, and for an
    // empty result this is where the columns get published.
    CursorPage last = builder.take_page();
    publish(last);
    last.row_offset = delivered;
    last.duration_ms = elapsed_ms(queue.started);
    last.truncated = truncated;
    last.exhausted = true;
    if (queue.push_page_bounded(std::move(last), job.stop)) queue.finish();
    return {};
}

// Takes the job by value so that the connection lives exactly as long as this call. The guard and
// the interrupt registration are locals, hence destroyed before the parameter whose connection
// they work on.
void sqlite_query_worker(QueryJob job) {
    pthread_setname_np(pthread_self(), kQueryThreadName);
    // The watchdog: a cancelled query is interrupted at once, the time limit by the deadline guard.
    DeadlineGuard deadline(job.connection, job.deadline);
    // The callback may run on the cancelling thread, so it holds an interrupt handle of its own
    // and no reference to the job.
    auto interrupt =
        job.stop.on_cancel([handle = job.connection.interrupt_handle()] { handle->interrupt(); });
    // The caller has its cursor by now, so a failure can reach the reader only through the queue.
    Status outcome = catch_internal([&] { return run_query(job, deadline); });
    if (!outcome) job.queue->store_failure(std::move(outcome.error()));
    // The statement is finalized inside run_query; the connection closes when `job` goes, after the
    // interrupt registration is gone.
}

}  // namespace

Result<std::unique_ptr<ResultCursor>> SqliteEngine::execute(const ExecuteRequest& request,
                                                            QueryOptions options, CancellationToken cancel) {
    return catch_internal([&]() -> Result<std::unique_ptr<ResultCursor>> {
        // Uncommitted changes belong to the shared connection. A second connection would not see
        // them and could run into the transaction's locks, so the statement must stay on the
        // shared one.
        if (in_transaction()) return execute_in_transaction(request, options, cancel);
        return execute_on_query_thread(request, options, cancel);
    });
}

Result<std::unique_ptr<ResultCursor>> SqliteEngine::execute_on_query_thread(const ExecuteRequest& request,
                                                                            const QueryOptions& options,
                                                                            const CancellationToken& cancel) {
    const auto limit = sqlite_time_limit(request.statement_timeout_ms);
    // Opened on the calling thread, so a database that cannot be opened is reported by execute
    // itself and not by the cursor.
    auto connection = open_sqlite_connection(path_);
    if (!connection) return std::unexpected(std::move(connection.error()));

    auto queue = std::make_shared<PageQueue>();
    // The job copies what it needs from the request, since the thread can outlive it. The child
    // token lets a dropped cursor stop the query without cancelling the caller's token. The time
    // limit starts counting here, after the connection was opened.
    QueryJob job{.connection = std::move(*connection),
                 .queue = queue,
                 .stop = cancel.child(),
                 .sql = request.sql,
                 .binds = request.binds,
                 .options = options,
                 .page_size = std::max<std::size_t>(request.max_rows_page.value_or(kDefaultPageRows), 1),
                 .row_limit = request.max_rows_total,
                 .deadline = Clock::now() + limit};
    // Copied out before the call below, where the job is moved into the thread's function; the
    // order in which arguments are evaluated is not fixed.
    CancellationToken stop = job.stop;
    return start_producer_thread(std::move(queue), std::move(stop), cancel,
                                 [job = std::move(job)]() mutable { sqlite_query_worker(std::move(job)); });
}

Result<std::unique_ptr<ResultCursor>> SqliteEngine::execute_in_transaction(const ExecuteRequest& request,
                                                                           const QueryOptions& options,
                                                                           const CancellationToken& cancel) {
    if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
    const auto limit = sqlite_time_limit(request.statement_timeout_ms);
    // Converted before the lock is taken, so unusable binds are refused without waiting for the
    // shared connection.
    auto values = cells_to_sqlite_values(request.binds);
    if (!values) return std::unexpected(std::move(values.error()));

    return with_shared([&](SqliteConnection& connection) -> Result<std::unique_ptr<ResultCursor>> {
        // Read inside the callback, so time spent waiting for the lock counts neither towards the
        // limit nor towards the reported duration.
        const Clock::time_point started = Clock::now();
        const DeadlineGuard deadline(connection, started + limit);
        auto interrupt = cancel.on_cancel([handle = connection.interrupt_handle()] { handle->interrupt(); });

        std::string_view tail;
        auto statement = prepare_statement(connection, request.sql, tail);
        if (!statement) return fail(ErrorCode::Syntax, statement.error().message);
        if (auto single = refuse_statement_tail(connection, tail); !single)
            return std::unexpected(single.error());
        BufferedCursor::Contents result;
        result.columns = sqlite_result_columns(*statement);
        result.column_origins = sqlite_column_origins(*statement);
        if (auto bound = sqlite_bind_cells(*statement, *values); !bound) {
            return fail(ErrorCode::Engine, bound.error().message);
        }

        // An interrupted step is the time limit or the cancellation, as on the query thread.
        const auto step_failure = [&](int rc) {
            const SqliteFailure failure = connection.failure(rc);
            // Extended result codes keep the primary code in their low eight bits, so the mask
            // also recognises an extended form of the interrupt.
            if ((rc & 0xff) == SQLITE_INTERRUPT) return sqlite_query_error(failure, cancel);
            return make_error(ErrorCode::Engine, failure.message);
        };

        // Rows are closed through builder.rows further down, not through the builder's own
        // end_row, so no page is ever cut here.
        PageBuilder builder(options, 0);
        const int column_count = statement->column_count();
        const std::int64_t total_before = sqlite3_total_changes64(connection.get());
        if (*statement) {
            for (;;) {
                const int rc = sqlite3_step(statement->get());
                if (rc == SQLITE_DONE) break;
                if (rc != SQLITE_ROW) return std::unexpected(step_failure(rc));
                // Comes after the test for SQLITE_DONE: a statement that has reached its end
                // counts as done even if the cancellation arrives at that moment.
                if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
                // As on the query thread, the row beyond the limit is stepped to but not stored;
                // it only proves that the result was cut.
                if (request.max_rows_total && builder.rows.size() >= *request.max_rows_total) {
                    result.truncated = true;
                    break;
                }
                // One page for the whole result: the in-memory cursor cuts it.
                for (int c = 0; c < column_count; ++c)
                    add_sqlite_value(builder, static_cast<std::size_t>(c), statement->get());
                builder.rows.end_row();
            }
        }
        if (column_count == 0) result.rows_affected = changed_rows(connection, total_before);
        result.duration_ms = elapsed_ms(started);
        // Finalized before the lock goes, so that a COMMIT or ROLLBACK it ran shows in the flag.
        *statement = SqliteStatement();
        // Sees all collected rows, where the query thread has only the first page to go by. It
        // must run before take_rows empties the builder.
        apply_untyped_column_rule(result.columns, builder.rows, builder.cell_truncations);
        result.take_rows(builder);
        return std::make_unique<BufferedCursor>(std::move(result));
    });
}

}  // namespace vennart
