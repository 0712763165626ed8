#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "core/engines/buffered_cursor.hpp"
#include "core/engines/page_queue.hpp"
#include "core/engines/postgres/pg_engine.hpp"
#include "core/engines/queue_cursor.hpp"
#include "core/runtime/clock.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

// Linux keeps at most 15 bytes of a thread name.
constexpr const char* kReaderThreadName = "qorvex-pg-query";

std::uint64_t statement_limit_ms(std::optional<std::uint64_t> requested) {
    return std::clamp<std::uint64_t>(requested.value_or(120000), 1, 600000);
}

// The statement that sets the request's schema as the search path; none without a schema.
std::optional<std::string> search_path_statement(const std::optional<std::string>& schema) {
    if (!schema) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*schema);
    if (trimmed.empty()) return std::nullopt;
    return fmt::format("SET search_path TO {}, public", quote_double(trimmed));
}

Status set_search_path(PgClient& client, const std::optional<std::string>& schema) {
    const auto statement = search_path_statement(schema);
    return statement ? client.run_simple(*statement) : Status{};
}

// The statement as the server understood it: parameter types, and whether (and which) rows come back.
struct PgPrepared {
    PgResult description;
    std::vector<Oid> param_types;
    bool returns_rows = false;
    // The table column behind each result column.
    std::vector<std::optional<ColumnOrigin>> origins;
};

Result<PgResult> single_result(PgClient& client, PgWait& wait, ExecStatusType expected) {
    auto result = client.next_result(wait);
    if (!result) return std::unexpected(std::move(result.error()));
    if (!*result) return std::unexpected(wait.error(pg_connection_failure(client.get())));
    if (PQresultStatus(result->get()) != expected) {
        AppError error = wait.error(pg_result_failure(result->get()));
        client.drain();
        return std::unexpected(std::move(error));
    }
    // The end-of-command null.
    auto end = client.next_result(wait);
    if (!end) return std::unexpected(std::move(end.error()));
    return std::move(*result);
}

// Reads the answers of a pipeline's group of `count` statements and its sync; answers the last statement's
// result, or the first failure.
Result<PgResult> group_answers(PgPipeline& pipeline, PgWait& wait, std::size_t count) {
    std::optional<AppError> failure;
    PgResult last;
    for (std::size_t i = 0; i < count; ++i) {
        auto result = pipeline.next(wait);
        if (!result) return std::unexpected(std::move(result.error()));
        const ExecStatusType status = PQresultStatus(result->get());
        if (status == PGRES_PIPELINE_ABORTED) continue;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (!failure) failure = wait.error(pg_result_failure(result->get()));
            continue;
        }
        last = std::move(*result);
    }
    if (auto synced = pipeline.to_sync(wait); !synced) return std::unexpected(std::move(synced.error()));
    if (failure) return std::unexpected(std::move(*failure));
    return last;
}

// Prepares the text as the unnamed statement and describes it, in one round trip with the `settings` (SET
// statements for this statement) before it; answers the description.
Result<PgResult> prepare_described(PgClient& client, const std::string& sql,
                                   std::span<const std::string> settings, PgWait& wait) {
    PgPipeline pipeline(client);
    for (const std::string& setting : settings) {
        if (auto sent = pipeline.send(setting.c_str()); !sent)
            return std::unexpected(std::move(sent.error()));
    }
    if (auto sent = pipeline.sent(PQsendPrepare(client.get(), "", sql.c_str(), 0, nullptr)); !sent)
        return std::unexpected(std::move(sent.error()));
    if (auto sent = pipeline.sent(PQsendDescribePrepared(client.get(), "")); !sent)
        return std::unexpected(std::move(sent.error()));
    if (auto synced = pipeline.sync(); !synced) return std::unexpected(std::move(synced.error()));
    return group_answers(pipeline, wait, settings.size() + 2);
}

