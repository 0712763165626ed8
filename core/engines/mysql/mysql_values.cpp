/*
 * Translates between the MySQL client library's structures and the program's own cells, column
 * descriptions and errors. On the way in, cells become typed parameters whose buffer addresses are
 * filled in only after the last one is added. On the way out, a reader sizes one buffer per result
 * column from the metadata, binds them once, and then alternates between fetching a row and
 * turning the buffers into cells. Column types are decided by protocol code plus character set,
 * and that decision shapes both the column descriptions and how raw bytes are shown. Failures
 * reported by the library are first captured as number and text, then sorted into error codes.
 */
#include "core/engines/mysql/mysql_values.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/engines/text_preview.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/number_text.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// Client library errors are numbered 2000-2999 and 5000-5999; every other number came from the server.
bool is_server_code(unsigned int code) {
    // Zero means that no error is recorded, so it yields no server number either. 1064 and 6000
    // count as the server's; 2013 and 5000 do not.
    return code != 0 && !(code >= 2000 && code < 3000) && !(code >= 5000 && code < 6000);
}

// Copies the text, so the result outlives the handle's own message buffer. A null or empty text
// becomes, for example, "MySQL error 2013", so the text is never empty.
MysqlFailure failure_of(unsigned int code, const char* text) {
    MysqlFailure failure;
    failure.text = text != nullptr ? text : "";
    if (is_server_code(code)) failure.server_code = code;
    if (failure.text.empty()) failure.text = fmt::format("MySQL error {}", code);
    return failure;
}

constexpr std::string_view kNoDatabaseMessage =
    "No database selected. Pick a database in the schema pane, or set a default database on the connection.";
constexpr std::string_view kNoDatabaseHint =
    "Select a database in SCHEMA, or edit the connection and set Database.";

// An exact decimal number without exponent: an optional sign, digits with at most one point, one digit at
// least.
bool is_plain_decimal(std::string_view text) {
    // Accepts "-12.50", ".5" and "5."; refuses "1e5" at the "e" and "1.2.3" at the second point.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // Without this flag an empty text, a lone sign or a lone "." would pass.
    return digit;
}

}  // namespace

// Looks at the code alone and knows no character set, so 252 is a BLOB here even when the column
// holds text. Callers with a MYSQL_FIELD go through mysql_adjusted_type, which falls back to this
// table for the codes it does not adjust.
std::pair<std::string, TypeKind> mysql_column_type_info(unsigned int type_code) {
    switch (type_code) {
        // Several types have an older and a newer protocol code; both must give the same name and
        // kind.
        case 0:
        case 246:
            return {"DECIMAL", TypeKind::Number};
        case 1:
            return {"TINYINT", TypeKind::Number};
        case 2:
            return {"SMALLINT", TypeKind::Number};
        case 3:
        case 9:
            return {"INT", TypeKind::Number};
        case 4:
            return {"FLOAT", TypeKind::Number};
        case 5:
            return {"DOUBLE", TypeKind::Number};
        case 6:
            return {"NULL", TypeKind::Null};
        case 7:
        case 17:
            return {"TIMESTAMP", TypeKind::Time};
        case 8:
            return {"BIGINT", TypeKind::Number};
        case 10:
        case 14:
            return {"DATE", TypeKind::Time};
        case 11:
        case 19:
            return {"TIME", TypeKind::Time};
        case 12:
        case 18:
            return {"DATETIME", TypeKind::Time};
        // A year is a plain integer, not a Time; the row reader fetches it as an integer too.
        case 13:
            return {"YEAR", TypeKind::Number};
        case 15:
        case 253:
            return {"VARCHAR", TypeKind::Text};
        case 16:
            return {"BIT", TypeKind::Bytes};
        case 245:
            return {"JSON", TypeKind::Json};
        case 247:
            return {"ENUM", TypeKind::Text};
        case 248:
            return {"SET", TypeKind::Text};
        case 249:
            return {"TINYBLOB", TypeKind::Bytes};
        case 250:
            return {"MEDIUMBLOB", TypeKind::Bytes};
        case 251:
            return {"LONGBLOB", TypeKind::Bytes};
        case 252:
            return {"BLOB", TypeKind::Bytes};
        case 254:
            return {"CHAR", TypeKind::Text};
        // The server's internal form (SRID and WKB): binary, never text.
        case 255:
            return {"GEOMETRY", TypeKind::Bytes};
        // Codes no column of the tables above carries: the protocol's own names.
        case 20:
            return {"TYPED_ARRAY", TypeKind::Other};
        case 140:
            return {"VARCHAR_COMPRESSED", TypeKind::Other};
        case 141:
            return {"BLOB_COMPRESSED", TypeKind::Other};
        case 242:
            return {"VECTOR", TypeKind::Other};
        case 243:
            return {"INVALID", TypeKind::Other};
        case 244:
            return {"BOOL", TypeKind::Other};
        default:
            return {"UNKNOWN", TypeKind::Other};
    }
}

