#include "core/engines/schema_json.hpp"

namespace vennart {

namespace {

void ser_texts(JsonWriter& w, std::string_view key, const std::vector<std::string>& texts) {
    w.key(key).begin_array();
    for (const auto& text : texts) w.string(text);
    w.end_array();
}

void ser_text_or_null(JsonWriter& w, std::string_view key, const std::optional<std::string>& text) {
    w.key(key);
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

}  // namespace

void ser_table_entry(JsonWriter& w, const TableEntry& entry) {
    w.begin_object().key("name").string(entry.name);
    if (entry.schema) w.key("schema").string(*entry.schema);
    if (entry.database) w.key("database").string(*entry.database);
    w.key("kind").string(entry.kind).end_object();
}

std::string schema_snapshot_json(const SchemaSnapshot& snapshot) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("databases").begin_array();
    for (const auto& database : snapshot.databases) {
        w.begin_object().key("name").string(database.name).key("schemas").begin_array();
        for (const auto& schema : database.schemas) {
            w.begin_object().key("name").string(schema.name).key("tables").begin_array();
            for (const auto& table : schema.tables) ser_table_entry(w, table);
            w.end_array().end_object();
        }
        w.end_array().end_object();
    }
    w.end_array();
    w.key("fetched_at_ms").uint(snapshot.fetched_at_ms);
    w.key("incomplete").boolean(snapshot.incomplete);
    ser_texts(w, "pending_databases", snapshot.pending_databases);
    w.end_object();
    return out;
}

std::string table_details_json(const TableDetails& details) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("table");
    ser_table_entry(w, details.table);
    w.key("columns").begin_array();
    for (const auto& column : details.columns) {
        w.begin_object().key("name").string(column.name).key("type_name").string(column.type_name);
        w.key("type_kind").string(type_kind_name(column.type_kind));
        w.key("nullable").boolean(column.nullable).key("primary_key").boolean(column.primary_key);
        ser_text_or_null(w, "default_value", column.default_value);
        w.end_object();
    }
    w.end_array().key("indexes").begin_array();
    for (const auto& index : details.indexes) {
        w.begin_object().key("name").string(index.name).key("unique").boolean(index.unique);
        ser_texts(w, "columns", index.columns);
        w.end_object();
    }
    w.end_array().key("foreign_keys").begin_array();
    for (const auto& fk : details.foreign_keys) {
        w.begin_object().key("name").string(fk.name);
        ser_texts(w, "columns", fk.columns);
        ser_text_or_null(w, "ref_schema", fk.ref_schema);
        w.key("ref_table").string(fk.ref_table);
        ser_texts(w, "ref_columns", fk.ref_columns);
        w.end_object();
    }
    w.end_array().end_object();
    return out;
}

std::string foreign_key_links_json(const std::vector<ForeignKeyLink>& links) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const auto& link : links) {
        w.begin_object().key("name").string(link.name);
        ser_text_or_null(w, "from_schema", link.from_schema);
        w.key("from_table").string(link.from_table);
        ser_texts(w, "from_columns", link.from_columns);
        ser_text_or_null(w, "to_schema", link.to_schema);
        w.key("to_table").string(link.to_table);
        ser_texts(w, "to_columns", link.to_columns);
        w.end_object();
    }
    w.end_array();
    return out;
}

std::string table_ddl_json(const TableDdl& ddl) {
    std::string out;
    JsonWriter(out).begin_object().key("table").string(ddl.table).key("ddl").string(ddl.ddl).end_object();
    return out;
}

std::string update_preview_json(const UpdatePreview& preview) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("sql").string(preview.sql).key("preview_rows_affected_hint");
    if (preview.preview_rows_affected_hint) {
        w.uint(*preview.preview_rows_affected_hint);
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

std::string update_applied_json(const UpdateApplied& applied) {
    std::string out;
    JsonWriter(out).begin_object().key("rows_affected").uint(applied.rows_affected).end_object();
    return out;
}

}  // namespace vennart
