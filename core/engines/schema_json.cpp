/*
 * Builds the JSON shape of the schema and editing answers from tables of fields rather than
 * hand-written code per type. Each record has a tuple pairing a key with a member pointer, and the
 * macro below it ties that tuple to the type declared for the wire in the header. The tuple's
 * order is the order of the keys, so moving a line changes the text sent. The choice between `out`
 * and `out_null` settles how an absent value looks. The records hold no state and need no order of
 * calls.
 */
#include "core/engines/schema_json.hpp"

namespace vennart {

// The key strings are what a reader of the JSON sees, so renaming a member is harmless while
// renaming a key is not.
const auto table_entry_fields = std::tuple{
    wire::out("name", &TableEntry::name),
    wire::out("schema", &TableEntry::schema),
    wire::out("database", &TableEntry::database),
    wire::out("kind", &TableEntry::kind),
};

// The only record here whose wire name, "SchemaTable", differs from its C++ type name.
VENNART_WIRE_RECORD(TableEntry, "SchemaTable", table_entry_fields)

const auto schema_entry_fields = std::tuple{
    wire::out("name", &SchemaEntry::name),
    wire::out("tables", &SchemaEntry::tables),
};

VENNART_WIRE_RECORD(SchemaEntry, "SchemaEntry", schema_entry_fields)

const auto database_entry_fields = std::tuple{
    wire::out("name", &DatabaseEntry::name),
    wire::out("schemas", &DatabaseEntry::schemas),
};

VENNART_WIRE_RECORD(DatabaseEntry, "DatabaseEntry", database_entry_fields)

const auto snapshot_fields = std::tuple{
    wire::out("databases", &SchemaSnapshot::databases),
    wire::out("fetched_at_ms", &SchemaSnapshot::fetched_at_ms),
    wire::out("incomplete", &SchemaSnapshot::incomplete),
    wire::out("pending_databases", &SchemaSnapshot::pending_databases),
};

VENNART_WIRE_RECORD(SchemaSnapshot, "SchemaSnapshot", snapshot_fields)

const auto column_detail_fields = std::tuple{
    wire::out("name", &ColumnDetail::name),
    wire::out("type_name", &ColumnDetail::type_name),
    wire::out("type_kind", &ColumnDetail::type_kind),
    wire::out("nullable", &ColumnDetail::nullable),
    wire::out("primary_key", &ColumnDetail::primary_key),
    wire::out_null("default_value", &ColumnDetail::default_value),
};

// `out_null` keeps the `default_value` key present for a column without a default, so a reader can
// count on the key.
VENNART_WIRE_RECORD(ColumnDetail, "ColumnDetail", column_detail_fields)

const auto index_detail_fields = std::tuple{
    wire::out("name", &IndexDetail::name),
    wire::out("unique", &IndexDetail::unique),
    wire::out("columns", &IndexDetail::columns),
};

VENNART_WIRE_RECORD(IndexDetail, "IndexDetail", index_detail_fields)

const auto foreign_key_detail_fields = std::tuple{
    wire::out("name", &ForeignKeyDetail::name),
    wire::out("columns", &ForeignKeyDetail::columns),
    wire::out_null("ref_schema", &ForeignKeyDetail::ref_schema),
    wire::out("ref_table", &ForeignKeyDetail::ref_table),
    wire::out("ref_columns", &ForeignKeyDetail::ref_columns),
};

// Of the five keys only `ref_schema` may come out as null.
VENNART_WIRE_RECORD(ForeignKeyDetail, "ForeignKeyDetail", foreign_key_detail_fields)

const auto table_details_fields = std::tuple{
    wire::out("table", &TableDetails::table),
    wire::out("columns", &TableDetails::columns),
    wire::out("indexes", &TableDetails::indexes),
    wire::out("foreign_keys", &TableDetails::foreign_keys),
};

VENNART_WIRE_RECORD(TableDetails, "TableDetails", table_details_fields)

const auto foreign_key_link_fields = std::tuple{
    wire::out("name", &ForeignKeyLink::name),
    wire::out_null("from_schema", &ForeignKeyLink::from_schema),
    wire::out("from_table", &ForeignKeyLink::from_table),
    wire::out("from_columns", &ForeignKeyLink::from_columns),
    wire::out_null("to_schema", &ForeignKeyLink::to_schema),
    wire::out("to_table", &ForeignKeyLink::to_table),
    wire::out("to_columns", &ForeignKeyLink::to_columns),
};

// Either end may lack a schema, independently of the other.
VENNART_WIRE_RECORD(ForeignKeyLink, "ForeignKeyLink", foreign_key_link_fields)

const auto table_ddl_fields = std::tuple{
    wire::out("table", &TableDdl::table),
    wire::out("ddl", &TableDdl::ddl),
};

VENNART_WIRE_RECORD(TableDdl, "TableDdl", table_ddl_fields)

const auto update_preview_fields = std::tuple{
    wire::out("sql", &UpdatePreview::sql),
    wire::out_null("preview_rows_affected_hint", &UpdatePreview::preview_rows_affected_hint),
};

VENNART_WIRE_RECORD(UpdatePreview, "UpdatePreview", update_preview_fields)

const auto update_applied_fields = std::tuple{
    wire::out("rows_affected", &UpdateApplied::rows_affected),
};

// Three changed rows become {"rows_affected":3}, an object and not a bare number.
VENNART_WIRE_RECORD(UpdateApplied, "UpdateApplied", update_applied_fields)

}  // namespace vennart