// Prepares the text as the unnamed statement and describes it; types and, with `origins`, the table columns
// the result shows that the caches do not know yet are read from the catalogue (which replaces the unnamed
// statement, so it is prepared once more).
Result<PgPrepared> prepare(PgClient& client, PgTypeCache& types, PgOriginCache* origins,
                           const std::string& sql, PgWait& wait, std::span<const std::string> settings = {}) {
    auto description = prepare_described(client, sql, settings, wait);
    if (!description) return std::unexpected(std::move(description.error()));
    PgPrepared out;
    out.description = std::move(*description);
    const PGresult* d = out.description.get();
    std::vector<Oid> all;
    for (int i = 0; i < PQnparams(d); ++i) out.param_types.push_back(PQparamtype(d, i));
    all = out.param_types;
    for (int c = 0; c < PQnfields(d); ++c) all.push_back(PQftype(d, c));
    // Whether rows come back is the server's answer, whatever the statement's first word.
    out.returns_rows = PQnfields(d) > 0;
    bool unknown = false;
    for (Oid oid : all) unknown = unknown || types.info(client, oid).name.starts_with("unknown type");
    if (unknown) types.learn(client, all);
    bool read_catalogue = unknown;
    if (origins != nullptr) {
        PgColumnOrigins shown = pg_column_origins(client, d, *origins);
        out.origins = std::move(shown.columns);
        read_catalogue = read_catalogue || shown.read_catalogue;
    }
    if (read_catalogue) {
        if (auto again = prepare_described(client, sql, {}, wait); !again)
            return std::unexpected(std::move(again.error()));
    }
    return out;
}

