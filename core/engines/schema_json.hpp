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
#include "core/model/wire.hpp"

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

VENNART_WIRE_TYPE(TableEntry);
VENNART_WIRE_TYPE(SchemaEntry);
VENNART_WIRE_TYPE(DatabaseEntry);
VENNART_WIRE_TYPE(SchemaSnapshot);
VENNART_WIRE_TYPE(ColumnDetail);
VENNART_WIRE_TYPE(IndexDetail);
VENNART_WIRE_TYPE(ForeignKeyDetail);
VENNART_WIRE_TYPE(TableDetails);
VENNART_WIRE_TYPE(ForeignKeyLink);
VENNART_WIRE_TYPE(TableDdl);
VENNART_WIRE_TYPE(UpdatePreview);
VENNART_WIRE_TYPE(UpdateApplied);

}  // namespace vennart