// Text and binary columns share protocol codes, and only the character set tells them apart. Code
// 252 with character set 63 stays 252, "BLOB", Bytes; with any other set it becomes 253, "TEXT",
// Text. The kind chosen here also decides whether the row reader emits encoded bytes or text.
MysqlAdjustedType mysql_adjusted_type(unsigned int type_code, unsigned int charset) {
    const bool binary = charset == kMysqlBinaryCharset;
    struct Adjusted {
        unsigned int code;
        const char* name;
        TypeKind kind;
    };
    // Left empty for codes the character set does not change, including 15 with a text character
    // set; those take name and kind from the plain table.
    std::optional<Adjusted> adjusted;
    switch (type_code) {
        case 15:
            if (binary) adjusted = Adjusted{252, "VARBINARY", TypeKind::Bytes};
            break;
        case 249:
            adjusted = binary ? Adjusted{249, "TINYBLOB", TypeKind::Bytes}
                              : Adjusted{253, "TINYTEXT", TypeKind::Text};
            break;
        case 250:
            adjusted = binary ? Adjusted{250, "MEDIUMBLOB", TypeKind::Bytes}
                              : Adjusted{253, "MEDIUMTEXT", TypeKind::Text};
            break;
        case 251:
            adjusted = binary ? Adjusted{251, "LONGBLOB", TypeKind::Bytes}
                              : Adjusted{253, "LONGTEXT", TypeKind::Text};
            break;
        case 252:
            adjusted =
                binary ? Adjusted{252, "BLOB", TypeKind::Bytes} : Adjusted{253, "TEXT", TypeKind::Text};
            break;
        case 253:
            adjusted = binary ? Adjusted{252, "VARBINARY", TypeKind::Bytes}
                              : Adjusted{253, "VARCHAR", TypeKind::Text};
            break;
        case 254:
            adjusted =
                binary ? Adjusted{252, "BINARY", TypeKind::Bytes} : Adjusted{254, "CHAR", TypeKind::Text};
            break;
        default:
            break;
    }
    if (adjusted) return MysqlAdjustedType{adjusted->code, adjusted->name, adjusted->kind};
    auto [name, kind] = mysql_column_type_info(type_code);
    return MysqlAdjustedType{type_code, std::move(name), kind};
}

ColumnMeta mysql_column_meta(const MYSQL_FIELD& field) {
    const MysqlAdjustedType type = mysql_adjusted_type(field.type, field.charsetnr);
    ColumnMeta meta;
    meta.name =
        decode_utf8_lossy(std::string_view(field.name != nullptr ? field.name : "", field.name_length));
    meta.type_name = type.name;
    meta.type_kind = type.kind;
    // A column counts as nullable unless the server flags it NOT NULL.
    meta.nullable = (field.flags & NOT_NULL_FLAG) == 0;
    return meta;
}

// "VARCHAR(255)" gives "varchar" and "int unsigned" gives "int". The text is walked by decoded
// character rather than by byte, so that white space outside ASCII also ends the base. An empty
// text gives an empty base.
std::string mysql_parse_column_type(std::string_view column_type) {
    const std::string lower = ascii_lowercase(trim_unicode(column_type));
    std::size_t end = 0;
    while (end < lower.size()) {
        const Utf8Char c = decode_utf8_at(lower, end);
        if (c.code == '(' || is_unicode_whitespace(c.code)) break;
        end += c.size;
    }
    return lower.substr(0, end);
}