// The binds as the protocol sends them, encoded for the parameter types the server gave the statement.
struct PgSentParams {
    std::vector<PgParam> params;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

Result<std::unique_ptr<PgSentParams>> encode_params(PgClient& client, PgTypeCache& types,
                                                    const PgPrepared& prepared,
                                                    const std::vector<CellValue>& binds) {
    std::vector<PgTypeInfo> names;
    for (Oid oid : prepared.param_types) names.push_back(types.info(client, oid));
    auto params = pg_encode_binds(binds, prepared.param_types, names);
    if (!params) return std::unexpected(std::move(params.error()));
    // The pointers point into `params`, which a heap object keeps in place.
    auto out = std::make_unique<PgSentParams>();
    out->params = std::move(*params);
    for (const PgParam& p : out->params) {
        out->values.push_back(p.value ? p.value->c_str() : nullptr);
        out->lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
        out->formats.push_back(p.binary ? 1 : 0);
    }
    return out;
}

Status send_prepared(PgClient& client, const PgSentParams& params, PgWait& wait, bool single_rows) {
    if (PQsendQueryPrepared(client.get(), "", static_cast<int>(params.values.size()), params.values.data(),
                            params.lengths.data(), params.formats.data(), 0) == 0) {
        return std::unexpected(wait.error(pg_connection_failure(client.get())));
    }
    if (single_rows) PQsetSingleRowMode(client.get());
    return {};
}

// Sends `sql` with the parameters typed as the prepared statement's: for a text run after other
// statements, which replace the unnamed prepared statement.
Status send_text(PgClient& client, const std::string& sql, const PgPrepared& prepared,
                 const PgSentParams& params, PgWait& wait, bool single_rows) {
    if (PQsendQueryParams(client.get(), sql.c_str(), static_cast<int>(params.values.size()),
                          prepared.param_types.data(), params.values.data(), params.lengths.data(),
                          params.formats.data(), 0) == 0) {
        return std::unexpected(wait.error(pg_connection_failure(client.get())));
    }
    if (single_rows) PQsetSingleRowMode(client.get());
    return {};
}

Status send_prepared(PgClient& client, PgTypeCache& types, const PgPrepared& prepared,
                     const std::vector<CellValue>& binds, PgWait& wait, bool single_rows) {
    auto params = encode_params(client, types, prepared, binds);
    if (!params) return std::unexpected(std::move(params.error()));
    return send_prepared(client, **params, wait, single_rows);
}

std::uint64_t command_count(const PGresult* result) {
    const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
    return tuples != nullptr && *tuples != '\0' ? std::strtoull(tuples, nullptr, 10) : 0;
}

AppError use_transaction_commands() {
    return make_error(ErrorCode::Syntax, "use Begin, Commit and Rollback for transactions");
}

bool is_transaction_command(std::string_view status) {
    for (std::string_view word : {"BEGIN", "START TRANSACTION", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE",
                                  "PREPARE TRANSACTION"}) {
        if (status == word) return true;
    }
    return false;
}

struct CommandOutcome {
    std::uint64_t rows_affected = 0;
    // The server's command tag ("INSERT 0 1", "BEGIN").
    std::string status;
};

// Waits for a command's outcome.
Result<CommandOutcome> finish_command(PgClient& client, PgWait& wait) {
    std::optional<std::uint64_t> count;
    std::optional<AppError> failure;
    std::string status;
    for (;;) {
        auto result = client.next_result(wait);
        if (!result) return std::unexpected(std::move(result.error()));
        if (!*result) break;
        switch (PQresultStatus(result->get())) {
            case PGRES_COMMAND_OK:
            case PGRES_TUPLES_OK:
            case PGRES_EMPTY_QUERY:
                if (!count) count = command_count(result->get());
                status = PQcmdStatus(result->get());
                break;
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
                client.drain();
                return fail(ErrorCode::Engine, "COPY from or to the client is not supported here");
            default:
                if (!failure) failure = wait.error(pg_result_failure(result->get()));
                break;
        }
    }
    if (failure) return std::unexpected(std::move(*failure));
    return CommandOutcome{.rows_affected = count.value_or(0), .status = std::move(status)};
}

enum class ReadEnd { Done, Capped, Stopped };

// Reads the rows of the statement sent last, one by one. With `deliver` every full page is handed over
// (false stops the read); without it every row stays in the builder.
Result<ReadEnd> read_rows(PgClient& client, PgWait& wait, PageBuilder& builder,
                          const std::vector<PgColumn>& columns, std::optional<std::uint64_t> cap,
                          const std::function<bool(CursorPage)>* deliver) {
    std::uint64_t read = 0;
    for (;;) {
        auto result = client.next_result(wait);
        if (!result) return std::unexpected(std::move(result.error()));
        if (!*result) return ReadEnd::Done;
        const PGresult* r = result->get();
        switch (PQresultStatus(r)) {
            case PGRES_SINGLE_TUPLE: {
                if (cap && read >= *cap) return ReadEnd::Capped;
                if (auto added = pg_add_row_cells(builder, r, 0, columns); !added) {
                    return std::unexpected(std::move(added.error()));
                }
                ++read;
                if (deliver == nullptr) {
                    builder.rows.end_row();
                } else if (auto page = builder.end_row()) {
                    if (!(*deliver)(std::move(*page))) return ReadEnd::Stopped;
                }
                break;
            }
            case PGRES_TUPLES_OK:
                break;
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
                client.drain();
                return fail(ErrorCode::Engine, "COPY from or to the client is not supported here");
            default: {
                AppError error = wait.error(pg_result_failure(r));
                client.drain();
                return std::unexpected(std::move(error));
            }
        }
    }
}

// The server-side cursor a statement's rows are read through outside a transaction.
constexpr const char* kRowsCursor = "vennart_rows";

// How many rows the next FETCH asks for: a page, or one row past the cap, which tells a capped result from
// one that ends there.
std::uint64_t fetch_count(std::size_t page_size, std::optional<std::uint64_t> cap, std::uint64_t read) {
    std::uint64_t count = page_size;
    if (cap) count = std::min<std::uint64_t>(count, *cap - read + 1);
    return count;
}

std::string fetch_statement(std::uint64_t count) {
    return fmt::format("FETCH FORWARD {} FROM {}", count, kRowsCursor);
}

// A statement's cursor once declared: the rows of its first FETCH, and whether its transaction has ended
// too and the session been brought back to how it was opened.
struct OpenedCursor {
    PgResult first;
    std::uint64_t first_count = 0;
    bool closed = false;
    bool reset = false;
};

// Declares the statement as a cursor in a transaction of the statement's own connection and fetches its
// first `count` rows, in one round trip. With `whole` those rows are all there is to read (the row cap
// ends the result within them), so the same round trip also ends the transaction and resets the session:
// nothing is left to wait for the reader. Answers nothing, with that transaction rolled back and nothing
// run, when the server cannot read the statement through a cursor (SHOW, EXPLAIN, a writing statement
// with RETURNING).
Result<std::optional<OpenedCursor>> open_rows_cursor(PgClient& client, const std::string& sql,
                                                     const PgPrepared& prepared, const PgSentParams& params,
                                                     std::uint64_t count, bool whole, PgWait& wait) {
    OpenedCursor out{.first_count = count};
    std::optional<AppError> declare_failure;
    std::optional<AppError> failure;
    {
        PgPipeline pipeline(client);
        const std::string declare = fmt::format("DECLARE {} NO SCROLL CURSOR FOR {}", kRowsCursor, sql);
        const std::string fetch = fetch_statement(count);
        Status sent = pipeline.send("BEGIN");
        if (sent) {
            sent = pipeline.sent(PQsendQueryParams(client.get(), declare.c_str(),
                                                   static_cast<int>(params.values.size()),
                                                   prepared.param_types.data(), params.values.data(),
                                                   params.lengths.data(), params.formats.data(), 0));
        }
        if (sent) sent = pipeline.send(fetch.c_str());
        if (sent && whole) sent = pipeline.send("COMMIT");
        if (sent) sent = pipeline.sync();
        if (sent && whole) sent = pipeline.send("DISCARD ALL");
        if (sent && whole) sent = pipeline.sync();
        if (!sent) return std::unexpected(std::move(sent.error()));
        enum Step : std::size_t { begin, declared, fetched, committed };
        for (std::size_t step = begin; step <= (whole ? committed : fetched); ++step) {
            auto result = pipeline.next(wait);
            if (!result) return std::unexpected(std::move(result.error()));
            const ExecStatusType status = PQresultStatus(result->get());
            if (status == PGRES_PIPELINE_ABORTED) continue;
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                AppError error = wait.error(pg_result_failure(result->get()));
                if (step == declared) {
                    declare_failure = std::move(error);
                } else if (!failure) {
                    failure = std::move(error);
                }
                continue;
            }
            if (step == fetched) out.first = std::move(*result);
            if (step == committed) out.closed = true;
        }
        if (auto synced = pipeline.to_sync(wait); !synced) return std::unexpected(std::move(synced.error()));
        if (whole) out.reset = group_answers(pipeline, wait, 1).has_value() && out.closed;
    }
    if (declare_failure) {
        if (wait.fired() || PQstatus(client.get()) != CONNECTION_OK) return std::unexpected(*declare_failure);
        if (auto rolled_back = client.run_simple("ROLLBACK"); !rolled_back) {
            return std::unexpected(std::move(rolled_back.error()));
        }
        return std::nullopt;
    }
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

// Ends the cursor's transaction (whatever the statement did, a function that writes, is kept, as it would
// have been by the statement alone) and resets the session, in one round trip. Answers whether the
// session is reset.
Result<bool> close_rows_cursor(PgClient& client, PgWait& wait) {
    PgPipeline pipeline(client);
    Status sent = pipeline.send("COMMIT");
    if (sent) sent = pipeline.sync();
    if (sent) sent = pipeline.send("DISCARD ALL");
    if (sent) sent = pipeline.sync();
    if (!sent) return std::unexpected(std::move(sent.error()));
    auto committed = group_answers(pipeline, wait, 1);
    if (!committed) return std::unexpected(std::move(committed.error()));
    return group_answers(pipeline, wait, 1).has_value();
}

// Reads the declared cursor page by page, each page one FETCH after the first: the statement's time limit
// holds for each FETCH, and the time the reader takes between pages (a person reading them) counts against
// nothing.
Result<ReadEnd> fetch_rows(PgClient& client, PgWait& wait, PageBuilder& builder,
                           const std::vector<PgColumn>& columns, std::size_t page_size,
                           std::optional<std::uint64_t> cap, const std::function<bool(CursorPage)>& deliver,
                           OpenedCursor& cursor) {
    std::uint64_t read = 0;
    PgResult rows = std::move(cursor.first);
    std::uint64_t count = cursor.first_count;
    for (;;) {
        const PGresult* r = rows.get();
        const int n = PQntuples(r);
        for (int i = 0; i < n; ++i) {
            if (cap && read >= *cap) return ReadEnd::Capped;
            if (auto added = pg_add_row_cells(builder, r, i, columns); !added) {
                return std::unexpected(std::move(added.error()));
            }
            ++read;
            if (auto page = builder.end_row()) {
                if (!deliver(std::move(*page))) return ReadEnd::Stopped;
            }
        }
        if (static_cast<std::uint64_t>(n) < count) return ReadEnd::Done;
        count = fetch_count(page_size, cap, read);
        if (PQsendQuery(client.get(), fetch_statement(count).c_str()) == 0) {
            return std::unexpected(wait.error(pg_connection_failure(client.get())));
        }
        auto next = single_result(client, wait, PGRES_TUPLES_OK);
        if (!next) return std::unexpected(std::move(next.error()));
        rows = std::move(*next);
    }
}

// Everything the reader thread owns; the cursor shares only the queue (and the stop token) with it.
struct ReaderJob {
    std::shared_ptr<PgTypeCache> types;
    std::shared_ptr<PgOriginCache> origins;
    std::shared_ptr<PgSessionPool> sessions;
    std::optional<std::string> database;
    std::uint64_t statement_timeout_ms = 120000;
    std::optional<std::string> schema;
    std::shared_ptr<PageQueue> queue;
    // Fires with the query's token, and alone when the cursor is dropped.
    CancellationToken stop;
    std::string sql;
    std::vector<CellValue> binds;
    QueryOptions options;
    std::size_t page_size = 1;
    std::optional<std::uint64_t> row_limit;
};

// Takes a session and prepares the statement on it, with the request's time limit and search path. An idle
// session the server ended while it waited shows only once it is used: the statement then starts again on
// another one, once.
Result<PgPrepared> start_statement(ReaderJob& job, std::optional<PgSessionLease>& lease, PgWait& wait) {
    for (int attempt = 0;; ++attempt) {
        // Waits here, cancellable, while the connection's sessions are all busy.
        auto taken = job.sessions->acquire(job.database, job.stop);
        if (!taken) return std::unexpected(std::move(taken.error()));
        lease.emplace(std::move(*taken));
        PgClient& client = lease->client();
        std::vector<std::string> settings;
        if (job.statement_timeout_ms != kPgSessionTimeoutMs) {
            settings.push_back(fmt::format("SET statement_timeout TO {}", job.statement_timeout_ms));
        }
        if (auto path = search_path_statement(job.schema)) settings.push_back(std::move(*path));
        Result<PgPrepared> prepared = prepare(client, *job.types, job.origins.get(), job.sql, wait, settings);
        if (prepared || attempt > 0 || !lease->reused() || PQstatus(client.get()) != CONNECTION_BAD)
            return prepared;
        lease.reset();
    }
}

Status run_reader(ReaderJob& job, std::optional<PgSessionLease>& lease) {
    PageQueue& queue = *job.queue;
    if (job.stop.is_cancelled()) return std::unexpected(query_cancelled());
    PgWait wait(&job.stop);
    auto prepared = start_statement(job, lease, wait);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    PgClient* const client = &lease->client();
    PgTypeCache& types = *job.types;

    if (!prepared->returns_rows) {
        if (auto sent = send_prepared(*client, types, *prepared, job.binds, wait, false); !sent) return sent;
        auto count = finish_command(*client, wait);
        // The command may have renamed, added or dropped columns (and failed only after doing so).
        job.origins->clear();
        if (!count) {
            // A savepoint outside a transaction: the server's refusal says less than ours.
            return std::unexpected(count.error().engine_code == "25P01" ? use_transaction_commands()
                                                                        : std::move(count.error()));
        }
        // Each statement here runs on a connection of its own, so a transaction command would act on
        // nothing and leave the user believing otherwise.
        if (is_transaction_command(count->status)) return std::unexpected(use_transaction_commands());
        queue.set_columns({});
        CursorPage page;
        page.rows_affected = count->rows_affected;
        page.notices = client->take_notices();
        page.duration_ms = elapsed_ms(queue.started);
        page.exhausted = true;
        if (queue.push_page_bounded(std::move(page), job.stop)) queue.finish();
        return {};
    }

    // Binds that do not fit their types fail the start itself, before a column list is published.
    auto params = encode_params(*client, types, *prepared, job.binds);
    if (!params) return std::unexpected(std::move(params.error()));
    // A row cap within one page bounds the whole result: it is read at once, in the round trip that starts
    // it, one row past the cap telling a capped result from one that ends there.
    const bool whole = job.row_limit && *job.row_limit <= job.page_size;
    auto opened = open_rows_cursor(*client, job.sql, *prepared, **params,
                                   whole ? *job.row_limit + 1 : fetch_count(job.page_size, job.row_limit, 0),
                                   whole, wait);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::optional<OpenedCursor>& cursor = *opened;
    if (cursor && cursor->reset) lease->note_reset();
    if (!cursor) {
        if (auto sent = send_text(*client, job.sql, *prepared, **params, wait, true); !sent) return sent;
    }
    std::vector<PgColumn> decoders;
    queue.set_columns(pg_result_columns(prepared->description.get(), types, *client, decoders),
                      std::move(prepared->origins));
    PageBuilder builder(job.options, job.page_size);
    std::uint64_t delivered = 0;
    const std::function<bool(CursorPage)> deliver = [&](CursorPage page) {
        page.row_offset = delivered;
        delivered += page.rows.size();
        page.notices = client->take_notices();
        page.duration_ms = elapsed_ms(queue.started);
        // Without a cursor the statement runs until its rows are read: they are read whatever the reader
        // does, so that its time does not count against the statement's limit.
        if (!cursor) {
            queue.push(std::move(page));
            return !job.stop.is_cancelled() && !queue.abandoned();
        }
        return queue.push_page_bounded(std::move(page), job.stop);
    };
    auto end =
        cursor ? fetch_rows(*client, wait, builder, decoders, job.page_size, job.row_limit, deliver, *cursor)
               : read_rows(*client, wait, builder, decoders, job.row_limit, &deliver);
    if (!end) return std::unexpected(std::move(end.error()));
    if (*end == ReadEnd::Stopped) {
        if (job.stop.is_cancelled()) return std::unexpected(query_cancelled());
        return {};
    }
    if (cursor && !cursor->closed) {
        auto closed = close_rows_cursor(*client, wait);
        if (!closed) return std::unexpected(std::move(closed.error()));
        if (*closed) lease->note_reset();
    }
    CursorPage last = builder.take_page();
    last.truncated = *end == ReadEnd::Capped;
    last.exhausted = true;
    if (deliver(std::move(last))) queue.finish();
    return {};
}

// Whether a session whose statement failed so may serve the next one: the server refused the statement
// itself and said why (a syntax error, a constraint). A cancel, a time limit or an administrator's
// intervention (class 57), a lost connection (08), a lack of resources (53), a system or internal failure
// (58, XX), and every failure the server did not report leave doubt about the session.
bool leaves_session_sound(const AppError& error) {
    if (!error.engine_code || error.code == ErrorCode::Cancelled) return false;
    for (std::string_view doubtful : {"57", "08", "53", "58", "XX"}) {
        if (error.engine_code->starts_with(doubtful)) return false;
    }
    return true;
}

void pg_reader_thread(ReaderJob job) {
    pthread_setname_np(pthread_self(), kReaderThreadName);
    std::optional<PgSessionLease> lease;
    Status outcome;
    try {
        outcome = run_reader(job, lease);
    } catch (const std::exception& e) {
        outcome = std::unexpected(make_error(ErrorCode::Internal, e.what()));
    }
    // A result dropped or cancelled between pages ends without a word to the server; one cancelled while
    // the server worked sent a cancel request, which the lease sees.
    const bool sound =
        outcome || outcome.error().code == ErrorCode::Cancelled || leaves_session_sound(outcome.error());
    if (!outcome) job.queue->store_failure(std::move(outcome.error()));
    // After the result is out, so that putting the session back costs the reader nothing.
    if (lease) lease->settle(sound);
}

// The rows of one statement on a snapshot reader's connection, read in single-row mode as pages are asked
// for, so that only one page is held at a time.
class PgSnapshotCursor final : public ResultCursor {
  public:
    PgSnapshotCursor(std::shared_ptr<PgClient> client, CancellationToken cancel, QueryOptions options,
                     std::vector<ColumnMeta> columns, std::vector<PgColumn> decoders)
        : client_(std::move(client)),
          cancel_(std::move(cancel)),
          wait_(std::make_unique<PgWait>(&cancel_)),
          options_(std::move(options)),
          columns_(std::move(columns)),
          decoders_(std::move(decoders)) {}
    ~PgSnapshotCursor() override {
        // A result not read to its end is stopped in the server, so that the connection can go on.
        if (!done_) {
            client_->send_cancel();
            client_->drain();
        }
    }

