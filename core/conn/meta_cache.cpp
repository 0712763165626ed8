/*
 * Reads and writes the cached metadata that hangs on each open connection. Each access goes
 * through with_connection, which holds the registry entry while a short lambda locks the mutex of
 * one cache and copies or moves data across. When the connection is not open the lambda does not
 * run, so a lookup answers none and a store is dropped without a sign. Tables, foreign keys and
 * the snapshot have a mutex each, and no function here holds two of them at once. A stale entry is
 * passed over by lookups and stays until it is replaced or invalidated.
 */
#include "core/conn/meta_cache.hpp"

#include "core/conn/app_state.hpp"
#include "core/conn/open_connections.hpp"
#include "core/text/ascii.hpp"

namespace vennart {

namespace {

// A clock that stepped back gives age 0 instead of wrapping round: now 5000 and stored 8000 would
// otherwise become a huge unsigned number and expire the entry at once.
std::uint64_t age_ms(std::uint64_t now, std::uint64_t stored) {
    return now > stored ? now - stored : 0;
}

// Runs `f(OpenConnection&)` while the registry entry is held; false when the connection is not open.
template <class F>
bool with_connection(AppState& state, std::string_view connection_id, F&& f) {
    // `f` runs inside the registry's read, so it should stay short and must not call back into the
    // registry or an engine. The callers here ignore the result and let an untouched `out` stand
    // for a closed connection.
    return state.connections.read(connection_id,
                                  [&](const std::shared_ptr<OpenConnection>& entry) { f(*entry); });
}

}  // namespace

std::optional<TableDetails> table_cache_get(AppState& state, std::string_view connection_id,
                                            const std::optional<std::string>& database,
                                            const std::optional<std::string>& schema,
                                            std::string_view table) {
    std::optional<TableDetails> out;
    const std::string key = table_cache_key(database, schema, table);
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        std::lock_guard lock(conn.meta.tables_mutex);
        auto it = conn.meta.tables.find(key);
        if (it == conn.meta.tables.end()) return;
        // An age of exactly 60000 ms is still a hit and 60001 is a miss; the snapshot's limit is
        // one millisecond tighter.
        if (age_ms(state.clock_ms(), it->second.first) > kMetaCacheTtlMs) return;
        out = it->second.second;
    });
    return out;
}

void table_cache_put(AppState& state, std::string_view connection_id,
                     const std::optional<std::string>& database, const std::optional<std::string>& schema,
                     std::string_view table, TableDetails details) {
    std::string key = table_cache_key(database, schema, table);
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        const std::uint64_t now = state.clock_ms();
        std::lock_guard lock(conn.meta.tables_mutex);
        // Replacing an existing entry also restarts its age. Moving the key and details out of the
        // captures is sound because the lambda runs at most once.
        conn.meta.tables.insert_or_assign(std::move(key), std::pair{now, std::move(details)});
    });
}

// No lock is held between the miss and the store, so a slow catalogue read does not block other
// users of the cache. Two callers that miss together both ask the engine, and the later store
// replaces the earlier one.
Result<TableDetails> describe_table_cached(AppState& state, std::string_view connection_id,
                                           const std::optional<std::string>& database,
                                           const std::optional<std::string>& schema,
                                           const std::string& table) {
    if (auto hit = table_cache_get(state, connection_id, database, schema, table)) return std::move(*hit);
    auto engine = get_open_connection(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto details = (*engine)->describe_table(database, schema, table);
    // A failure is not cached, so the next call asks the engine again.
    if (!details) return details;
    table_cache_put(state, connection_id, database, schema, table, *details);
    return details;
}

void invalidate_table_metadata(AppState& state, std::string_view connection_id, std::string_view table) {
    // Keys end with NUL and the table name; a same-named table of another schema loses its description
    // too, which costs one more read of the catalogue and nothing else.
    const std::string tail = '\0' + std::string(table);
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        {
            std::lock_guard lock(conn.meta.tables_mutex);
            std::erase_if(conn.meta.tables, [&](const auto& entry) {
                const std::string& key = entry.first;
                // The length test must come first: for a shorter key the unsigned subtraction
                // would wrap and substr would throw. The NUL in the tail makes the whole table
                // name match: "users" drops a key ending in NUL and "Users", but not one ending in
                // "all_users", where the byte before "users" is an underscore.
                return key.size() >= tail.size() &&
                       equals_ignore_ascii_case(std::string_view(key).substr(key.size() - tail.size()), tail);
            });
        }
        {
            std::lock_guard lock(conn.meta.foreign_keys_mutex);
            // The lists are keyed by database and schema, not by table, so the key cannot tell
            // which ones mention the changed table and all of them go.
            conn.meta.foreign_keys.clear();
        }
        // The two locks above were released at the end of their blocks, so this one is taken alone
        // and the three mutexes need no fixed order.
        std::lock_guard lock(conn.meta.snapshot_mutex);
        conn.meta.snapshot.reset();
    });
}

