// MySQL and MariaDB values: protocol column types and their kinds, typed binds, the cells of typed rows,
// column type texts, and the mapping of every failure outside connecting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mysql.h>

#include "core/engines/contract.hpp"
#include "core/engines/page_builder.hpp"
#include "core/model/app_error.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/records.hpp"

namespace vennart {

// The binary character set's number: a string column of it holds bytes.
inline constexpr unsigned int kMysqlBinaryCharset = 63;

// The type name and kind of a protocol type code (after the binary adjustment).
std::pair<std::string, TypeKind> mysql_column_type_info(unsigned int type_code);

// The protocol type code of a string column adjusted by its character set (63 is binary), and the type
// name that replaces the plain one when the adjustment changed the code.
struct MysqlAdjustedType {
    unsigned int code = 0;
    std::string name;
    TypeKind kind = TypeKind::Other;
};
MysqlAdjustedType mysql_adjusted_type(unsigned int type_code, unsigned int charset);

ColumnMeta mysql_column_meta(const MYSQL_FIELD& field);

// The lower-cased base of a column type text: up to the first "(" or white space.
std::string mysql_parse_column_type(std::string_view column_type);
bool mysql_spatial_type_name(std::string_view base);
bool is_mysql_system_schema(std::string_view name);
// The kind of a column of an information_schema column type ("tinyint(1)" is a Number).
TypeKind mysql_type_kind_of_column_type(std::string_view column_type);

// What the server or the library said about a failure, before it becomes an AppError.
struct MysqlFailure {
    // The error number, when the failure is an error packet the server sent.
    std::optional<unsigned int> server_code;
    std::string text;
};
MysqlFailure mysql_failure(MYSQL* conn);
MysqlFailure mysql_stmt_failure(MYSQL_STMT* stmt);

// The mapping of statement failures. `cancel_fired` tells whether our own token fired: only then is an
// interrupted statement "query cancelled"; the server's own time limits are time-outs.
AppError mysql_error_to_engine_error(const MysqlFailure& failure, bool cancel_fired = false);

// The texts of the values the binary protocol delivers.
std::string mysql_float_text(double value, bool single);
std::string mysql_datetime_text(const MYSQL_TIME& t, bool date_only_type);
std::string mysql_time_text(const MYSQL_TIME& t);

// Positional parameters built from bind values; the MYSQL_BIND array points into the storage kept here,
// so the value must stay where it is while a statement uses it.
class MysqlParams {
  public:
    MysqlParams() = default;
    MysqlParams(const MysqlParams&) = delete;
    MysqlParams& operator=(const MysqlParams&) = delete;
    MysqlParams(MysqlParams&&) = default;

    // Null, Bool as 1 or 0, Number as a 64-bit integer when it is one and otherwise as exact decimal text,
    // Text, Time and Json as strings, Bytes decoded (a cut or undecodable value is refused with `Syntax`).
    static Result<MysqlParams> from_binds(const std::vector<CellValue>& binds);
    // The cells of every row in turn, for an INSERT of many rows.
    static Result<MysqlParams> from_rows(std::span<const Row> rows);
    // Plain text parameters, absent for NULL.
    static MysqlParams from_texts(const std::vector<std::optional<std::string>>& texts);

    std::size_t size() const { return binds_.size(); }
    MYSQL_BIND* data() { return binds_.empty() ? nullptr : binds_.data(); }
    // The protocol type each parameter is sent as, for tests.
    enum_field_types type_at(std::size_t i) const { return binds_.at(i).buffer_type; }
    bool unsigned_at(std::size_t i) const { return binds_.at(i).is_unsigned != 0; }
    const std::string& storage_at(std::size_t i) const { return texts_.at(i); }

  private:
    void add(enum_field_types type, std::string storage, bool is_unsigned = false);
    Status add_cell(const CellValue& value);
    // Points every bind at its storage, once no parameter is added any more.
    void settle();
    // One storage slot per parameter; integers live in `numbers_`, everything else in `texts_`.
    std::vector<MYSQL_BIND> binds_;
    std::vector<std::string> texts_;
    std::vector<std::uint64_t> numbers_;
    std::vector<unsigned long> lengths_;
};

// Reads the typed rows of a prepared statement's result: one bind buffer per column, long values fetched
// whole when they outgrow it (a binary one only as far as its preview needs).
class MysqlRowReader {
  public:
    // `metadata` is the statement's result metadata; the reader binds the statement's result columns.
    MysqlRowReader(MYSQL_STMT* stmt, MYSQL_RES* metadata);
    MysqlRowReader(const MysqlRowReader&) = delete;
    MysqlRowReader& operator=(const MysqlRowReader&) = delete;

    const std::vector<ColumnMeta>& columns() const { return columns_; }
    // The table column each result column shows, as the server names it; none for an expression.
    const std::vector<std::optional<ColumnOrigin>>& origins() const { return origins_; }
    // Binds the buffers; call once before the first fetch.
    Status bind();
    // Fetches the next row: true with a row, false at the end.
    Result<bool> fetch();
    // Appends the fetched row's cells to the builder's open row, which the caller closes.
    Status add_cells(PageBuilder& builder);

  private:
    struct Column {
        enum class Read : std::uint8_t { Signed, Unsigned, Float, Double, DateTime, Time, Bytes };
        Read read = Read::Bytes;
        TypeKind kind = TypeKind::Other;
        bool date_only = false;
        std::uint64_t integer = 0;
        float f = 0;
        double d = 0;
        MYSQL_TIME time{};
        std::vector<char> buffer;
        unsigned long length = 0;
        my_bool is_null = 0;
        my_bool error = 0;
    };
    MYSQL_STMT* stmt_;
    std::vector<ColumnMeta> columns_;
    std::vector<std::optional<ColumnOrigin>> origins_;
    std::vector<Column> cols_;
    std::vector<MYSQL_BIND> binds_;
    std::string whole_;
};

}  // namespace vennart
