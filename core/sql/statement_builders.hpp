// Statement pieces that are the same for the three engines: generated-name limits, DEFAULT expressions and
// ON DELETE actions.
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
#include "core/model/requests.hpp"
#include "core/sql/sql_script.hpp"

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

// The trimmed DEFAULT expression, checked as the engine that runs it reads it; empty means no default.
Result<std::string> check_default_len(std::string_view expression, ScriptRules rules);

// "NO ACTION", "CASCADE", "RESTRICT" or "SET NULL".
Result<std::string> fk_delete_action(std::optional<std::string_view> action);

}  // namespace vennart
