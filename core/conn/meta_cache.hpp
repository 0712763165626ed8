// The metadata each open connection keeps for 60 seconds: table descriptions, foreign-key lists and the
// schema snapshot. Staleness is judged when an entry is read; nothing expires in the background.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/runtime/clock.hpp"

namespace vennart {

struct AppState;

inline constexpr std::uint64_t kMetaCacheTtlMs = 60000;

// A copy of the cached description, or none when missing, older than 60000 ms or the connection is not
// open.
std::optional<TableDetails> table_cache_get(AppState& state, std::string_view connection_id,
                                            const std::optional<std::string>& database,
                                            const std::optional<std::string>& schema, std::string_view table);
void table_cache_put(AppState& state, std::string_view connection_id, const std::optional<std::string>& database,
                     const std::optional<std::string>& schema, std::string_view table, TableDetails details);
// From the cache when fresh, else from the engine (stored on success). Blocking.
Result<TableDetails> describe_table_cached(AppState& state, std::string_view connection_id,
                                           const std::optional<std::string>& database,
                                           const std::optional<std::string>& schema, const std::string& table);
// After a structure change of (schema, table): drops every cached description of that table whatever its
// database part, every foreign-key list and the snapshot.
void invalidate_table_metadata(AppState& state, std::string_view connection_id,
                               const std::optional<std::string>& schema, std::string_view table);

// The snapshot while it is younger than 60000 ms.
std::optional<SchemaSnapshot> snapshot_cache_get(AppState& state, std::string_view connection_id);
void snapshot_cache_put(AppState& state, std::string_view connection_id, SchemaSnapshot snapshot);
std::optional<std::vector<ForeignKeyLink>> foreign_key_cache_get(AppState& state, std::string_view connection_id,
                                                                 const std::optional<std::string>& database,
                                                                 const std::optional<std::string>& schema);
void foreign_key_cache_put(AppState& state, std::string_view connection_id,
                           const std::optional<std::string>& database, const std::optional<std::string>& schema,
                           std::vector<ForeignKeyLink> links);

}  // namespace vennart
