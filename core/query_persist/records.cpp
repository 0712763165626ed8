#include "core/query_persist/records.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "core/model/json_duplicates.hpp"
#include "core/model/json_write.hpp"

namespace vennart {

namespace {

using json_read::Decoded;
using json_read::DecodeError;
using json_read::Fields;
using json_read::read_bool;
using json_read::read_string;
using json_read::read_u64;
using json_read::take;

constexpr std::string_view kSavedFields[] = {"id", "name", "sql", "updated_at"};
constexpr std::string_view kHistoryFields[] = {"id", "sql", "ran_at"};
constexpr std::string_view kTabFields[] = {"id", "title", "sql", "clean_sql", "title_locked"};
constexpr std::string_view kTabsStateFields[] = {"tabs", "active_tab_id"};
constexpr std::string_view kSettingsFields[] = {"remember_history", "persistence_enabled"};

void write_saved(JsonWriter& w, const SavedQuery& q) {
    w.begin_object();
    w.key("id").string(q.id);
    w.key("name").string(q.name);
    w.key("sql").string(q.sql);
    w.key("updated_at").uint(q.updated_at);
    w.end_object();
}

void write_history_entry(JsonWriter& w, const QueryHistoryEntry& e) {
    w.begin_object();
    w.key("id").string(e.id);
    w.key("sql").string(e.sql);
    w.key("ran_at").uint(e.ran_at);
    w.end_object();
}

void write_tab(JsonWriter& w, const PersistedQueryTab& t) {
    w.begin_object();
    w.key("id").string(t.id);
    w.key("title").string(t.title);
    w.key("sql").string(t.sql);
    w.key("clean_sql").string(t.clean_sql);
    w.key("title_locked").boolean(t.title_locked);
    w.end_object();
}

template <class T, class F>
std::string list_json(const std::vector<T>& items, F write_one) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const auto& item : items) write_one(w, item);
    w.end_array();
    return out;
}

Decoded<PersistedQueryTab> read_tab(const boost::json::value& v) {
    auto f = Fields::open(v, "struct PersistedQueryTab", kTabFields);
    if (!f) return std::unexpected(f.error());
    PersistedQueryTab t;
    DecodeError e;
    if (!take(f->required(0, read_string), t.id, e) || !take(f->required(1, read_string), t.title, e) ||
        !take(f->required(2, read_string), t.sql, e) || !take(f->required(3, read_string), t.clean_sql, e) ||
        !take(f->defaulted(4, read_bool, false), t.title_locked, e)) {
        return std::unexpected(e);
    }
    return t;
}

}  // namespace

std::string saved_queries_json(const std::vector<SavedQuery>& entries) {
    return list_json(entries, write_saved);
}

std::string history_json(const std::vector<QueryHistoryEntry>& entries) {
    return list_json(entries, write_history_entry);
}

std::string tabs_state_json(const PersistedQueryTabsState& state) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("tabs").begin_array();
    for (const auto& tab : state.tabs) write_tab(w, tab);
    w.end_array();
    w.key("active_tab_id");
    if (state.active_tab_id) {
        w.string(*state.active_tab_id);
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

std::string settings_json(const QueryPersistSettings& settings) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("remember_history").boolean(settings.remember_history);
    w.key("persistence_enabled").boolean(settings.persistence_enabled);
    w.end_object();
    return out;
}

std::string settings_file_text(const QueryPersistSettings& settings) {
    return fmt::format("{{\n  \"remember_history\": {},\n  \"persistence_enabled\": {}\n}}",
                       settings.remember_history, settings.persistence_enabled);
}

Decoded<SavedQuery> read_saved_query(const boost::json::value& v) {
    auto f = Fields::open(v, "struct SavedQuery", kSavedFields);
    if (!f) return std::unexpected(f.error());
    SavedQuery q;
    DecodeError e;
    if (!take(f->required(0, read_string), q.id, e) || !take(f->required(1, read_string), q.name, e) ||
        !take(f->required(2, read_string), q.sql, e) || !take(f->required(3, read_u64), q.updated_at, e)) {
        return std::unexpected(e);
    }
    return q;
}

Decoded<std::vector<SavedQuery>> read_saved_queries(const boost::json::value& v) {
    return json_read::read_list(v, read_saved_query);
}

Decoded<QueryHistoryEntry> read_history_entry(const boost::json::value& v) {
    auto f = Fields::open(v, "struct QueryHistoryEntry", kHistoryFields);
    if (!f) return std::unexpected(f.error());
    QueryHistoryEntry h;
    DecodeError e;
    if (!take(f->required(0, read_string), h.id, e) || !take(f->required(1, read_string), h.sql, e) ||
        !take(f->required(2, read_u64), h.ran_at, e)) {
        return std::unexpected(e);
    }
    return h;
}

Decoded<std::vector<QueryHistoryEntry>> read_history(const boost::json::value& v) {
    return json_read::read_list(v, read_history_entry);
}

Decoded<PersistedQueryTabsState> read_tabs_state(const boost::json::value& v) {
    auto f = Fields::open(v, "struct PersistedQueryTabsState", kTabsStateFields);
    if (!f) return std::unexpected(f.error());
    PersistedQueryTabsState s;
    DecodeError e;
    const auto tabs = [](const boost::json::value& t) { return json_read::read_list(t, read_tab); };
    if (!take(f->required(0, tabs), s.tabs, e) || !take(f->optional(1, read_string), s.active_tab_id, e)) {
        return std::unexpected(e);
    }
    return s;
}

Decoded<QueryPersistSettings> read_settings(const boost::json::value& v) {
    auto f = Fields::open(v, "struct QueryPersistSettings", kSettingsFields);
    if (!f) return std::unexpected(f.error());
    QueryPersistSettings s;
    DecodeError e;
    if (!take(f->defaulted(0, read_bool, true), s.remember_history, e) ||
        !take(f->defaulted(1, read_bool, true), s.persistence_enabled, e)) {
        return std::unexpected(e);
    }
    return s;
}

Decoded<boost::json::value> parse_record_text(std::string_view text) {
    if (const auto duplicate = json_read::find_duplicate_key(text)) {
        return std::unexpected(json_read::duplicate_field(duplicate->back()));
    }
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec);
    if (ec) return std::unexpected(DecodeError{ec.message()});
    return value;
}

}  // namespace vennart
