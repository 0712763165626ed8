#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/engines/buffered_cursor.hpp"
#include "core/engines/dialect.hpp"
#include "core/engines/mysql/mysql_engine.hpp"
#include "core/engines/mysql/mysql_kill.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "core/engines/page_queue.hpp"
#include "core/engines/queue_cursor.hpp"
#include "core/model/engine_errors.hpp"
#include "core/runtime/clock.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t statement_limit_ms(std::optional<std::uint64_t> requested) {
    return std::clamp<std::uint64_t>(requested.value_or(120000), 1, 600000);
}

// The request's database, else its schema, trimmed; when that leaves nothing, the engine's current one.
std::optional<std::string> target_database(const ExecuteRequest& request,
                                           const std::optional<std::string>& current) {
    const std::optional<std::string>& named = request.database ? request.database : request.schema;
    if (named) {
        const std::string_view trimmed = trim_unicode(*named);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (current) {
        const std::string_view trimmed = trim_unicode(*current);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

Status use_database(MysqlClient& client, const std::optional<std::string>& database) {
    if (!database) return {};
    auto used = client.run_plain("USE " + quote_ident(EngineKind::mysql, *database));
    if (!used) return std::unexpected(std::move(used.error()));
    return {};
}

// A prepared user statement with its parameters bound and executed.
struct Executed {
    MysqlStmtPtr stmt;
    MysqlParams params;
};

// With `cursor_rows`, the rows are read through a read-only cursor of the server, that many per fetch.
Result<Executed> prepare_and_execute(MYSQL* conn, const std::string& sql, MysqlParams params,
                                     const CancellationToken& cancel, unsigned long cursor_rows = 0) {
    Executed out{.stmt = MysqlStmtPtr(mysql_stmt_init(conn)), .params = std::move(params)};
    if (!out.stmt)
        return std::unexpected(mysql_error_to_engine_error(mysql_failure(conn), cancel.is_cancelled()));
    MYSQL_STMT* stmt = out.stmt.get();
    const auto failed = [&] {
        return std::unexpected(mysql_error_to_engine_error(mysql_stmt_failure(stmt), cancel.is_cancelled()));
    };
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return failed();
    if (cursor_rows > 0) {
        const unsigned long type = CURSOR_TYPE_READ_ONLY;
        if (mysql_stmt_attr_set(stmt, STMT_ATTR_CURSOR_TYPE, &type) != 0 ||
            mysql_stmt_attr_set(stmt, STMT_ATTR_PREFETCH_ROWS, &cursor_rows) != 0)
            return failed();
    }
    if (out.params.size() > 0 && mysql_stmt_bind_param(stmt, out.params.data()) != 0) return failed();
    if (mysql_stmt_execute(stmt) != 0) return failed();
    return out;
}

std::uint64_t affected_rows(MYSQL_STMT* stmt) {
    const my_ulonglong count = mysql_stmt_affected_rows(stmt);
    return count == static_cast<my_ulonglong>(-1) ? 0 : count;
}

enum class ReadEnd { Done, Capped, Stopped };

// Reads the rows of an executed statement. With `deliver` every full page is handed over (false stops the
// read); without it every row stays in the builder.
Result<ReadEnd> read_rows(MysqlRowReader& reader, PageBuilder& builder, std::optional<std::uint64_t> cap,
                          const CancellationToken& cancel, const std::function<bool(CursorPage)>* deliver) {
    if (auto bound = reader.bind(); !bound) return std::unexpected(std::move(bound.error()));
    std::uint64_t read = 0;
    for (;;) {
        auto row = reader.fetch();
        if (!row) return std::unexpected(cancel.is_cancelled() ? query_cancelled() : std::move(row.error()));
        if (!*row) return ReadEnd::Done;
        if (cap && read >= *cap) return ReadEnd::Capped;
        if (auto added = reader.add_cells(builder); !added) return std::unexpected(std::move(added.error()));
        ++read;
        if (deliver == nullptr) {
            builder.rows.end_row();
        } else if (auto page = builder.end_row()) {
            if (!(*deliver)(std::move(*page))) return ReadEnd::Stopped;
        }
    }
}

// Everything the reader thread owns; the cursor shares only the queue (and the stop token) with it.
struct ReaderJob {
    // Freed last, once the connection has closed.
    SessionSlots::Slot slot;
    std::unique_ptr<MysqlClient> client;
    std::unique_ptr<MysqlKillSwitch> kill;
    std::shared_ptr<PageQueue> queue;
    // Fires with the query's token, and alone when the cursor is dropped.
    CancellationToken stop;
    std::string sql;
    std::vector<CellValue> binds;
    QueryOptions options;
    std::size_t page_size = 1;
    std::optional<std::uint64_t> row_limit;
};

// The server refuses a cursor for SELECT … INTO, which answers no rows.
constexpr std::string_view kCursorSelectHasInto = "1323";

// A query with a row limit is read through a server cursor: the server produces the whole result when the
// statement runs, so the statement's time limit covers producing it, while the person's reading time between
// pages does not count (nor does the server give up on a client that reads slowly). The server produces no
// more rows than the reader may take. Without a row limit (an export reading as fast as it writes) the result
// is streamed as the server produces it, which asks the server for no room to hold it whole.
bool read_through_cursor(ReaderJob& job, bool returns_rows) {
    if (!returns_rows || !job.row_limit || !mysql_reads_through_cursor(job.sql)) return false;
    const std::uint64_t produced =
        *job.row_limit == std::numeric_limits<std::uint64_t>::max() ? *job.row_limit : *job.row_limit + 1;
    return job.client->run_plain(fmt::format("SET SESSION sql_select_limit = {}", produced)).has_value();
}

// Runs the job's statement, through a cursor when `cursor` is set and the server takes one; `cursor` then
// says whether it did.
Result<Executed> start_statement(ReaderJob& job, bool& cursor) {
    const auto start = [&](unsigned long cursor_rows) -> Result<Executed> {
        auto params = MysqlParams::from_binds(job.binds);
        if (!params) return std::unexpected(std::move(params.error()));
        return prepare_and_execute(job.client->get(), job.sql, std::move(*params), job.stop, cursor_rows);
    };
    if (!cursor) return start(0);
    auto executed = start(std::clamp<std::size_t>(job.page_size, 1000, 10000));
    if (executed || executed.error().engine_code != kCursorSelectHasInto) return executed;
    // Refused before it ran: it runs as written, with nothing held back from it.
    cursor = false;
    if (auto reset = job.client->run_plain("SET SESSION sql_select_limit = DEFAULT"); !reset)
        return std::unexpected(std::move(reset.error()));
    return start(0);
}

// Answers whether the connection was left with rows unread.
Result<bool> run_reader(ReaderJob& job, MysqlStmtPtr& stmt_out) {
    PageQueue& queue = *job.queue;
    if (job.stop.is_cancelled()) return std::unexpected(query_cancelled());
    const bool returns_rows = mysql_returns_rows_streaming(job.sql);
    bool cursor = read_through_cursor(job, returns_rows);
    auto executed = start_statement(job, cursor);
    if (!executed) return std::unexpected(std::move(executed.error()));
    stmt_out = std::move(executed->stmt);
    MYSQL_STMT* stmt = stmt_out.get();

    if (!returns_rows) {
        CursorPage page;
        page.rows_affected = affected_rows(stmt);
        // A CALL's result sets, or rows a statement answered unasked, are read off so nothing is left behind.
        mysql_stmt_drain(stmt);
        queue.set_columns({});
        page.duration_ms = elapsed_ms(queue.started);
        page.exhausted = true;
        if (queue.push_page_bounded(std::move(page), job.stop)) queue.finish();
        return false;
    }

    MysqlResultPtr metadata(mysql_stmt_result_metadata(stmt));
    MysqlRowReader reader(stmt, metadata.get());
    queue.set_columns(reader.columns(), reader.origins());
    PageBuilder builder(job.options, job.page_size);
    std::uint64_t delivered = 0;
    // A statement that is neither read through a cursor nor a job's (SHOW, EXPLAIN) runs until its rows are
    // read: they are read up to the row limit whatever the reader does, so that its time does not count.
    const bool waits_for_reader = cursor || !job.row_limit;
    const std::function<bool(CursorPage)> deliver = [&](CursorPage page) {
        page.row_offset = delivered;
        delivered += page.rows.size();
        page.duration_ms = elapsed_ms(queue.started);
        if (!waits_for_reader) {
            queue.push(std::move(page));
            return !job.stop.is_cancelled() && !queue.abandoned();
        }
        return queue.push_page_bounded(std::move(page), job.stop);
    };
    ReadEnd end = ReadEnd::Done;
    if (metadata) {
        auto read = read_rows(reader, builder, job.row_limit, job.stop, &deliver);
        if (!read) return std::unexpected(std::move(read.error()));
        end = *read;
    }
    if (end == ReadEnd::Stopped) return true;
    CursorPage last = builder.take_page();
    last.truncated = end == ReadEnd::Capped;
    last.exhausted = true;
    if (deliver(std::move(last))) queue.finish();
    if (end == ReadEnd::Capped) return true;
    mysql_stmt_skip_results(stmt);
    return false;
}

void mysql_query_reader(ReaderJob job) {
    pthread_setname_np(pthread_self(), "qorvex-my-query");
    MysqlStmtPtr stmt;
    Result<bool> outcome = false;
    try {
        outcome = run_reader(job, stmt);
    } catch (const std::exception& e) {
        outcome = std::unexpected(make_error(ErrorCode::Internal, e.what()));
    }
    // The statement's work is over: no KILL after this point.
    job.kill->stop();
    if (!outcome) job.queue->store_failure(std::move(outcome.error()));
    if (!outcome || *outcome) {
        // Rows may still be on their way: the connection goes first, so the statement is not drained.
        job.client.reset();
        stmt.reset();
    } else {
        stmt.reset();
        job.client->close();
    }
}

}  // namespace

Result<std::unique_ptr<ResultCursor>> MysqlEngine::execute(const ExecuteRequest& request,
                                                           QueryOptions options, CancellationToken cancel) {
    try {
        if (in_transaction()) return execute_in_transaction(request, options, cancel);
        return execute_on_own_connection(request, options, cancel);
    } catch (const std::exception& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

Result<std::unique_ptr<ResultCursor>> MysqlEngine::execute_on_own_connection(
    const ExecuteRequest& request, const QueryOptions& options, const CancellationToken& cancel) {
    // Waits here, cancellable, while the connection's sessions are all busy.
    auto slot = slots_->acquire(cancel);
    if (!slot) return std::unexpected(std::move(slot.error()));
    auto opened = spare_.take();
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::unique_ptr<MysqlClient> client = std::move(opened->client);
    mysql_session_timeout(*client, flavor_, statement_limit_ms(request.statement_timeout_ms));
    if (auto used = use_database(*client, target_database(request, database_)); !used) {
        return std::unexpected(std::move(used.error()));
    }
    auto queue = std::make_shared<PageQueue>();
    CancellationToken stop = cancel.child();
    ReaderJob job{.slot = std::move(*slot),
                  .client = std::move(client),
                  .kill = nullptr,
                  .queue = queue,
                  .stop = stop,
                  .sql = request.sql,
                  .binds = request.binds,
                  .options = options,
                  .page_size = std::max<std::size_t>(request.max_rows_page.value_or(1000), 1),
                  .row_limit = request.max_rows_total};
    job.kill =
        std::make_unique<MysqlKillSwitch>(opts_, allow_cleartext_fallback_, job.client->thread_id(), stop);
    return start_producer_thread(std::move(queue), std::move(stop), cancel,
                                 [job = std::move(job)]() mutable { mysql_query_reader(std::move(job)); });
}

Result<std::unique_ptr<ResultCursor>> MysqlEngine::execute_in_transaction(const ExecuteRequest& request,
                                                                          const QueryOptions& options,
                                                                          const CancellationToken& cancel) {
    if (mysql_commits_implicitly(request.sql)) return std::unexpected(finish_transaction_first());
    return with_shared([&](MysqlClient& client) -> Result<std::unique_ptr<ResultCursor>> {
        const Clock::time_point started = Clock::now();
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        if (auto used = use_database(client, target_database(request, database_)); !used) {
            return std::unexpected(std::move(used.error()));
        }
        auto params = MysqlParams::from_binds(request.binds);
        if (!params) return std::unexpected(std::move(params.error()));
        // Lives only while this statement runs, so no KILL can reach a later statement of the transaction.
        MysqlKillSwitch kill(opts_, allow_cleartext_fallback_, client.thread_id(), cancel);
        const bool returns_rows = mysql_returns_rows_in_transaction(request.sql);
        auto executed = prepare_and_execute(client.get(), request.sql, std::move(*params), cancel);
        if (!executed) {
            kill.stop();
            client.drain();
            return std::unexpected(std::move(executed.error()));
        }
        MYSQL_STMT* stmt = executed->stmt.get();
        BufferedCursor::Contents result;
        PageBuilder builder(options, 0);
        if (returns_rows) {
            MysqlResultPtr metadata(mysql_stmt_result_metadata(stmt));
            MysqlRowReader reader(stmt, metadata.get());
            result.columns = reader.columns();
            result.column_origins = reader.origins();
            if (metadata) {
                auto end = read_rows(reader, builder, request.max_rows_total, cancel, nullptr);
                if (!end) {
                    kill.stop();
                    mysql_stmt_drain(stmt);
                    return std::unexpected(std::move(end.error()));
                }
                result.truncated = *end == ReadEnd::Capped;
            }
        } else {
            result.rows_affected = affected_rows(stmt);
        }
        // The rest of a capped result, a CALL's result sets, rows answered unasked: read off so that the
        // shared connection takes its next command.
        mysql_stmt_drain(stmt);
        kill.stop();
        result.duration_ms = elapsed_ms(started);
        result.take_rows(builder);
        return std::make_unique<BufferedCursor>(std::move(result));
    });
}

}  // namespace vennart
