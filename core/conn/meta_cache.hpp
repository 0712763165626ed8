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
// After a structure change of a table: drops every cached description of a table of that name (ignoring
// ASCII case) whatever its database and schema parts, every foreign-key list and the snapshot. A reader may
// have named the table's schema differently (absent for the default one, or spelled out), and an edit must
// never be resolved against the shape the table had before the change.
void invalidate_table_metadata(AppState& state, std::string_view connection_id, std::string_view table);

// The snapshot while it is younger than 60000 ms.
std::optional<SchemaSnapshot> snapshot_cache_get(AppState& state, std::string_view connection_id);
void snapshot_cache_put(AppState& state, std::string_view connection_id, SchemaSnapshot snapshot);
// Puts one database's entry into the cached snapshot (a new empty one when none is cached): in place of
// the first entry of the same name, else last; the name leaves the pending list, `incomplete` follows that
// list and `fetched_at_ms` becomes now. Answers the merged snapshot, or none when the connection is not open.
std::optional<SchemaSnapshot> snapshot_cache_merge(AppState& state, std::string_view connection_id,
                                                   DatabaseEntry database);
void foreign_key_cache_clear(AppState& state, std::string_view connection_id);
std::optional<std::vector<ForeignKeyLink>> foreign_key_cache_get(AppState& state, std::string_view connection_id,
                                                                 const std::optional<std::string>& database,
                                                                 const std::optional<std::string>& schema);
void foreign_key_cache_put(AppState& state, std::string_view connection_id,
                           const std::optional<std::string>& database, const std::optional<std::string>& schema,
                           std::vector<ForeignKeyLink> links);

}  // namespace vennart
