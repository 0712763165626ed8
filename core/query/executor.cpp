/*
 * Runs a query on a connection's engine, answers with its first page and editability, and serves
 * later pages from the cursor left open. run_query settles the id and registers the run,
 * run_registered executes it, and fetch_next_page continues from the stored cursor. The shared
 * state is the registry: `running` holds the token and, between pages, the cursor; `results` holds
 * what is kept of the result. Entries in `running` are matched by pointer, not by id alone, so a
 * run never replaces or removes one that took over its id.
 */
#include "core/query/executor.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "core/profile/ids.hpp"
#include "core/query/editability.hpp"
#include "core/query/read_only_statement.hpp"
#include "core/runtime/clock.hpp"
#include "core/text/hex.hpp"

namespace vennart {

namespace {

// The answer is the same for an id that was never registered and for one whose last page was
// delivered, because the entry is gone in both cases.
AppError not_running() {
    return make_error(ErrorCode::Engine, "query not found or already finished");
}

// The 16 bytes of a hyphenated UUID (8-4-4-4-12 digits), or of one without hyphens.
std::optional<std::array<std::uint8_t, 16>> uuid_bytes(std::string_view text) {
    std::string digits;
    if (text.size() == 32) {
        digits = text;
    } else if (text.size() == 36) {
        for (std::size_t i = 0; i < 36; ++i) {
            const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
            // Fails both ways: a hyphen anywhere but at 8, 13, 18 and 23, or another character at
            // one of those places. What passes leaves exactly 36 - 4 = 32 digits, which the
            // indexing below relies on.
            if (hyphen_place != (text[i] == '-')) return std::nullopt;
            if (!hyphen_place) digits.push_back(text[i]);
        }
    } else {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    // Two digits make one byte, so "7f" gives 7 * 16 + 15 = 127. A negative digit value marks a
    // character that is not hexadecimal and rejects the whole text.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_digit_value(digits[2 * i]);
        const int low = hex_digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

// Removes the query's `running` entry when it is still `record`: a dispose and a new run of the same id
// may have come in between, and the newer entry is not this run's to remove.
void remove_running(QueryRegistry& registry, std::string_view id,
                    const std::shared_ptr<RunningQuery>& record) {
    bool ours = false;
    // `ours` stays false when the id has no entry, so nothing is removed then.
    registry.running.modify(id, [&](const std::shared_ptr<RunningQuery>& held) { ours = held == record; });
    if (ours) registry.running.remove(id);
}

// Until released, the run's registration is withdrawn when the run ends, however it ends.
class Registration {
  public:
    Registration(QueryRegistry& registry, std::string id, std::shared_ptr<RunningQuery> record)
        : registry_(registry), id_(std::move(id)), record_(std::move(record)) {}
    // A copy would withdraw the run's entry as soon as the first of the two objects ended.
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        if (record_) remove_running(registry_, id_, record_);
    }

    const std::string& id() const { return id_; }
    const std::shared_ptr<RunningQuery>& record() const { return record_; }
    // Called once another record has taken this one's place in `running`; with the pointer empty
    // the destructor does nothing.
    void release() { record_.reset(); }

  private:
    QueryRegistry& registry_;
    std::string id_;
    std::shared_ptr<RunningQuery> record_;
};

// Takes the page's rows, notices and truncation records over; the rest of the page stays readable.
ResultPage result_page(CursorPage& page, std::string query_id, std::uint32_t page_index,
                       std::vector<ColumnMeta> columns) {
    // The page's full_values are deliberately not taken: the callers still pass them to
    // keep_page_rows and then move them into the registry.
    return ResultPage{.query_id = std::move(query_id),
                      .page_index = page_index,
                      .columns = std::move(columns),
                      .rows = std::move(page.rows),
                      .row_offset = page.row_offset,
                      .truncated = page.truncated,
                      .exhausted = page.exhausted,
                      .duration_ms = page.duration_ms,
                      .rows_affected = page.rows_affected,
                      .notices = std::move(page.notices),
                      .cell_truncations = std::move(page.cell_truncations)};
}

// The base table's description from the connection's cache, else from the engine (then cached); none when
// the engine cannot describe it. A table the server placed in a database of its own is described there.
std::optional<TableDetails> base_description(QueryConnections& connections, DatabaseEngine& engine,
                                             const ExecuteRequest& request, const BaseTable& base) {
    // The same database is used for the cache key and for the engine call, so tables of one name
    // in two databases do not share a description.
    const std::optional<std::string>& database = base.database ? base.database : request.database;
    if (auto cached = connections.cached_table(request.connection_id, database, base.schema, base.name))
        return cached;
    auto described = engine.describe_table(database, base.schema, base.name);
    // A failed description does not fail the query. Nothing is cached, so the next run asks the
    // engine again.
    if (!described) return std::nullopt;
    connections.cache_table(request.connection_id, database, base.schema, base.name, *described);
    return std::move(*described);
}

// Expects the run to be in `running` already. Each early return simply leaves, and the caller's
// Registration withdraws the entry.
Result<ExecuteResponse> run_registered(QueryConnections& connections, DatabaseEngine& engine,
                                       const ExecuteRequest& request, const QueryOptions& options,
                                       Registration& registration, bool keep_rows) {
    QueryRegistry& registry = connections.query_registry();
    const std::string& id = registration.id();
    const CancellationToken& token = registration.record()->cancel;
    const std::uint64_t started_at_ms = registration.record()->started_at_ms;

    // A cancel may have been noted for this id before the run was registered. Taking it up here
    // ends the run before the engine is asked to execute anything.
    if (registry.take_pending_cancel(id, now_epoch_ms())) token.cancel();
    if (token.is_cancelled()) return std::unexpected(query_cancelled());

    // Once the token has fired, whatever the engine reports is the cancellation's doing.
    const auto engine_failure = [&](AppError error) {
        return std::unexpected(token.is_cancelled() ? query_cancelled() : std::move(error));
    };
    auto cursor = engine.execute(request, options, token);
    if (!cursor) return engine_failure(std::move(cursor.error()));

    std::vector<ColumnMeta> columns = (*cursor)->columns();
    const std::uint32_t asked = request.max_rows_page.value_or(kDefaultMaxRowsPage);
    // An asked size of 0 becomes 1 and one above kMaxFirstPageRows is cut to it; a request without
    // a size gets the default first.
    const std::uint32_t first_limit = std::clamp<std::uint32_t>(asked, 1, kMaxFirstPageRows);
    auto first = (*cursor)->next_page(0, first_limit, token);
    if (!first) return engine_failure(std::move(first.error()));

    ExecuteResponse response;
    response.query_id = id;
    response.meta = QueryMeta{.query_id = id,
                              .connection_id = request.connection_id,
                              .columns = columns,
                              .started_at_ms = started_at_ms};
    response.first_page = result_page(*first, id, 0, columns);

    const bool read_only = connections.read_only(request.connection_id);
    const std::vector<std::optional<ColumnOrigin>> origins = (*cursor)->column_origins();
    const auto base = edit_base_table(request.sql, columns, origins);
    std::optional<TableDetails> description;
    // Without a base table, `base` carries the reason code instead, and there is nothing to
    // describe.
    if (base) description = base_description(connections, engine, request, *base);
    QueryEditability editability =
        analyze_editability(id, read_only, request.sql, base, description, columns, origins);

    PageRows page_rows;
    // Has to come before the full values are moved into the registry further down, since it reads
    // them.
    if (keep_rows) {
        keep_page_rows(editability.pk_columns, columns, response.first_page.rows, first->full_values,
                       first->row_offset, page_rows, response.first_page.cell_truncations);
    }

    // The last check before anything is stored: a cancel that fired while the page was read or the
    // table described leaves no result behind.
    if (token.is_cancelled()) return std::unexpected(query_cancelled());

    // Interactive runs (the only ones that keep cut values) of a statement that may write keep their pages.
    const bool keeps_delivered_pages = options.keep_full_values && !is_read_only_statement(request.sql);
    std::vector<DeliveredPage> delivered_pages;
    if (keeps_delivered_pages && !response.first_page.rows.empty()) {
        // The rows are copied here, because the response still has to carry them to the caller.
        delivered_pages.push_back(
            DeliveredPage{first->row_offset, response.first_page.rows, response.first_page.cell_truncations});
    }

    // Stored before `running` receives the cursor. A fetch_next_page can only succeed once the
    // cursor is there, and by then it finds the kept state it has to update.
    registry.results.insert(id, QueryState{.request = request,
                                           .editability = std::move(editability),
                                           .connection_id = request.connection_id,
                                           .columns = columns,
                                           .sql = request.sql,
                                           .database = request.database,
                                           .page_rows = std::move(page_rows),
                                           .had_truncations = !response.first_page.cell_truncations.empty(),
                                           .first_page_had_rows = !response.first_page.rows.empty(),
                                           .read_only = read_only,
                                           .keep_later_rows = true,
                                           .keeps_delivered_pages = keeps_delivered_pages,
                                           .delivered_pages = std::move(delivered_pages)});
    registry.keep_full_values(id, first->row_offset, std::move(first->full_values));

    // The registration is replaced (or removed) only while it is still there: a dispose that came in
    // meanwhile has already withdrawn it, and its query must not come back.
    bool still_registered = false;
    if (!first->exhausted) {
        // Page 0 is already delivered, so the paging record counts from 1. It carries the same
        // token, so a cancel reaches the later pages too.
        auto paging = std::make_shared<RunningQuery>(request.connection_id, columns, request.sql, token,
                                                     std::move(*cursor), 1, started_at_ms);
        registry.running.modify(id, [&](std::shared_ptr<RunningQuery>& held) {
            // When the entry is no longer this run's, `paging` is dropped at the end of the block
            // and the cursor goes with it.
            if (held != registration.record()) return;
            held = std::move(paging);
            still_registered = true;
        });
        if (still_registered) registration.release();
    } else {
        // With no pages left the entry is only checked here; the Registration removes it on
        // return.
        registry.running.modify(id, [&](const std::shared_ptr<RunningQuery>& held) {
            still_registered = held == registration.record();
        });
    }
    if (!still_registered) {
        // The result was stored before this check, so both stores have to be cleared again.
        registry.results.remove(id);
        registry.discard_full_values(id);
        return std::unexpected(query_cancelled());
    }
    return response;
}

}  // namespace

// keep_full_values has a second effect in run_registered: together with a statement that may
// write, it makes the delivered pages be kept.
QueryOptions interactive_query_options() {
    return QueryOptions{.preview_chars = kInteractivePreviewChars,
                        .page_bytes = kInteractivePageBytes,
                        .full_columns = {},
                        .server_cut_columns = {},
                        .keep_full_values = true,
                        .write_json = true};
}

// Accepts 32 digits, the 36-character hyphenated form, that form in braces (38), or after
// "urn:uuid:" (9 + 36 = 45). Going through the bytes gives different spellings of one id the same
// registry key. Braces around 32 bare digits make 34 characters and are refused.
std::optional<std::string> normalize_query_id(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
        text.remove_prefix(9);
    }
    auto bytes = uuid_bytes(text);
    if (!bytes) return std::nullopt;
    return uuid_text(*bytes);
}

Result<ExecuteResponse> run_query(QueryConnections& connections, const ExecuteRequest& request,
                                  QueryOptions options, std::optional<std::string_view> client_query_id,
                                  bool keep_rows, const CancellationToken* parent) {
    QueryRegistry& registry = connections.query_registry();
    // An exception from below becomes an Internal error. Unwinding destroys the Registration
    // first, so the run is already withdrawn when the error is returned.
    try {
        auto engine = connections.engine(request.connection_id);
        if (!engine) return std::unexpected(std::move(engine.error()));

        const CancellationToken token = parent ? parent->child() : CancellationToken();
        const std::uint64_t started_at_ms = now_epoch_ms();

        std::string id;
        if (client_query_id) {
            auto normalized = normalize_query_id(*client_query_id);
            if (!normalized) return fail(ErrorCode::Syntax, "Invalid query id");
            id = std::move(*normalized);
        } else {
            id = new_uuid_v4();
        }
        // A finished query keeps its id taken for as long as its entry stays in `results`.
        if (registry.results.contains(id)) return fail(ErrorCode::Syntax, "Query id already used");

        // This first record has no cursor, so a fetch_next_page that arrives before the first page
        // is ready gets an error. The page index it claims is lost with this record and does not
        // disturb the paging record's count.
        auto record = std::make_shared<RunningQuery>(request.connection_id, std::vector<ColumnMeta>{},
                                                     request.sql, token, nullptr, 0, started_at_ms);
        // The lookup and the insertion are one step, so of two runs with the same id only one gets
        // its own record back. The Registration is made after this test and so exists only for a
        // run that owns its entry.
        if (registry.running.get_or_insert_with(id, [&] { return record; }) != record)
            return fail(ErrorCode::Syntax, "Query id already running");
        Registration registration(registry, id, std::move(record));
        return run_registered(connections, **engine, request, options, registration, keep_rows);
    } catch (const std::exception& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

Result<ResultPage> fetch_next_page(QueryRegistry& registry, std::string_view query_id) {
    auto found = registry.running.get(query_id);
    if (!found) return std::unexpected(not_running());
    // Holding the record keeps it alive during the fetch even if its entry is removed meanwhile.
    const std::shared_ptr<RunningQuery> query = std::move(*found);

    const std::uint32_t page_index = query->claim_page_index();
    // Taking the cursor out gives this call sole use of it: a second fetch running at the same
    // time finds none and fails instead of reading from it too.
    std::unique_ptr<ResultCursor> cursor = query->take_cursor();
    if (!cursor) return fail(ErrorCode::Engine, "query cursor disposed");

    auto page = cursor->next_page(page_index, kLaterPageRows, query->cancel);
    if (!page) {
        // A failed page leaves the query registered with its cursor, so a later call can still
        // reach it.
        query->put_cursor(std::move(cursor));
        return std::unexpected(std::move(page.error()));
    }

    // Columns go out with page 0 only; pages that follow run_query's first one start at index 1
    // and carry an empty list.
    ResultPage out = result_page(*page, std::string(query_id), page_index,
                                 page_index == 0 ? query->columns : std::vector<ColumnMeta>{});
    registry.results.modify(query_id, [&](QueryState& kept) {
        // Recorded even when later rows are not kept, so a streamed result still knows that cells
        // were cut.
        if (!out.cell_truncations.empty()) kept.had_truncations = true;
        if (kept.keep_later_rows) {
            keep_page_rows(kept.editability.pk_columns, kept.columns, out.rows, page->full_values,
                           page->row_offset, kept.page_rows, out.cell_truncations);
        }
        if (kept.keeps_delivered_pages && !out.rows.empty())
            kept.delivered_pages.push_back(DeliveredPage{out.row_offset, out.rows, out.cell_truncations});
    });
    // Moved only now, because keep_page_rows above reads the same values.
    registry.keep_full_values(query_id, page->row_offset, std::move(page->full_values));

    // After the last page the entry is removed and the cursor ends with this call, so the next
    // fetch is told the query is finished.
    if (page->exhausted) {
        remove_running(registry, query_id, query);
    } else {
        query->put_cursor(std::move(cursor));
    }
    return out;
}

// Keeps no rows for editing: keep_rows is false for the first page, and keep_later_rows is
// switched off before the caller receives the response. The default options replace the
// interactive ones, and the id is always a new one.
Result<ExecuteResponse> run_query_streamed(QueryConnections& connections, const ExecuteRequest& request,
                                           const CancellationToken& job_token) {
    auto response = run_query(connections, request, QueryOptions{}, std::nullopt, false, &job_token);
    if (response)
        connections.query_registry().results.modify(response->query_id,
                                                    [](QueryState& kept) { kept.keep_later_rows = false; });
    return response;
}

json_read::Decoded<ExecuteRequest> de_execute_request(const boost::json::value& v) {
    using R = ExecuteRequest;
    using json_read::defaulted;
    using json_read::field;
    using json_read::optional;
    using json_read::read_string;
    using json_read::read_u32;
    const auto read_binds = [](const boost::json::value& b) { return de_cell_values(b); };
    // Built once, on the first call. Only connection_id and sql must be present: binds and the two
    // row limits fall back to defaults, while database, schema and the timeout stay unset when
    // absent.
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, json_read::required(read_string)),
        field("sql", &R::sql, json_read::required(read_string)),
        field("database", &R::database, optional(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("binds", &R::binds, defaulted(read_binds, Row{})),
        field("max_rows_page", &R::max_rows_page, defaulted(read_u32, kDefaultMaxRowsPage)),
        field("max_rows_total", &R::max_rows_total, defaulted(read_u32, kDefaultMaxRowsTotal)),
        field("statement_timeout_ms", &R::statement_timeout_ms, optional(json_read::read_u64)),
    };
    return json_read::read_record<R>(v, "struct ExecuteRequest", fields);
}

}  // namespace vennart