    const std::vector<ColumnMeta>& columns() const override { return columns_; }

    Result<CursorPage> next_page(std::uint32_t, std::uint32_t row_limit, CancellationToken) override {
        // A result cut by an error answers that error from then on, never an end that looks complete.
        if (failure_) return std::unexpected(*failure_);
        if (done_) return offsets_.stamp(CursorPage{.exhausted = true});
        PageBuilder builder(options_, std::max<std::uint32_t>(row_limit, 1));
        std::optional<CursorPage> full;
        const std::function<bool(CursorPage)> deliver = [&](CursorPage page) {
            full = std::move(page);
            return false;
        };
        auto end = read_rows(*client_, *wait_, builder, decoders_, std::nullopt, &deliver);
        if (!end) {
            done_ = true;
            failure_ = end.error();
            return std::unexpected(std::move(end.error()));
        }
        if (*end == ReadEnd::Stopped) return offsets_.stamp(std::move(*full));
        done_ = true;
        CursorPage last = builder.take_page();
        last.exhausted = true;
        return offsets_.stamp(std::move(last));
    }

  private:
    std::shared_ptr<PgClient> client_;
    CancellationToken cancel_;
    // Watches `cancel_` for the whole read.
    std::unique_ptr<PgWait> wait_;
    QueryOptions options_;
    std::vector<ColumnMeta> columns_;
    std::vector<PgColumn> decoders_;
    RowOffsets offsets_;
    bool done_ = false;
    std::optional<AppError> failure_;
};

class PgSnapshotReader final : public SnapshotReader {
  public:
    PgSnapshotReader(std::shared_ptr<PgClient> client, std::shared_ptr<PgTypeCache> types)
        : client_(std::move(client)), types_(std::move(types)) {}

