// How a command's success value is written as its answer: one `answer_json` per kind of value, chosen by
// the type the command's function gives back (command_table.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vennart {
struct CellFetchResponse;
struct ForeignKeyLink;
struct ConnectionInfo;
struct ConnectionSummary;
struct ConnectionTestResult;
struct ExecuteResponse;
struct PersistedQueryTabsState;
struct QueryHistoryEntry;
struct QueryPersistMigrateResult;
struct QueryPersistSettings;
struct QueryEditability;
struct ResultPage;
struct RevealedSecrets;
struct SavedQuery;
struct SchemaSnapshot;
struct SshTestResult;
struct TableCount;
struct TableDdl;
struct TableDetails;
struct UpdateApplied;
struct UpdateCheckResult;
struct UpdatePreview;
}  // namespace vennart

namespace vennart::ipc {

// An answer already written as JSON, handed on as it is.
struct JsonText {
    std::string json;
};

std::string answer_json(JsonText&& written);
// A text answers as a JSON string.
std::string answer_json(const std::string& text);
std::string answer_json(const ConnectionSummary& summary);
std::string answer_json(const std::vector<ConnectionSummary>& summaries);
std::string answer_json(const ConnectionInfo& info);
std::string answer_json(const ConnectionTestResult& result);
std::string answer_json(const SshTestResult& result);
// Holds the secrets in the clear; the answer is moved on without further copies.
std::string answer_json(const RevealedSecrets& secrets);
std::string answer_json(const ExecuteResponse& response);
std::string answer_json(const ResultPage& page);
std::string answer_json(const TableCount& count);
std::string answer_json(const CellFetchResponse& response);
std::string answer_json(const QueryEditability& editability);
std::string answer_json(const UpdateCheckResult& result);
// A count answers as a JSON number.
std::string answer_json(std::uint32_t count);
std::string answer_json(std::uint64_t count);
std::string answer_json(const SchemaSnapshot& snapshot);
std::string answer_json(const TableDetails& details);
std::string answer_json(const std::vector<ForeignKeyLink>& links);
std::string answer_json(const TableDdl& ddl);
std::string answer_json(const UpdatePreview& preview);
std::string answer_json(const UpdateApplied& applied);
std::string answer_json(const QueryPersistSettings& settings);
std::string answer_json(const PersistedQueryTabsState& state);
std::string answer_json(const std::vector<QueryHistoryEntry>& entries);
std::string answer_json(const std::vector<SavedQuery>& entries);
std::string answer_json(const QueryPersistMigrateResult& result);

// Nothing answers as null.
template <class T>
std::string answer_json(const std::optional<T>& value) {
    if (!value) return "null";
    return answer_json(*value);
}

}  // namespace vennart::ipc
