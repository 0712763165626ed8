/*
 * Turns a command's success value into the JSON text of its answer, through one overload for each
 * answer type. The command table's `answer_of` calls them, and the type of the value alone decides
 * which one runs. Failures and results without a value are dealt with there and do not reach these
 * functions. Most overloads hand the value to the writer declared beside its type, while plain
 * texts, counts and result pages are put together here.
 */
#include "app/ipc/answers.hpp"

#include "core/browse/browse_json.hpp"
#include "core/conn/open_connections.hpp"
#include "core/conn/profile_commands.hpp"
#include "core/engines/schema_json.hpp"
#include "core/model/json_write.hpp"
#include "core/model/records.hpp"
#include "core/profile/connection_records.hpp"
#include "core/query/editability.hpp"
#include "core/query_persist/migration.hpp"
#include "core/query_persist/records.hpp"
#include "core/ssh/hop_probe.hpp"
#include "platform/update_commands.hpp"

namespace vennart::ipc {

// The text is already JSON, so it is moved out as it stands; passing it through the string
// overload below would quote it a second time. It takes only an rvalue, which `answer_of` provides
// by moving the value out of the result.
std::string answer_json(JsonText&& written) {
    return std::move(written.json);
}

// Quotes and escapes the text: the two characters `ok` become the four characters `"ok"`.
std::string answer_json(const std::string& text) {
    std::string out;
    JsonWriter(out).string(text);
    return out;
}

std::string answer_json(const ConnectionSummary& summary) {
    return connection_summary_json(summary);
}

// The list has a writer of its own, so its elements do not pass through the single-summary
// overload above.
std::string answer_json(const std::vector<ConnectionSummary>& summaries) {
    return connection_summaries_json(summaries);
}

std::string answer_json(const ConnectionInfo& info) {
    return connection_info_json(info);
}

std::string answer_json(const ConnectionTestResult& result) {
    return connection_test_result_json(result);
}

std::string answer_json(const SshTestResult& result) {
    return ssh_test_result_json(result);
}

std::string answer_json(const RevealedSecrets& secrets) {
    return revealed_secrets_json(secrets);
}

std::string answer_json(const ExecuteResponse& response) {
    return ser_execute_response(response);
}

// The page writer appends to a writer it is given instead of returning text, so the buffer is made
// here and must outlive `w`.
std::string answer_json(const ResultPage& page) {
    std::string out;
    JsonWriter w(out);
    ser_result_page(w, page);
    return out;
}

std::string answer_json(const TableCount& count) {
    return ser_table_count(count);
}

std::string answer_json(const CellFetchResponse& response) {
    return ser_cell_fetch_response(response);
}

std::string answer_json(const QueryEditability& editability) {
    return query_editability_json(editability);
}

std::string answer_json(const UpdateCheckResult& result) {
    return to_json(result);
}

std::string answer_json(std::uint32_t count) {
    return std::to_string(count);
}

// The digits are written in full, but a reader that keeps numbers as doubles is exact only up to
// 2^53, 9007199254740992.
std::string answer_json(std::uint64_t count) {
    return std::to_string(count);
}

std::string answer_json(const SchemaSnapshot& snapshot) {
    return schema_snapshot_json(snapshot);
}

std::string answer_json(const TableDetails& details) {
    return table_details_json(details);
}

std::string answer_json(const std::vector<ForeignKeyLink>& links) {
    return foreign_key_links_json(links);
}

std::string answer_json(const TableDdl& ddl) {
    return table_ddl_json(ddl);
}

std::string answer_json(const UpdatePreview& preview) {
    return update_preview_json(preview);
}

std::string answer_json(const UpdateApplied& applied) {
    return update_applied_json(applied);
}

std::string answer_json(const QueryPersistSettings& settings) {
    return settings_json(settings);
}

std::string answer_json(const PersistedQueryTabsState& state) {
    return tabs_state_json(state);
}

std::string answer_json(const std::vector<QueryHistoryEntry>& entries) {
    return history_json(entries);
}

std::string answer_json(const std::vector<SavedQuery>& entries) {
    return saved_queries_json(entries);
}

std::string answer_json(const QueryPersistMigrateResult& result) {
    return migrate_result_json(result);
}

}  // namespace vennart::ipc
