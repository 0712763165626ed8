/*
 * Answers table browses, row counts and single-cell reads for an open connection. The table
 * commands look up the engine kind and the cached table description, have helpers turn these and
 * the request into a query, run it through `run_query` and shape the response. Queries of one
 * command share the client's query id through `state.queries`, so an earlier one has to be
 * disposed before the next starts. `cell_fetch_by_query` runs no query and reads a value kept from
 * an earlier result.
 */
#include "core/browse/browse_commands.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "core/conn/meta_cache.hpp"
#include "core/conn/open_connections.hpp"
#include "core/profile/profiles.hpp"
#include "core/query/executor.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

// The view borrows the characters of `id`, so the string has to outlive the call it is passed to;
// here it is a field of the request.
std::optional<std::string_view> client_id(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    return std::string_view(*id);
}

// Internal queries keep no rows: nothing edits their results, and they are disposed once read.
Result<ExecuteResponse> run_internal(AppState& state, const PlannedQuery& query,
                                     const std::optional<std::string>& client_query_id) {
    return run_query(state, query.request, query.options, client_id(client_query_id), false);
}

// A one-row query, disposed as soon as it has answered, so that its id is free for the next internal query
// of the same command.
Result<ExecuteResponse> run_and_dispose(AppState& state, const PlannedQuery& query,
                                        const std::optional<std::string>& client_query_id) {
    auto response = run_internal(state, query, client_query_id);
    // Only a success carries a query id to dispose. Callers still read the response after this, so
    // they must take what they need from it and not look the query up by id.
    if (response) state.queries.dispose_query(response->query_id);
    return response;
}

// Two levels of absence: the outer error means the query failed, an empty inner value means it
// answered without a usable count.
Result<std::optional<std::int64_t>> run_count_query(AppState& state, const PreparedTable& prepared,
                                                    const TableCountRequest& request,
                                                    BoundStatement statement, Clock::time_point deadline) {
    // The time left is taken when the query is built, so a second call with the same deadline gets
    // only what the first left over: after a first query of 300 ms, about 300 ms less.
    const PlannedQuery query =
        count_query(prepared, request, std::move(statement), count_time_left_ms(deadline, Clock::now()));
    auto response = run_and_dispose(state, query, request.client_query_id);
    if (!response) return std::unexpected(std::move(response.error()));
    return count_from_response(*response);
}

