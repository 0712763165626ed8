// PostgreSQL values: type names, result columns, cells read from the server's text form, and binds
// written for the parameter types the server inferred.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

#include "core/engines/contract.hpp"
#include "core/engines/page_builder.hpp"
#include "core/engines/postgres/pg_client.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/records.hpp"

namespace vennart {

// Built-in type identities the engine treats specially.
namespace pg_oid {
inline constexpr Oid kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
                     kText = 25, kOid = 26, kJson = 114, kXml = 142, kFloat4 = 700, kFloat8 = 701,
                     kUnknown = 705, kMoney = 790, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
                     kTime = 1083, kTimestamp = 1114, kTimestamptz = 1184, kInterval = 1186, kTimetz = 1266,
                     kNumeric = 1700, kRecord = 2249, kVoid = 2278, kUuid = 2950, kJsonb = 3802;
}

struct PgTypeInfo {
    std::string name;
    std::string schema;
};

// Type names and schemas by type identity, per database of one server. Shared by every connection of an
// engine; built-in types are known from the start, others are read from pg_type once per database.
class PgTypeCache {
  public:
    PgTypeCache();
    // Looks up the types the cache does not know yet on `client`, whose database they belong to; a failed
    // look-up leaves them unknown ("unknown type {oid}") rather than failing the statement.
    void learn(PgClient& client, const std::vector<Oid>& oids);
    PgTypeInfo info(const PgClient& client, Oid oid) const;

  private:
    mutable std::mutex mutex_;
    // Key: database name; guarded by mutex_.
    std::unordered_map<std::string, std::unordered_map<Oid, PgTypeInfo>> by_database_;
    const std::unordered_map<Oid, PgTypeInfo> builtin_;
};

// The table column behind each attribute of the tables results have shown, per database of one server.
// Shared by every connection of an engine, so that a statement on a fresh connection need not read the
// catalogue again. An entry is trusted for as long as a table description is cached (60 s); the engine
// drops them all after any statement of its own that may have changed a table's structure.
class PgOriginCache {
  public:
    static constexpr std::chrono::milliseconds kMaxAge{60000};

    // The cached origins of `relation`'s attributes `numbers`; none unless every one is known and fresh.
    std::optional<std::vector<ColumnOrigin>> find(const std::string& database, Oid relation,
                                                  const std::vector<int>& numbers) const;
    // Stores every attribute of `relation` as the catalogue answered just now.
    void put(const std::string& database, Oid relation, std::unordered_map<int, ColumnOrigin> attributes);
    void clear();

  private:
    struct Relation {
        std::chrono::steady_clock::time_point read_at;
        std::unordered_map<int, ColumnOrigin> attributes;
    };
    mutable std::mutex mutex_;
    // Key: database name, then relation; guarded by mutex_.
    std::unordered_map<std::string, std::unordered_map<Oid, Relation>> by_database_;
};

// The kind of a result column by its type.
TypeKind pg_type_category(Oid oid, std::string_view type_name);
// Whether a lower-cased type name holds the word of a kind it is not: an interval or a point is no integer,
// and a range (int4range, daterange) is no single number or time. Such a type is of kind Other.
bool pg_type_name_misleads(std::string_view lower);

// How one result column's text is turned into a cell.
enum class PgDecode : std::uint8_t { Bool, Bytes, Integer, Float4, Float8, Numeric, Uuid, Timestamptz,
                                     Timestamp, Date, TimeText, Json, Text };

struct PgColumn {
    PgDecode decode = PgDecode::Text;
};

std::vector<ColumnMeta> pg_result_columns(const PGresult* description, const PgTypeCache& types,
                                          const PgClient& client, std::vector<PgColumn>& decoders);

struct PgColumnOrigins {
    std::vector<std::optional<ColumnOrigin>> columns;
    // The catalogue was queried through the simple protocol, which drops the unnamed statement.
    bool read_catalogue = false;
};

// The table column each result column of a described statement shows (its relation's schema and name and
// the attribute's name, by the identities the server reports), or an empty entry for an expression. Tables
// the cache does not know (or no longer trusts) are read from the catalogue in one query. A failed look-up
// answers no origins at all, which leaves the result not editable.
PgColumnOrigins pg_column_origins(PgClient& client, const PGresult* description, PgOriginCache& cache);

// Appends the cells of row `row` of a result in the text format to the builder's open row, which the
// caller closes. Long texts go through the builder's preview; without a preview limit binary values come
// whole. Fails only on a value the server sent malformed.
Status pg_add_row_cells(PageBuilder& builder, const PGresult* result, int row,
                        const std::vector<PgColumn>& columns);

// Texts of the date and time types in RFC 3339 style, with the years the server reads back: no sign, and
// " BC" at the end for a year before 1 AD; none when the text is not in the ISO form.
std::optional<std::string> pg_timestamptz_text(std::string_view text);
std::optional<std::string> pg_timestamp_text(std::string_view text);
std::optional<std::string> pg_date_text(std::string_view text);
// The shortest positional text of a float4 or float8 the server wrote.
std::string pg_float_text(std::string_view text, bool single);

// One parameter ready to send: absent for NULL.
struct PgParam {
    std::optional<std::string> value;
    bool binary = false;
};

// Encodes every bind for the parameter type the server inferred. A bind that does not fit its type fails
// with `Syntax` "filter bind failed: …" before anything is sent.
Result<std::vector<PgParam>> pg_encode_binds(const std::vector<CellValue>& binds, const std::vector<Oid>& types,
                                             const std::vector<PgTypeInfo>& names);

// The text a server reads as a value of whatever type the parameter has (absent for NULL), for row edits;
// refuses undecodable or cut binary values.
Result<std::optional<std::string>> pg_text_param(const CellValue& value);

// The SQL literal of a value in an UPDATE shown to the user; E'' strings where a backslash appears, so the
// text reads the same whatever standard_conforming_strings says.
Result<std::string> pg_sql_literal(const CellValue& value);

}  // namespace vennart
