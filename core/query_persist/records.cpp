/*
 * Turns the query-persistence records into JSON and back, using one field table per record so that
 * both directions agree on key names and order. Stored text passes through `parse_record_text`
 * first; the value it answers then goes to one of the `read_*` functions, which yields a record or
 * a `DecodeError`. List readers apply the single-record reader to the elements. The settings file
 * is the exception on the way out: its text is formatted by hand, while its reader still uses the
 * table.
 */
#include "core/query_persist/records.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "core/model/json_duplicates.hpp"
#include "core/model/json_write.hpp"

namespace vennart {

using json_read::Decoded;
using json_read::DecodeError;

namespace {

using json_read::defaulted;
using json_read::field;
using json_read::read_bool;
using json_read::read_string;
using json_read::read_u64;
using json_read::required;

// One table per record: it reads the record, writes its JSON form and states its shape.

const auto saved_fields = std::tuple{
    field("id", &SavedQuery::id, required(read_string)),
    field("name", &SavedQuery::name, required(read_string)),
    field("sql", &SavedQuery::sql, required(read_string)),
    field("updated_at", &SavedQuery::updated_at, required(read_u64)),
};

// Row order is part of the format: a record may also arrive as an array, so `["h1","select 1",5]`
// gives `id`, `sql` and `ran_at` in that order. Moving a row changes what such input means as well
// as the text written.
const auto history_fields = std::tuple{
    field("id", &QueryHistoryEntry::id, required(read_string)),
    field("sql", &QueryHistoryEntry::sql, required(read_string)),
    field("ran_at", &QueryHistoryEntry::ran_at, required(read_u64)),
};

// `title_locked` is the one field input may leave out; it then reads as false, like the struct's
// own initialiser.
const auto tab_fields = std::tuple{
    field("id", &PersistedQueryTab::id, required(read_string)),
    field("title", &PersistedQueryTab::title, required(read_string)),
    field("sql", &PersistedQueryTab::sql, required(read_string)),
    field("clean_sql", &PersistedQueryTab::clean_sql, required(read_string)),
    field("title_locked", &PersistedQueryTab::title_locked, defaulted(read_bool, false)),
};

Decoded<PersistedQueryTab> read_tab(const boost::json::value& v) {
    return json_read::read_record<PersistedQueryTab>(v, "struct PersistedQueryTab", tab_fields);
}

// Stands before `tabs_state_fields` because that table's initialiser names it.
Decoded<std::vector<PersistedQueryTab>> read_tabs(const boost::json::value& v) {
    return json_read::read_list(v, read_tab);
}

// `{"tabs":[]}` is a valid state with no active tab, but `{}` fails because `tabs` is required.
const auto tabs_state_fields = std::tuple{
    field("tabs", &PersistedQueryTabsState::tabs, required(read_tabs)),
    wire::null_when_absent(
        field("active_tab_id", &PersistedQueryTabsState::active_tab_id, json_read::optional(read_string))),
};

// Both default to true, so `{}` gives the same switches as a missing settings file.
const auto settings_fields = std::tuple{
    field("remember_history", &QueryPersistSettings::remember_history, defaulted(read_bool, true)),
    field("persistence_enabled", &QueryPersistSettings::persistence_enabled, defaulted(read_bool, true)),
};

}  // namespace

VENNART_WIRE_RECORD(SavedQuery, "SavedQuery", saved_fields)

VENNART_WIRE_RECORD(QueryHistoryEntry, "QueryHistoryEntry", history_fields)

VENNART_WIRE_RECORD(PersistedQueryTab, "PersistedQueryTab", tab_fields)

VENNART_WIRE_RECORD(PersistedQueryTabsState, "PersistedQueryTabsState", tabs_state_fields)

VENNART_WIRE_RECORD(QueryPersistSettings, "QueryPersistSettings", settings_fields)

std::string settings_file_text(const QueryPersistSettings& settings) {
    // Doubled braces print as single ones and bools as `true` or `false`, so nothing needs
    // escaping. The keys must match `settings_fields`: readers skip unknown keys, so a renamed one
    // would come back as its default.
    return fmt::format("{{\n  \"remember_history\": {},\n  \"persistence_enabled\": {}\n}}",
                       settings.remember_history, settings.persistence_enabled);
}

Decoded<SavedQuery> read_saved_query(const boost::json::value& v) {
    return json_read::read_record<SavedQuery>(v, "struct SavedQuery", saved_fields);
}

Decoded<std::vector<SavedQuery>> read_saved_queries(const boost::json::value& v) {
    return json_read::read_list(v, read_saved_query);
}

Decoded<QueryHistoryEntry> read_history_entry(const boost::json::value& v) {
    return json_read::read_record<QueryHistoryEntry>(v, "struct QueryHistoryEntry", history_fields);
}

Decoded<std::vector<QueryHistoryEntry>> read_history(const boost::json::value& v) {
    return json_read::read_list(v, read_history_entry);
}

Decoded<PersistedQueryTabsState> read_tabs_state(const boost::json::value& v) {
    return json_read::read_record<PersistedQueryTabsState>(v, "struct PersistedQueryTabsState",
                                                           tabs_state_fields);
}

Decoded<QueryPersistSettings> read_settings(const boost::json::value& v) {
    return json_read::read_record<QueryPersistSettings>(v, "struct QueryPersistSettings", settings_fields);
}

Decoded<boost::json::value> parse_record_text(std::string_view text) {
    // Must look at the raw text: Boost.JSON keeps the last of repeated keys, so
    // `{"id":"a","id":"b"}` would parse as "b" with no trace of the repetition.
    if (const auto duplicate = json_read::find_duplicate_key(text)) {
        return std::unexpected(json_read::duplicate_field(duplicate->back()));
    }
    boost::system::error_code ec;
    // With an error code, bad syntax and empty text are reported through `ec` instead of an
    // exception.
    boost::json::value value = boost::json::parse(text, ec);
    if (ec) return std::unexpected(DecodeError{ec.message()});
    return value;
}

}  // namespace vennart