// Compares whole names in lower case, so the caller must lower-case and cut the text first:
// "point" matches, "POINT" and "point(1)" do not.
bool mysql_spatial_type_name(std::string_view base) {
    for (std::string_view name :
         {"geometry", "point", "linestring", "polygon", "multipoint", "multilinestring", "multipolygon",
          "geometrycollection", "geomcollection"}) {
        if (base == name) return true;
    }
    return false;
}

bool is_mysql_system_schema(std::string_view name) {
    const std::string lower = ascii_lowercase(name);
    return lower == "information_schema" || lower == "performance_schema" || lower == "mysql" ||
           lower == "sys";
}

// Works mostly by substring, so the order of the tests is part of the result. Suffixes need no
// parsing: "bigint unsigned" is a Number because it contains "int". A type matched by no test is
// Other.
TypeKind mysql_type_kind_of_column_type(std::string_view column_type) {
    const std::string lower = ascii_lowercase(column_type);
    // Cutting at "(" keeps member lists out of the substring tests: "enum('date','int')" is judged
    // as "enum", not as a number or a date. Without a "(" the whole text is kept. The view points
    // into `lower`, which must outlive it.
    const std::string_view base = std::string_view(lower).substr(0, lower.find('('));
    // Spatial values are the server's binary form, whatever their name holds ("point" holds "int").
    if (mysql_spatial_type_name(base)) return TypeKind::Bytes;
    if (contains(base, "bool")) return TypeKind::Number;
    for (std::string_view word : {"int", "decimal", "numeric", "float", "double", "real"}) {
        if (contains(base, word)) return TypeKind::Number;
    }
    // Compared whole, as are "bit", "enum" and "set": words this short could turn up inside other
    // names.
    if (base == "year") return TypeKind::Number;
    if (contains(base, "blob") || contains(base, "binary") || base == "bit") return TypeKind::Bytes;
    if (contains(base, "json")) return TypeKind::Json;
    if (contains(base, "time") || contains(base, "date")) return TypeKind::Time;
    if (contains(base, "char") || contains(base, "text") || base == "enum" || base == "set")
        return TypeKind::Text;
    return TypeKind::Other;
}

// The connection remembers only its latest error, so call this before another library call on the
// same connection.
MysqlFailure mysql_failure(MYSQL* conn) {
    return failure_of(mysql_errno(conn), mysql_error(conn));
}

// Prefers the statement's own error and turns to the connection only when the statement reports
// none. If neither has one, the result carries no server number and the text "MySQL error 0".
MysqlFailure mysql_stmt_failure(MYSQL_STMT* stmt) {
    // An error packet that ends a row fetch is kept by the connection, not by the statement.
    if (mysql_stmt_errno(stmt) == 0 && stmt->mysql != nullptr) return mysql_failure(stmt->mysql);
    return failure_of(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
}

// The first matching test wins, so the order of the tests matters. Numbers are checked together
// with message fragments, because a failure raised by the library has no server number and can be
// recognised only by its text.
AppError mysql_error_to_engine_error(const MysqlFailure& failure, bool cancel_fired) {
    // Our own cancellation outranks whatever the server reported, so the failure is not inspected
    // at all.
    if (cancel_fired) return query_cancelled();
    const std::string& text = failure.text;
    const std::string lower = ascii_lowercase(text);
    // An empty optional compares unequal to every number, so the number tests below need no
    // separate check for its absence.
    const std::optional<unsigned int> n = failure.server_code;
    // Keeps the original text unless a replacement message is given, and sets the engine code only
    // when the server supplied a number.
    const auto with = [&](ErrorCode code, std::string message = {}) {
        AppError error = make_error(code, message.empty() ? text : std::move(message));
        if (n) error.engine_code = std::to_string(*n);
        return error;
    };
    // The one case whose message is replaced: the server's sentence does not tell the user where
    // to choose a database.
    if (n == 1046u || contains(lower, "no database selected")) {
        AppError error = with(ErrorCode::Syntax, std::string(kNoDatabaseMessage));
        error.hint = std::string(kNoDatabaseHint);
        return error;
    }
    // The server's own statement time limits (MariaDB's max_statement_time, MySQL's max_execution_time).
    if (n == 1969u || n == 3024u) return with(ErrorCode::Timeout);
    // Reached only when our token did not fire, for example when another session killed the query.
    // It must stay below the time limit test, because the server words those errors as interrupted
    // queries too.
    if (n == 1317u || contains(lower, "query execution was interrupted")) return with(ErrorCode::Cancelled);
    // A message that also mentions "recursive" is not taken for a cancellation and goes on to the
    // tests below.
    if (contains(lower, "cancel") && !contains(lower, "recursive")) return with(ErrorCode::Cancelled);
    if (n == 1064u || contains(lower, "syntax")) return with(ErrorCode::Syntax);
    // Has to come before the bare "denied" test, which "access denied" would also satisfy, turning
    // a login failure into Permission.
    if (n == 1142u || contains(lower, "access denied") || contains(lower, "password"))
        return with(ErrorCode::Auth);
    if (contains(lower, "denied") || contains(lower, "permission")) return with(ErrorCode::Permission);
    if (contains(lower, "timeout")) return with(ErrorCode::Timeout);
    return with(ErrorCode::Engine);
}

// Writes the shortest digits that read back to the same value, never with an exponent. `single`
// narrows to float first: a FLOAT holding 0.1 prints as "0.1", while its double value would print
// as 0.10000000149011612.
std::string mysql_float_text(double value, bool single) {
    // Fixed notation can be long: 1e300 takes 301 digits, and the tiniest doubles need over 300
    // places after the point. 512 characters hold either.
    char buffer[512];
    const auto written = single
                             ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value),
                                             std::chars_format::fixed)
                             : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (written.ec != std::errc()) return fmt::format("{}", value);
    return std::string(buffer, written.ptr);
}