std::optional<SchemaSnapshot> snapshot_cache_get(AppState& state, std::string_view connection_id) {
    std::optional<SchemaSnapshot> out;
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        std::lock_guard lock(conn.meta.snapshot_mutex);
        if (!conn.meta.snapshot) return;
        // Here an age of exactly 60000 ms is already stale, unlike the table and foreign-key
        // lookups.
        if (age_ms(state.clock_ms(), conn.meta.snapshot->fetched_at_ms) >= kMetaCacheTtlMs) return;
        out = conn.meta.snapshot;
    });
    return out;
}

// The snapshot is stored with the fetched_at_ms it arrives with, so its age counts from the
// caller's stamp, whereas the other stores here stamp the time themselves.
void snapshot_cache_put(AppState& state, std::string_view connection_id, SchemaSnapshot snapshot) {
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        std::lock_guard lock(conn.meta.snapshot_mutex);
        conn.meta.snapshot = std::move(snapshot);
    });
}

std::optional<SchemaSnapshot> snapshot_cache_merge(AppState& state, std::string_view connection_id,
                                                   DatabaseEntry database) {
    std::optional<SchemaSnapshot> out;
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        const std::uint64_t now = state.clock_ms();
        std::lock_guard lock(conn.meta.snapshot_mutex);
        // Works on a copy, and does not check the age: a cached snapshot past its limit is still
        // the base for the merge.
        SchemaSnapshot merged = conn.meta.snapshot.value_or(SchemaSnapshot{.fetched_at_ms = now});
        const auto same = std::ranges::find(merged.databases, database.name, &DatabaseEntry::name);
        // This has to precede the moves below, which may empty database.name. It changes only the
        // pending list, so the iterator `same` stays valid.
        std::erase(merged.pending_databases, database.name);
        if (same != merged.databases.end()) {
            *same = std::move(database);
        } else {
            merged.databases.push_back(std::move(database));
        }
        // With a and b pending, merging a leaves b and the snapshot incomplete; merging b then
        // empties the list and clears the flag.
        merged.incomplete = !merged.pending_databases.empty();
        merged.fetched_at_ms = now;
        // The cache takes a copy first, and only then is the original moved out as the answer; the
        // other order would cache a moved-from snapshot.
        conn.meta.snapshot = merged;
        out = std::move(merged);
    });
    return out;
}

// Leaves table descriptions and the snapshot in place, unlike invalidate_table_metadata.
void foreign_key_cache_clear(AppState& state, std::string_view connection_id) {
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        std::lock_guard lock(conn.meta.foreign_keys_mutex);
        conn.meta.foreign_keys.clear();
    });
}

// None means that the list must be fetched, while an empty vector is a valid hit for a schema
// whose stored list had no links. The list is copied under the mutex, so the caller's copy is
// unaffected by a later clear.
std::optional<std::vector<ForeignKeyLink>> foreign_key_cache_get(AppState& state,
                                                                 std::string_view connection_id,
                                                                 const std::optional<std::string>& database,
                                                                 const std::optional<std::string>& schema) {
    std::optional<std::vector<ForeignKeyLink>> out;
    const std::string key = foreign_key_cache_key(database, schema);
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        std::lock_guard lock(conn.meta.foreign_keys_mutex);
        auto it = conn.meta.foreign_keys.find(key);
        if (it == conn.meta.foreign_keys.end()) return;
        if (age_ms(state.clock_ms(), it->second.first) > kMetaCacheTtlMs) return;
        out = it->second.second;
    });
    return out;
}

void foreign_key_cache_put(AppState& state, std::string_view connection_id,
                           const std::optional<std::string>& database,
                           const std::optional<std::string>& schema, std::vector<ForeignKeyLink> links) {
    std::string key = foreign_key_cache_key(database, schema);
    with_connection(state, connection_id, [&](OpenConnection& conn) {
        const std::uint64_t now = state.clock_ms();
        std::lock_guard lock(conn.meta.foreign_keys_mutex);
        // Replaces the whole list for this database and schema and restarts its age; links from an
        // earlier list are not merged in.
        conn.meta.foreign_keys.insert_or_assign(std::move(key), std::pair{now, std::move(links)});
    });
}

}  // namespace vennart
