// Statement pieces that are the same for the three engines: generated-name limits, the one-cell UPDATE of
// a grid edit, DEFAULT expressions and ON DELETE actions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/engine_errors.hpp"
#include "core/model/engine_kind.hpp"
#include "core/model/requests.hpp"

namespace vennart {

// SQL text with the values for its placeholders, in placeholder order.
struct BoundStatement {
    std::string sql;
    std::vector<CellValue> binds;
};

// Makes the placeholder of bind number i (1-based).
using PlaceholderMaker = std::function<std::string(std::size_t)>;

std::uint32_t fnv1a_32(std::string_view bytes);

// Fits a generated name to the engine's limit (63 bytes for PostgreSQL, 64 characters for MySQL); a longer
// name keeps a prefix cut at a character boundary and gets "_" and its FNV-1a hash in hexadecimal.
std::string limit_identifier(bool mysql, std::string_view name);

// The placeholder of bind number i (1-based) without a cast: "?" for MySQL, "?i" for SQLite, "$i" for
// PostgreSQL.
std::string bind_placeholder(EngineKind kind, std::size_t number);

// One term per key column, for as many pairs as the shorter list holds: a Null key gives "IS NULL" and no
// bind; any other key is appended to `binds` and compared with the placeholder of its bind number.
std::vector<std::string> pk_where_terms(EngineKind kind, std::span<const std::string> pk_columns,
                                        std::span<const CellValue> pk_values, std::vector<CellValue>& binds,
                                        const PlaceholderMaker& placeholder);

// The parameterised one-cell UPDATE of a grid edit; a NULL key value is refused ("could not extract PK from
// row"). With `casts` (PostgreSQL only) every bind is sent as text and cast to the i-th type name.
Result<BoundStatement> build_update_sql(EngineKind kind, const ApplyUpdateRequest& request,
                                        std::optional<std::string_view> default_schema,
                                        const std::optional<std::vector<std::string>>& casts);

// The trimmed DEFAULT expression, checked as `engine` reads it; empty means no default.
Result<std::string> check_default_len(std::string_view expression, EngineKind engine);

// "NO ACTION", "CASCADE", "RESTRICT" or "SET NULL".
Result<std::string> fk_delete_action(std::optional<std::string_view> action);

}  // namespace vennart