// `second_part` counts microseconds and is padded to six digits, so 42 prints as ".000042". It is
// left out when zero.
std::string mysql_datetime_text(const MYSQL_TIME& t, bool date_only_type) {
    // Only a date column loses a zero time. A DATETIME at midnight keeps it, as "2024-03-05
    // 00:00:00", so the two types stay distinguishable.
    if (date_only_type && t.hour == 0 && t.minute == 0 && t.second == 0 && t.second_part == 0) {
        return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
    }
    if (t.second_part == 0) {
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                           t.second);
    }
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", t.year, t.month, t.day, t.hour, t.minute,
                       t.second, t.second_part);
}

// Days are folded into the hours, since a TIME may exceed one day: day 34 and hour 22 give 34 * 24
// + 22 = 838, as in "838:59:59". The fields are unsigned, so the sign comes from `neg` alone.
std::string mysql_time_text(const MYSQL_TIME& t) {
    std::string out = fmt::format("{}{}:{:02}:{:02}", t.neg ? "-" : "",
                                  static_cast<std::uint64_t>(t.day) * 24 + t.hour, t.minute, t.second);
    if (t.second_part != 0) out += fmt::format(".{:06}", t.second_part);
    return out;
}

// Appends exactly one entry to each of the four vectors, which share one index per parameter. No
// buffer address is set yet, because a later append may move the storage; settle() does that.
void MysqlParams::add(enum_field_types type, std::string storage, bool is_unsigned) {
    MYSQL_BIND bind;
    // Clears every pointer and flag, so the library does not read indeterminate values from
    // members that are not set here.
    std::memset(&bind, 0, sizeof bind);
    bind.buffer_type = type;
    bind.is_unsigned = is_unsigned ? 1 : 0;
    binds_.push_back(bind);
    texts_.push_back(std::move(storage));
    numbers_.push_back(0);
    lengths_.push_back(0);
}

Status MysqlParams::add_cell(const CellValue& value) {
    switch (value.kind) {
        case CellKind::Null:
            add(MYSQL_TYPE_NULL, {});
            break;
        case CellKind::Bool:
            add(MYSQL_TYPE_LONGLONG, {});
            // `back()` is the slot that add() has just appended, so the value must be stored
            // before the next add().
            numbers_.back() = value.flag ? 1 : 0;
            break;
        case CellKind::Number:
            // Goes from the narrowest form to the widest. "-5" fits the signed form;
            // 18446744073709551615 does not and is sent as unsigned; "12.50" is sent as a decimal.
            if (auto s = parse_signed_decimal(value.text)) {
                add(MYSQL_TYPE_LONGLONG, {});
                // The cast keeps the bit pattern: -1 is stored as all ones, and the bind's cleared
                // unsigned flag makes it read as -1 again.
                numbers_.back() = static_cast<std::uint64_t>(*s);
            } else if (auto u = parse_unsigned_decimal(value.text)) {
                add(MYSQL_TYPE_LONGLONG, {}, true);
                numbers_.back() = *u;
            } else if (is_plain_decimal(value.text)) {
                // Sent as the decimal text itself, so that no digit is lost to a double.
                add(MYSQL_TYPE_NEWDECIMAL, value.text);
            } else {
                // Text that is neither an integer nor a plain decimal, such as "1.5e-7", is left
                // for the server to convert.
                add(MYSQL_TYPE_STRING, value.text);
            }
            break;
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            add(MYSQL_TYPE_STRING, value.text);
            break;
        case CellKind::Bytes: {
            // The only step of this method that can fail. It returns before add(), so a refused
            // value leaves no half-filled slot behind.
            auto bytes = decode_full_bytes(value);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            add(MYSQL_TYPE_BLOB, std::string(bytes->begin(), bytes->end()));
            break;
        }
    }
    return {};
}

