// Running a statement whose result is read page by page: registration, the first page, editability, the
// kept result, later pages. Every call blocks on engine work; callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/engines/contract.hpp"
#include "core/model/json_read.hpp"
#include "core/model/records.hpp"
#include "core/query/query_registry.hpp"

namespace vennart {

inline constexpr std::uint32_t kDefaultMaxRowsPage = kDefaultPageRows;
inline constexpr std::uint32_t kDefaultMaxRowsTotal = 100000;
inline constexpr std::uint32_t kMaxFirstPageRows = 5000;
inline constexpr std::uint32_t kLaterPageRows = 1000;

// What a run needs of the open connections and nothing more: the engine of one, whether its profile is
// read-only, its cached table descriptions, and the registry that holds the runs. The connection layer
// implements it over its open connections, so that running a statement does not depend on that layer.
class QueryConnections {
  public:
    // "connection not open", or the tunnel error when the connection's tunnel is gone.
    virtual Result<EngineHandle> engine(std::string_view connection_id) = 0;
    // True when the connection is open and its profile prefers read-only.
    virtual bool read_only(std::string_view connection_id) = 0;
    // A copy of the connection's fresh cached description of the table, or none.
    virtual std::optional<TableDetails> cached_table(std::string_view connection_id,
                                                     const std::optional<std::string>& database,
                                                     const std::optional<std::string>& schema,
                                                     std::string_view table) = 0;
    virtual void cache_table(std::string_view connection_id, const std::optional<std::string>& database,
                             const std::optional<std::string>& schema, std::string_view table,
                             TableDetails details) = 0;
    virtual QueryRegistry& query_registry() = 0;

  protected:
    ~QueryConnections() = default;
};

// The page shaping of interactive runs (`query_execute`): text cut at 1024 characters, 8 MiB pages, full
// values of cut cells kept.
QueryOptions interactive_query_options();

// A UUID in any of its accepted spellings (hyphenated, 32 digits, braced, `urn:uuid:`; digits in either
// case), written in lower-case hyphenated form; none when the text is no UUID.
std::optional<std::string> normalize_query_id(std::string_view text);

// Starts the statement and answers its first page. `client_query_id` is the caller's choice of id;
// without one the query gets a random one. `keep_rows` keeps the first page's rows for cell edits. The
// query's token is a child of `parent` when given, so that cancelling a job stops its running statement.
Result<ExecuteResponse> run_query(QueryConnections& connections, const ExecuteRequest& request,
                                  QueryOptions options, std::optional<std::string_view> client_query_id,
                                  bool keep_rows, const CancellationToken* parent = nullptr);

// The next page of a query that still has its cursor.
Result<ResultPage> fetch_next_page(QueryRegistry& registry, std::string_view query_id);

// The streaming jobs' form (exports): whole values, no page budget, a random id, and no rows kept, so that
// paging a result of any length to its end holds one page at a time. The query is cancelled with the job.
Result<ExecuteResponse> run_query_streamed(QueryConnections& connections, const ExecuteRequest& request,
                                           const CancellationToken& job_token);

// The request of `query_execute`, defaults filled: no binds, 1000 rows a page, 100000 rows in all.
json_read::Decoded<ExecuteRequest> de_execute_request(const boost::json::value& v);

}  // namespace vennart
