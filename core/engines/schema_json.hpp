// The JSON answers of the schema and editing records: the snapshot, table descriptions, foreign-key lists,
// a table's CREATE text, and an update's preview and outcome. Compact, keys in field order. A `TableEntry`
// leaves out an absent `schema` and `database`; `default_value`, `ref_schema`, `from_schema`, `to_schema` and
// the preview's row hint are written as null when absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/model/json_write.hpp"

namespace vennart {

// A table's CREATE statement as the `table_ddl` command answers it.
struct TableDdl {
    std::string table;
    std::string ddl;
};

// What `apply_update` answers: the rows the statement changed.
struct UpdateApplied {
    std::uint64_t rows_affected = 0;
};

void ser_table_entry(JsonWriter& w, const TableEntry& entry);
std::string schema_snapshot_json(const SchemaSnapshot& snapshot);
std::string table_details_json(const TableDetails& details);
std::string foreign_key_links_json(const std::vector<ForeignKeyLink>& links);
std::string table_ddl_json(const TableDdl& ddl);
std::string update_preview_json(const UpdatePreview& preview);
std::string update_applied_json(const UpdateApplied& applied);

}  // namespace vennart