void MysqlParams::settle() {
    for (std::size_t i = 0; i < binds_.size(); ++i) {
        MYSQL_BIND& bind = binds_[i];
        // Integers have a fixed size and need no length pointer, and a NULL needs no buffer at
        // all. Everything else is sent as text or bytes with an explicit length, so embedded zero
        // bytes survive.
        if (bind.buffer_type == MYSQL_TYPE_LONGLONG) {
            bind.buffer = &numbers_[i];
            bind.buffer_length = sizeof(std::uint64_t);
        } else if (bind.buffer_type != MYSQL_TYPE_NULL) {
            lengths_[i] = static_cast<unsigned long>(texts_[i].size());
            bind.buffer = texts_[i].data();
            bind.buffer_length = lengths_[i];
            bind.length = &lengths_[i];
        }
    }
}

Result<MysqlParams> MysqlParams::from_binds(const std::vector<CellValue>& binds) {
    // Views the single list as a span of one row without copying it.
    return from_rows(std::span<const Row>(&binds, 1));
}

Result<MysqlParams> MysqlParams::from_rows(std::span<const Row> rows) {
    MysqlParams out;
    std::size_t count = 0;
    // Counts first, so that each vector allocates once however many rows there are. No rows give
    // an empty set of parameters.
    for (const Row& row : rows) count += row.size();
    out.binds_.reserve(count);
    out.texts_.reserve(count);
    out.numbers_.reserve(count);
    out.lengths_.reserve(count);
    for (const Row& row : rows) {
        for (const CellValue& value : row) {
            // The first refused cell abandons the whole set; no partial parameters are returned.
            if (auto added = out.add_cell(value); !added) return std::unexpected(std::move(added.error()));
        }
    }
    // Must follow the last add_cell. Returning the object afterwards is fine: moving a vector
    // hands over its heap block, so the elements, including short strings stored inline, keep the
    // addresses noted here. A copy would still point at the old storage, which is why copying is
    // deleted.
    out.settle();
    return out;
}

MysqlParams MysqlParams::from_texts(const std::vector<std::optional<std::string>>& texts) {
    std::vector<CellValue> binds;
    binds.reserve(texts.size());
    for (const auto& text : texts) binds.push_back(text ? CellValue::make_text(*text) : CellValue::null());
    // Dereferenced without a check because add_cell fails only for Bytes cells, and only text and
    // null cells are built here.
    return std::move(*from_binds(binds));
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// Bytes read into a column's own buffer; a longer value is fetched whole (text) or left cut (binary).
constexpr std::size_t kTextBuffer = 4096;

}  // namespace

