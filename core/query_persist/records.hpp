// The records of query persistence: saved queries, history entries, the editor's tabs and the two
// switches, with their compact JSON forms (the plaintext of a scope file and the commands' answers) and
// their readers (for scope files and IPC arguments alike).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/model/json_read.hpp"
#include "core/model/wire.hpp"

namespace vennart {

struct SavedQuery {
    std::string id;
    std::string name;
    std::string sql;
    std::uint64_t updated_at = 0;
    bool operator==(const SavedQuery&) const = default;
};

struct QueryHistoryEntry {
    std::string id;
    std::string sql;
    std::uint64_t ran_at = 0;
    bool operator==(const QueryHistoryEntry&) const = default;
};

struct PersistedQueryTab {
    std::string id;
    std::string title;
    std::string sql;
    std::string clean_sql;
    bool title_locked = false;
    bool operator==(const PersistedQueryTab&) const = default;
};

struct PersistedQueryTabsState {
    std::vector<PersistedQueryTab> tabs;
    std::optional<std::string> active_tab_id;
    bool operator==(const PersistedQueryTabsState&) const = default;
};

struct QueryPersistSettings {
    bool remember_history = true;
    bool persistence_enabled = true;
    bool operator==(const QueryPersistSettings&) const = default;
};

// Compact JSON in field order; `active_tab_id` is written as null when absent.
VENNART_WIRE_TYPE(SavedQuery);
VENNART_WIRE_TYPE(QueryHistoryEntry);
VENNART_WIRE_TYPE(PersistedQueryTab);
VENNART_WIRE_TYPE(PersistedQueryTabsState);
VENNART_WIRE_TYPE(QueryPersistSettings);
// The text of `settings.json`: two indented lines, no line feed after the closing brace.
std::string settings_file_text(const QueryPersistSettings& settings);

// Readers of an already parsed value: an object keyed by field name (unknown keys skipped) or an array
// of the field values in order; integers from 0 to 2^64 - 1.
json_read::Decoded<SavedQuery> read_saved_query(const boost::json::value& v);
json_read::Decoded<std::vector<SavedQuery>> read_saved_queries(const boost::json::value& v);
json_read::Decoded<QueryHistoryEntry> read_history_entry(const boost::json::value& v);
json_read::Decoded<std::vector<QueryHistoryEntry>> read_history(const boost::json::value& v);
json_read::Decoded<PersistedQueryTabsState> read_tabs_state(const boost::json::value& v);
json_read::Decoded<QueryPersistSettings> read_settings(const boost::json::value& v);

// Parses a whole text as one JSON value: anything but white space after it, and a key repeated within
// one object ("duplicate field `{}`"), fail.
json_read::Decoded<boost::json::value> parse_record_text(std::string_view text);

}  // namespace vennart