Result<EngineKind> engine_kind(AppState& state, std::string_view connection_id) {
    auto engine = get_open_connection(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    return (*engine)->kind();
}

// Engine calls may throw from deep inside a library; the command answers that as `Internal`.
template <class F>
auto guarded(F&& run) -> decltype(run()) {
    // Catches only what derives from `std::exception`; anything else passes through. `run` must
    // return a `Result`, since the failure is converted to its return type.
    try {
        return run();
    } catch (const std::exception& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

}  // namespace

Result<PreparedTable> prepare_table_query(AppState& state, const std::string& connection_id,
                                          const std::optional<std::string>& database,
                                          const std::optional<std::string>& schema, const std::string& table,
                                          const std::optional<FilterSpec>& filter) {
    auto kind = engine_kind(state, connection_id);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // The same trimmed name goes to the description lookup and to the prepared table, so both
    // refer to one database. Schema and table are passed on as given.
    const std::optional<std::string> trimmed = trimmed_or_none(database);
    auto description = describe_table_cached(state, connection_id, trimmed, schema, table);
    if (!description) return std::unexpected(std::move(description.error()));
    return prepare_described_table(*kind, std::move(*description), trimmed, schema, table, filter);
}

Result<ExecuteResponse> browse_table(AppState& state, const TableBrowseRequest& request) {
    return guarded([&]() -> Result<ExecuteResponse> {
        auto prepared = prepare_table_query(state, request.connection_id, request.database, request.schema,
                                            request.table, request.filter);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        // Planned before the total is counted, so a request that cannot be planned fails without
        // running either query.
        auto plan = build_browse_plan(*prepared, request);
        if (!plan) return std::unexpected(std::move(plan.error()));

        std::optional<std::uint64_t> total;
        if (request.include_total) {
            auto counted =
                run_and_dispose(state, browse_total_query(*prepared, request), request.client_query_id);
            // The total is a courtesy: only a cancel, which is meant for the whole browse, ends it.
            if (counted) {
                // After any failure other than a cancel `total` stays empty and the page is still
                // fetched.
                total = browse_total_from(*counted);
            } else if (counted.error().code == ErrorCode::Cancelled) {
                return std::unexpected(std::move(counted.error()));
            }
        }

        // Not disposed here, unlike the total: the page's query id goes back to the caller with
        // the response.
        auto page =
            run_internal(state, browse_page_query(*prepared, *plan, request), request.client_query_id);
        if (!page) return std::unexpected(std::move(page.error()));
        return finish_browse_response(*prepared, *plan, std::move(*page), total);
    });
}

Result<TableCount> table_count(AppState& state, const TableCountRequest& request) {
    return guarded([&]() -> Result<TableCount> {
        auto prepared = prepare_table_query(state, request.connection_id, request.database, request.schema,
                                            request.table, request.filter);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        // One budget for the count and the estimate; describing the table is not part of it.
        const Clock::time_point deadline = Clock::now() + kCountBudget;

        // A failure of this first count ends the command, whereas a failed estimate below does
        // not.
        auto counted = run_count_query(state, *prepared, request, capped_count_sql(*prepared), deadline);
        if (!counted) return std::unexpected(std::move(counted.error()));
        // When the capped count settles the answer, the estimate query is never run.
        if (auto answer = count_without_estimate(*prepared, *counted)) return *answer;

        auto estimate =
            run_count_query(state, *prepared, request, estimate_count_sql(*prepared, request), deadline);
        if (!estimate) {
            if (estimate.error().code == ErrorCode::Cancelled)
                return std::unexpected(std::move(estimate.error()));
            // A failed estimate, running out of time included, is answered like one that gave no
            // number; only a cancel is reported as an error.
            return count_with_estimate(std::nullopt);
        }
        return count_with_estimate(*estimate);
    });
}

Result<CellFetchResponse> cell_fetch(AppState& state, const CellFetchRequest& request) {
    return guarded([&]() -> Result<CellFetchResponse> {
        auto kind = engine_kind(state, request.connection_id);
        if (!kind) return std::unexpected(std::move(kind.error()));
        // Described directly and not through `prepare_table_query`, because a cell request has no
        // filter to prepare.
        auto description = describe_table_cached(
            state, request.connection_id, trimmed_or_none(request.database), request.schema, request.table);
        if (!description) return std::unexpected(std::move(description.error()));
        auto plan = plan_cell_fetch(*kind, *description, request);
        if (!plan) return std::unexpected(std::move(plan.error()));

        auto fetched = run_and_dispose(state, cell_fetch_query(request, *plan), request.client_query_id);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        // The plan that built the query also reads its result, so the two have to stay in step.
        auto value = cell_fetch_value(*plan, *fetched);
        if (!value) return std::unexpected(std::move(value.error()));
        return CellFetchResponse{.value = std::move(*value)};
    });
}

Result<CellFetchResponse> cell_fetch_by_query(AppState& state, const CellFetchByQueryRequest& request) {
    // Needs no connection: the value is found by query id, row and column alone. A miss is an
    // ordinary outcome, answered with a hint to run the query again.
    auto value = state.queries.full_value_store.get(request.query_id, request.row, request.col);
    if (!value) {
        return std::unexpected(
            with_hint(make_error(ErrorCode::Engine, "That value is not available any more."),
                      "Re-run the query to see it in full."));
    }
    return CellFetchResponse{.value = std::move(*value)};
}

}  // namespace vennart