// Prepares everything from the metadata without touching the statement; bind() does that later.
// Null metadata, as for a statement without a result set, leaves zero columns.
MysqlRowReader::MysqlRowReader(MYSQL_STMT* stmt, MYSQL_RES* metadata) : stmt_(stmt) {
    const unsigned int count = metadata != nullptr ? mysql_num_fields(metadata) : 0;
    const MYSQL_FIELD* fields = metadata != nullptr ? mysql_fetch_fields(metadata) : nullptr;
    // Both vectors get their final size before any address is taken. The binds point into the
    // elements of `cols_`, so resizing it later would leave them dangling.
    cols_.resize(count);
    binds_.resize(count);
    for (unsigned int i = 0; i < count; ++i) {
        const MYSQL_FIELD& field = fields[i];
        columns_.push_back(mysql_column_meta(field));
        // An expression has no source table. It still gets an empty entry, so that origins and
        // columns keep the same index.
        if (field.org_table != nullptr && *field.org_table != '\0' && field.org_name != nullptr) {
            ColumnOrigin origin{.table = field.org_table, .column = field.org_name};
            // A MySQL database is the table's schema as much as its database.
            if (field.db != nullptr && *field.db != '\0')
                origin.database = origin.schema = std::string(field.db);
            origins_.emplace_back(std::move(origin));
        } else {
            origins_.emplace_back(std::nullopt);
        }
        Column& c = cols_[i];
        const MysqlAdjustedType type = mysql_adjusted_type(field.type, field.charsetnr);
        c.kind = type.kind;
        MYSQL_BIND& b = binds_[i];
        std::memset(&b, 0, sizeof b);
        b.is_null = &c.is_null;
        b.error = &c.error;
        b.length = &c.length;
        // Switches on the raw protocol type, while the adjusted kind is kept in `c.kind`. The
        // first says how to read the value, the second what the bytes mean.
        switch (field.type) {
            case MYSQL_TYPE_TINY:
            case MYSQL_TYPE_SHORT:
            case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_INT24:
            case MYSQL_TYPE_LONGLONG:
            case MYSQL_TYPE_YEAR:
                // Every integer width is widened to 64 bits by the library, so one buffer serves
                // them all. The flag is recorded twice: in the bind for the library's conversion,
                // and in `read` for printing.
                c.read = (field.flags & UNSIGNED_FLAG) != 0 ? Column::Read::Unsigned : Column::Read::Signed;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0 ? 1 : 0;
                break;
            case MYSQL_TYPE_FLOAT:
                c.read = Column::Read::Float;
                b.buffer_type = MYSQL_TYPE_FLOAT;
                break;
            case MYSQL_TYPE_DOUBLE:
                c.read = Column::Read::Double;
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                break;
            case MYSQL_TYPE_DATE:
            case MYSQL_TYPE_NEWDATE:
            case MYSQL_TYPE_DATETIME:
            case MYSQL_TYPE_TIMESTAMP:
                c.read = Column::Read::DateTime;
                c.date_only = field.type == MYSQL_TYPE_DATE || field.type == MYSQL_TYPE_NEWDATE;
                b.buffer_type = field.type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : field.type;
                break;
            case MYSQL_TYPE_TIME:
                c.read = Column::Read::Time;
                b.buffer_type = MYSQL_TYPE_TIME;
                break;
            default:
                c.read = Column::Read::Bytes;
                // Decimals, strings, JSON, BIT and blobs end up here. A binary column gets only
                // what a preview shows; the others get a buffer that ordinary values fit into.
                c.buffer.resize(type.kind == TypeKind::Bytes ? kBytesPreviewLimit : kTextBuffer);
                b.buffer_type = MYSQL_TYPE_BLOB;
                break;
        }
    }
    // Attaches the value buffers according to `read`. Only byte buffers need a length, since the
    // other bind types imply their size.
    for (unsigned int i = 0; i < count; ++i) {
        Column& c = cols_[i];
        MYSQL_BIND& b = binds_[i];
        switch (c.read) {
            case Column::Read::Signed:
            case Column::Read::Unsigned:
                b.buffer = &c.integer;
                break;
            case Column::Read::Float:
                b.buffer = &c.f;
                break;
            case Column::Read::Double:
                b.buffer = &c.d;
                break;
            case Column::Read::DateTime:
            case Column::Read::Time:
                b.buffer = &c.time;
                break;
            case Column::Read::Bytes:
                b.buffer = c.buffer.data();
                b.buffer_length = static_cast<unsigned long>(c.buffer.size());
                break;
        }
    }
}

Status MysqlRowReader::bind() {
    // With no result columns there is nothing to bind, and that counts as success.
    if (binds_.empty()) return {};
    // The statement keeps these buffer addresses, so the reader must stay alive for as long as
    // rows are fetched.
    if (mysql_stmt_bind_result(stmt_, binds_.data()) != 0) {
        return std::unexpected(mysql_error_to_engine_error(mysql_stmt_failure(stmt_)));
    }
    return {};
}