    Result<std::unique_ptr<ResultCursor>> query(const std::string& sql, QueryOptions options,
                                                CancellationToken cancel) override {
        try {
            PgWait wait(&cancel);
            auto prepared = prepare(*client_, *types_, nullptr, sql, wait);
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            std::vector<PgColumn> decoders;
            auto columns = pg_result_columns(prepared->description.get(), *types_, *client_, decoders);
            if (auto sent = send_prepared(*client_, *types_, *prepared, {}, wait, true); !sent)
                return std::unexpected(std::move(sent.error()));
            return std::make_unique<PgSnapshotCursor>(client_, std::move(cancel), std::move(options),
                                                      std::move(columns), std::move(decoders));
        } catch (const std::exception& e) {
            return fail(ErrorCode::Internal, e.what());
        }
    }

  private:
    std::shared_ptr<PgClient> client_;
    std::shared_ptr<PgTypeCache> types_;
};

}  // namespace

Result<std::unique_ptr<ResultCursor>> PgEngine::execute(const ExecuteRequest& request, QueryOptions options,
                                                        CancellationToken cancel) {
    try {
        if (in_transaction()) return execute_in_transaction(request, options, cancel);
        return execute_on_own_connection(request, options, cancel);
    } catch (const std::exception& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

Result<std::unique_ptr<ResultCursor>> PgEngine::execute_on_own_connection(const ExecuteRequest& request,
                                                                          const QueryOptions& options,
                                                                          const CancellationToken& cancel) {
    auto queue = std::make_shared<PageQueue>();
    ReaderJob job{.types = types_,
                  .origins = origins_,
                  .sessions = sessions_,
                  // The profile's own database named outright shares its idle sessions.
                  .database = is_own_database(request.database) ? std::nullopt
                                                                : pg_requested_database(request.database),
                  .statement_timeout_ms = statement_limit_ms(request.statement_timeout_ms),
                  .schema = request.schema,
                  .queue = queue,
                  .stop = cancel.child(),
                  .sql = request.sql,
                  .binds = request.binds,
                  .options = options,
                  .page_size = std::max<std::size_t>(request.max_rows_page.value_or(1000), 1),
                  .row_limit = request.max_rows_total};
    CancellationToken stop = job.stop;
    return start_producer_thread(std::move(queue), std::move(stop), cancel,
                                 [job = std::move(job)]() mutable { pg_reader_thread(std::move(job)); });
}

Result<std::unique_ptr<ResultCursor>> PgEngine::execute_in_transaction(const ExecuteRequest& request,
                                                                       const QueryOptions& options,
                                                                       const CancellationToken& cancel) {
    // The transaction's session is bound to its own database: a statement meant for another one would
    // answer this database's rows under that name, or abort the transaction.
    if (!is_own_database(request.database)) {
        return fail(ErrorCode::Permission, "Cannot query a sibling database inside the current transaction");
    }
    return with_primary([&](PgClient& client) -> Result<std::unique_ptr<ResultCursor>> {
        const Clock::time_point started = Clock::now();
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        if (auto path = set_search_path(client, request.schema); !path) return std::unexpected(path.error());
        // The watch on the token lives only while this statement runs, so no cancel request can reach a
        // later statement of the transaction.
        PgWait wait(&cancel);
        const auto failed = [&](AppError error) -> Result<std::unique_ptr<ResultCursor>> {
            client.drain();
            return std::unexpected(std::move(error));
        };
        auto prepared = prepare(client, *types_, origins_.get(), request.sql, wait);
        if (!prepared) return failed(std::move(prepared.error()));
        BufferedCursor::Contents result;
        std::vector<PgColumn> decoders;
        result.columns = pg_result_columns(prepared->description.get(), *types_, client, decoders);
        result.column_origins = std::move(prepared->origins);
        if (auto sent = send_prepared(client, *types_, *prepared, request.binds, wait, true); !sent) {
            return failed(std::move(sent.error()));
        }
        PageBuilder builder(options, 0);
        if (prepared->returns_rows) {
            auto end = read_rows(client, wait, builder, decoders, request.max_rows_total, nullptr);
            if (!end) return failed(std::move(end.error()));
            if (*end == ReadEnd::Capped) {
                // Read to its end rather than cancelled: a cancel would abort the user's transaction.
                result.truncated = true;
                client.drain();
            }
        } else {
            auto count = finish_command(client, wait);
            origins_->clear();
            if (!count) return failed(std::move(count.error()));
            result.rows_affected = count->rows_affected;
        }
        result.duration_ms = elapsed_ms(started);
        result.take_rows(builder);
        result.notices = client.take_notices();
        return std::make_unique<BufferedCursor>(std::move(result));
    });
}

Result<std::unique_ptr<SnapshotReader>> PgEngine::open_snapshot_reader(CancellationToken cancel) {
    try {
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        // A snapshot holds one of the connection's sessions as long as it reads; it is closed after, not
        // reused.
        auto taken = sessions_->acquire(std::nullopt, cancel);
        if (!taken) return std::unexpected(std::move(taken.error()));
        auto lease = std::make_shared<PgSessionLease>(std::move(*taken));
        std::shared_ptr<PgClient> client(lease, &lease->client());
        // No statement time limit: one SELECT reads a whole table.
        for (const char* sql :
             {"SET statement_timeout TO 0", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"}) {
            if (auto done = client->run_simple(sql); !done) return std::unexpected(std::move(done.error()));
        }
        return std::make_unique<PgSnapshotReader>(std::move(client), types_);
    } catch (const std::exception& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

}  // namespace vennart
