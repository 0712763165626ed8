// Table descriptions for the browse, count and fetch tests.
#pragma once

#include <string>
#include <vector>

#include "core/engines/contract.hpp"

namespace vennart::browse_test {

// A key column is nullable too unless the caller says otherwise. Fields not set here keep the
// defaults of ColumnDetail.
inline ColumnDetail col(std::string name, std::string type_name, TypeKind kind, bool primary_key = false,
                        bool nullable = true) {
    ColumnDetail c;
    c.name = std::move(name);
    c.type_name = std::move(type_name);
    c.type_kind = kind;
    c.primary_key = primary_key;
    c.nullable = nullable;
    return c;
}

// The table is always named t, so expected SQL must use that name. Pass "view" as the kind for
// tests where views and tables differ.
inline TableDetails described(std::vector<ColumnDetail> columns, std::string kind = "table") {
    TableDetails d;
    d.table.name = "t";
    d.table.kind = std::move(kind);
    d.columns = std::move(columns);
    return d;
}

}  // namespace vennart::browse_test