Result<bool> MysqlRowReader::fetch() {
    const int rc = mysql_stmt_fetch(stmt_);
    // Truncation is not a failure here: it means that some value outgrew its buffer, which
    // add_cells detects from the reported length and handles.
    if (rc == 0 || rc == MYSQL_DATA_TRUNCATED) return true;
    if (rc == MYSQL_NO_DATA) return false;
    return std::unexpected(mysql_error_to_engine_error(mysql_stmt_failure(stmt_)));
}

// Call it only after fetch() has returned true and before the next fetch(), since it reads the
// current row's buffers and may ask the statement for the rest of a value. On failure the cells
// added so far stay in the builder's open row.
Status MysqlRowReader::add_cells(PageBuilder& builder) {
    for (std::size_t i = 0; i < cols_.size(); ++i) {
        Column& c = cols_[i];
        // Tested before anything else, because a NULL may leave an earlier row's value in the
        // buffer.
        if (c.is_null) {
            builder.rows.add_null();
            continue;
        }
        switch (c.read) {
            case Column::Read::Signed:
                builder.rows.add_text(CellKind::Number,
                                      fmt::format_int(static_cast<std::int64_t>(c.integer)).str());
                break;
            case Column::Read::Unsigned:
                builder.rows.add_text(CellKind::Number, fmt::format_int(c.integer).str());
                break;
            case Column::Read::Float:
                builder.rows.add_text(CellKind::Number, mysql_float_text(c.f, true));
                break;
            case Column::Read::Double:
                builder.rows.add_text(CellKind::Number, mysql_float_text(c.d, false));
                break;
            case Column::Read::DateTime:
                builder.rows.add_text(CellKind::Time, mysql_datetime_text(c.time, c.date_only));
                break;
            case Column::Read::Time:
                builder.rows.add_text(CellKind::Time, mysql_time_text(c.time));
                break;
            case Column::Read::Bytes: {
                // `length` is the value's full size and may exceed the buffer: for a text of 10000
                // bytes, 4096 are held.
                const std::size_t held = std::min<std::size_t>(c.length, c.buffer.size());
                std::string_view text(c.buffer.data(), held);
                // Interactive pages carry only the start of a binary value; full-value reads carry all of it.
                const bool whole = c.kind != TypeKind::Bytes || !builder.preview_chars;
                if (whole && c.length > c.buffer.size()) {
                    // One scratch string is reused for all long values, so `text` is valid only
                    // until the next long value is read.
                    whole_.resize(c.length);
                    MYSQL_BIND b;
                    std::memset(&b, 0, sizeof b);
                    unsigned long length = 0;
                    b.buffer_type = MYSQL_TYPE_BLOB;
                    b.buffer = whole_.data();
                    b.buffer_length = c.length;
                    b.length = &length;
                    // Offset 0 reads the value again from its start, replacing the cut piece
                    // instead of appending to it.
                    if (mysql_stmt_fetch_column(stmt_, &b, static_cast<unsigned int>(i), 0) != 0) {
                        return std::unexpected(mysql_error_to_engine_error(mysql_stmt_failure(stmt_)));
                    }
                    text = std::string_view(whole_.data(), std::min<std::size_t>(length, whole_.size()));
                }
                if (c.kind == TypeKind::Bytes) {
                    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
                    // The full length goes along with the encoded bytes, so a cut value still
                    // reports its real size.
                    builder.rows.add_bytes_encoded(base64_encode(std::span(data, text.size())), c.length);
                    break;
                }
                switch (c.kind) {
                    case TypeKind::Number:
                        // DECIMAL has no read mode of its own: its digits arrive as characters and
                        // are kept that way.
                        builder.rows.add_text(CellKind::Number, decode_utf8_lossy(text));
                        break;
                    case TypeKind::Time:
                        builder.rows.add_text(CellKind::Time, decode_utf8_lossy(text));
                        break;
                    case TypeKind::Json:
                        // The preview function receives the complete value, since `whole` holds
                        // for every kind other than Bytes.
                        truncate_text_preview(builder, i, text, CellKind::Json);
                        break;
                    // Also takes kinds without a cell form of their own, such as Other.
                    default:
                        truncate_text_preview(builder, i, text, CellKind::Text);
                        break;
                }
                break;
            }
        }
    }
    return {};
}

}  // namespace vennart
