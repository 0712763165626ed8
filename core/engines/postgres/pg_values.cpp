/*
 * Converts values both ways between the text Postgres sends and the application's cells. For a
 * result, pg_result_columns resolves type names through the type cache and picks one decoder per
 * column, and pg_add_row_cells later uses those decoders to append each row to a page;
 * pg_column_origins separately traces result columns back to table columns. In the other
 * direction, pg_encode_binds turns cells into query parameters and pg_sql_literal writes a cell
 * into SQL text. Both caches keep a map per database name under a mutex. PgTypeCache::learn has to
 * run before names are looked up, because the lookup does not query the server.
 */
#include "core/engines/postgres/pg_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/ranges.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "core/engines/text_preview.hpp"
#include "core/sql/number_text.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Names that need no catalogue query. A leading underscore is how Postgres names an array type, so
// 1007 "_int4" is an array of int4.
std::unordered_map<Oid, PgTypeInfo> builtin_types() {
    using namespace pg_oid;
    const std::pair<Oid, const char*> names[] = {
        {kBool, "bool"},        {kBytea, "bytea"},     {kChar, "char"},           {kName, "name"},
        {kInt8, "int8"},        {kInt2, "int2"},       {kInt4, "int4"},           {kText, "text"},
        {kOid, "oid"},          {kJson, "json"},       {kXml, "xml"},             {kFloat4, "float4"},
        {kFloat8, "float8"},    {kUnknown, "unknown"}, {kMoney, "money"},         {kBpchar, "bpchar"},
        {kVarchar, "varchar"},  {kDate, "date"},       {kTime, "time"},           {kTimestamp, "timestamp"},
        {kTimestamptz, "timestamptz"},                 {kInterval, "interval"},   {kTimetz, "timetz"},
        {kNumeric, "numeric"},  {kRecord, "record"},   {kVoid, "void"},           {kUuid, "uuid"},
        {kJsonb, "jsonb"},      {600, "point"},        {650, "cidr"},             {869, "inet"},
        {1000, "_bool"},        {1005, "_int2"},       {1007, "_int4"},           {1009, "_text"},
        {1015, "_varchar"},     {1016, "_int8"},       {1021, "_float4"},         {1022, "_float8"},
        {1231, "_numeric"},     {2205, "regclass"},    {3614, "tsvector"},        {1560, "bit"},
        {1562, "varbit"},       {829, "macaddr"},      {2951, "_uuid"},           {3807, "_jsonb"},
    };
    std::unordered_map<Oid, PgTypeInfo> out;
    for (const auto& [oid, name] : names) out.emplace(oid, PgTypeInfo{.name = name, .schema = "pg_catalog"});
    return out;
}

}  // namespace

// --- Type names ---------------------------------------------------------------------------------------

PgTypeCache::PgTypeCache() : builtin_(builtin_types()) {}

// Fetches names for the oids that neither the built-in table nor this database's map holds. It
// runs a blocking query on the caller's connection and reports no failure: an oid that stays
// unresolved gets the placeholder name from info.
void PgTypeCache::learn(PgClient& client, const std::vector<Oid>& oids) {
    const std::string database = PQdb(client.get());
    // A set, so an oid shared by several columns appears once in the query.
    std::set<Oid> missing;
    {
        // The lock covers only the lookup and is released before the query, so a slow server does
        // not hold up other threads reading the cache. Two threads may therefore fetch the same
        // oid, and the later one simply stores the entry again.
        std::lock_guard lock(mutex_);
        const auto& known = by_database_[database];
        for (Oid oid : oids) {
            if (!builtin_.contains(oid) && !known.contains(oid)) missing.insert(oid);
        }
    }
    // Besides saving a round trip, this keeps an empty list from producing "IN ()", which is a
    // syntax error in SQL.
    if (missing.empty()) return;
    // The identities are numbers read from the server, so they enter the text as they are. The simple
    // protocol leaves the caller's named statement alone.
    PgResult result(PQexec(client.get(),
                           fmt::format("SELECT t.oid, t.typname::text, n.nspname::text FROM pg_catalog.pg_type t "
                                       "JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace "
                                       "WHERE t.oid IN ({})",
                                       fmt::join(missing, ", "))
                               .c_str()));
    // Nothing is stored on an error, so a later call for the same oids asks the server again.
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return;
    std::lock_guard lock(mutex_);
    // The map is looked up again because the earlier reference was only good under the first lock.
    auto& known = by_database_[database];
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        const auto oid = static_cast<Oid>(std::strtoul(PQgetvalue(result.get(), r, 0), nullptr, 10));
        known[oid] = PgTypeInfo{.name = PQgetvalue(result.get(), r, 1), .schema = PQgetvalue(result.get(), r, 2)};
    }
}

// Returns a copy, so the caller holds nothing that another thread could change once the lock is
// gone. The built-in table is read without the lock because it is filled in the constructor and
// learn writes only to the per-database maps.
PgTypeInfo PgTypeCache::info(const PgClient& client, Oid oid) const {
    if (auto it = builtin_.find(oid); it != builtin_.end()) return it->second;
    std::lock_guard lock(mutex_);
    if (auto db = by_database_.find(PQdb(client.get())); db != by_database_.end()) {
        if (auto it = db->second.find(oid); it != db->second.end()) return it->second;
    }
    // Reached for an oid that was not learned or whose query failed; the number in the name lets a
    // reader still identify the type.
    return PgTypeInfo{.name = fmt::format("unknown type {}", oid), .schema = "pg_catalog"};
}

// Well-known oids decide first; other types are sorted by words inside their name, where the order
// of the tests matters. For example "_int4" contains "int" and becomes Number, while "_uuid"
// matches no word and becomes Other.
TypeKind pg_type_category(Oid oid, std::string_view type_name) {
    using namespace pg_oid;
    switch (oid) {
        case kBool: return TypeKind::Bool;
        case kBytea: return TypeKind::Bytes;
        case kName: case kText: case kUnknown: case kBpchar: case kVarchar: case kUuid: return TypeKind::Text;
        case kInt2: case kInt4: case kInt8: case kOid: case kFloat4: case kFloat8: case kNumeric:
            return TypeKind::Number;
        case kJson: case kJsonb: return TypeKind::Json;
        case kDate: case kTime: case kTimestamp: case kTimestamptz: case kTimetz: return TypeKind::Time;
        default: break;
    }
    const std::string lower = ascii_lowercase(type_name);
    // Has to come before the word tests: "interval", "point" and "int4range" contain "int" and
    // would otherwise count as numbers, and "daterange" would count as a time.
    if (pg_type_name_misleads(lower)) return TypeKind::Other;
    if (contains(lower, "int") || contains(lower, "float") || contains(lower, "numeric") || contains(lower, "decimal"))
        return TypeKind::Number;
    if (contains(lower, "bool")) return TypeKind::Bool;
    if (contains(lower, "json")) return TypeKind::Json;
    if (contains(lower, "bytea") || contains(lower, "bit")) return TypeKind::Bytes;
    if (contains(lower, "time") || contains(lower, "date")) return TypeKind::Time;
    return TypeKind::Other;
}

// Expects a name already in lower case, since the search is case-sensitive.
bool pg_type_name_misleads(std::string_view lower) {
    return contains(lower, "interval") || contains(lower, "point") || contains(lower, "range");
}

namespace {

// Chooses how cell text is treated, separately from the kind that pg_type_category reports. An
// "_int4" column is of kind Number, yet it decodes as Text because its cells look like "{1,2}".
PgDecode decoder_for(Oid oid, std::string_view type_name) {
    using namespace pg_oid;
    switch (oid) {
        case kBool: return PgDecode::Bool;
        case kBytea: return PgDecode::Bytes;
        case kInt2: case kInt4: case kInt8: case kOid: return PgDecode::Integer;
        case kFloat4: return PgDecode::Float4;
        case kFloat8: return PgDecode::Float8;
        case kNumeric: return PgDecode::Numeric;
        case kUuid: return PgDecode::Uuid;
        case kTimestamptz: return PgDecode::Timestamptz;
        case kTimestamp: return PgDecode::Timestamp;
        case kDate: return PgDecode::Date;
        case kTime: case kTimetz: return PgDecode::TimeText;
        case kJson: case kJsonb: return PgDecode::Json;
        default: break;
    }
    const std::string lower = ascii_lowercase(type_name);
    // Compares the whole name rather than searching in it, so the array type "_numeric" stays with
    // the text decoder.
    if (lower == "numeric" || lower == "decimal") return PgDecode::Numeric;
    return PgDecode::Text;
}

}  // namespace

// Builds the column descriptions and fills decoders in step with them, so index c means the same
// column in both. The types should have been learned beforehand, or their names are placeholders
// and the word tests have nothing to work on.
std::vector<ColumnMeta> pg_result_columns(const PGresult* description, const PgTypeCache& types,
                                          const PgClient& client, std::vector<PgColumn>& decoders) {
    const int count = PQnfields(description);
    std::vector<ColumnMeta> columns;
    columns.reserve(static_cast<std::size_t>(count));
    // Leftovers from an earlier result would shift the positions that pg_add_row_cells relies on.
    decoders.clear();
    for (int c = 0; c < count; ++c) {
        const Oid oid = PQftype(description, c);
        PgTypeInfo info = types.info(client, oid);
        decoders.push_back(PgColumn{.decode = decoder_for(oid, info.name)});
        // Computed before the next statement, which moves info.name away. Nullability is left
        // unset because a result description does not carry it.
        const TypeKind kind = pg_type_category(oid, info.name);
        columns.push_back(ColumnMeta{.name = PQfname(description, c), .type_name = std::move(info.name),
                                     .type_kind = kind, .nullable = std::nullopt});
    }
    return columns;
}

// Answers for the whole list or not at all: the origins come back in the order of numbers, repeats
// included, and one unknown column makes the lookup a miss so that the caller reads the table
// again.
std::optional<std::vector<ColumnOrigin>> PgOriginCache::find(const std::string& database, Oid relation,
                                                             const std::vector<int>& numbers) const {
    std::lock_guard lock(mutex_);
    const auto db = by_database_.find(database);
    if (db == by_database_.end()) return std::nullopt;
    const auto found = db->second.find(relation);
    // Age is measured on the steady clock, so changing the system time neither expires nor
    // prolongs an entry. An expired relation stays in the map until put replaces it.
    if (found == db->second.end() || std::chrono::steady_clock::now() - found->second.read_at > kMaxAge) {
        return std::nullopt;
    }
    std::vector<ColumnOrigin> out;
    out.reserve(numbers.size());
    for (int number : numbers) {
        const auto attribute = found->second.attributes.find(number);
        // A column added since the table was read.
        if (attribute == found->second.attributes.end()) return std::nullopt;
        out.push_back(attribute->second);
    }
    return out;
}

void PgOriginCache::put(const std::string& database, Oid relation,
                        std::unordered_map<int, ColumnOrigin> attributes) {
    // Replaces the relation's whole attribute map and restarts its age, so columns dropped since
    // the last read disappear. The caller must therefore pass the complete set of columns, not
    // just those it needed.
    std::lock_guard lock(mutex_);
    by_database_[database][relation] =
        Relation{.read_at = std::chrono::steady_clock::now(), .attributes = std::move(attributes)};
}

void PgOriginCache::clear() {
    std::lock_guard lock(mutex_);
    by_database_.clear();
}

// Finds the schema, table and column behind each result column, from the cache where possible and
// with one catalogue query for the remaining relations. On success out.columns has one entry per
// result column; if the query fails it is empty, which is how a caller can tell the two apart.
PgColumnOrigins pg_column_origins(PgClient& client, const PGresult* description, PgOriginCache& cache) {
    const int count = PQnfields(description);
    PgColumnOrigins out;
    // Sized up front so that a column without an origin, such as an expression, keeps its default
    // entry at its own position.
    out.columns.resize(static_cast<std::size_t>(count));
    // The attribute numbers each relation shows, in the order of the result's columns.
    std::map<Oid, std::vector<int>> shown;
    for (int c = 0; c < count; ++c) {
        // An expression or constant has no source table and reports column number 0. System
        // columns such as ctid have negative numbers, which the catalogue query leaves out too.
        if (PQftable(description, c) != InvalidOid && PQftablecol(description, c) > 0)
            shown[PQftable(description, c)].push_back(PQftablecol(description, c));
    }
    // No column comes from a table, so neither the cache nor the server is asked.
    if (shown.empty()) return out;

    const std::string database = PQdb(client.get());
    std::map<std::pair<Oid, int>, ColumnOrigin> attributes;
    std::set<Oid> missing;
    for (const auto& [relation, numbers] : shown) {
        auto cached = cache.find(database, relation, numbers);
        if (!cached) {
            missing.insert(relation);
            continue;
        }
        // The cached origins run parallel to numbers. A column selected twice appears twice in
        // both, and emplace keeps the first copy and ignores the second.
        for (std::size_t i = 0; i < numbers.size(); ++i)
            attributes.emplace(std::pair{relation, numbers[i]}, std::move((*cached)[i]));
    }
    if (!missing.empty()) {
        // Set before the query runs, so it also tells of an attempt that failed.
        out.read_catalogue = true;
        // The identities are numbers read from the server, so they enter the text as they are.
        PgResult result(PQexec(client.get(),
                               fmt::format("SELECT a.attrelid, a.attnum, n.nspname::text, c.relname::text, "
                                           "a.attname::text FROM pg_catalog.pg_attribute a "
                                           "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
                                           "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                           "WHERE a.attrelid IN ({}) AND a.attnum > 0 AND NOT a.attisdropped",
                                           fmt::join(missing, ", "))
                                   .c_str()));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            // Origins already found in the cache are dropped as well, so the caller does not
            // receive a partly filled answer.
            out.columns.clear();
            return out;
        }
        // Grouped by relation because the cache stores a table as a whole. The query reads the
        // columns the result does not show too, which lets a later query on other columns of the
        // same table be answered from the cache.
        std::map<Oid, std::unordered_map<int, ColumnOrigin>> read;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            const auto relation = static_cast<Oid>(std::strtoul(PQgetvalue(result.get(), r, 0), nullptr, 10));
            const int number = std::atoi(PQgetvalue(result.get(), r, 1));
            ColumnOrigin origin{.schema = PQgetvalue(result.get(), r, 2),
                                .table = PQgetvalue(result.get(), r, 3),
                                .column = PQgetvalue(result.get(), r, 4)};
            // Copies the origin first, because the next line moves it into the map meant for the
            // cache.
            attributes.emplace(std::pair{relation, number}, origin);
            read[relation].emplace(number, std::move(origin));
        }
        for (auto& [relation, columns] : read) cache.put(database, relation, std::move(columns));
    }
    // Columns skipped earlier look up a key that was not inserted, so they fall through and keep
    // their default entry.
    for (int c = 0; c < count; ++c) {
        auto found = attributes.find({PQftable(description, c), PQftablecol(description, c)});
        if (found != attributes.end()) out.columns[static_cast<std::size_t>(c)] = found->second;
    }
    return out;
}

// --- Cells --------------------------------------------------------------------------------------------

std::string pg_float_text(std::string_view text, bool single) {
    // Gives the special values their display names and writes exponent forms out in full, so
    // "1e-05" becomes "0.00001". A text that cannot be parsed or does not fit the type comes back
    // unchanged.
    if (text == "Infinity") return "inf";
    if (text == "-Infinity") return "-inf";
    if (text == "NaN") return "NaN";
    // The server's shortest form is positional unless the exponent is large or small.
    if (text.find_first_of("eE") == std::string_view::npos) return std::string(text);
    // Fixed notation of a double can be long: 1e300 takes 301 digits and 5e-324 needs 324
    // decimals. The array leaves room for either with a sign and a point.
    char buffer[400];
    // Parsed at its own width, so to_chars picks the shortest decimals that read back as the same
    // single-precision value.
    if (single) {
        float value = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return std::string(text);
        const auto out = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        if (out.ec != std::errc()) return std::string(text);
        return std::string(buffer, out.ptr);
    }
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return std::string(text);
    const auto out = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (out.ec != std::errc()) return std::string(text);
    return std::string(buffer, out.ptr);
}

namespace {

// A reader over the ISO texts of the date and time types.
struct IsoReader {
    // The reader only borrows the text. A failed read may leave pos part of the way in, so callers
    // abandon the whole text instead of trying another form from there.
    std::string_view text;
    std::size_t pos = 0;

    bool done() const { return pos >= text.size(); }
    bool take(char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Exactly `min`..`max` digits.
    std::optional<std::int64_t> digits(std::size_t min, std::size_t max) {
        // Reading stops at max even when more digits follow: digits(2, 2) on "123" gives 12 and
        // leaves "3", which then fails the separator the caller expects. The limits in use, at
        // most 9 digits, stay far below overflow.
        std::int64_t value = 0;
        std::size_t n = 0;
        while (pos < text.size() && n < max && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++n;
        }
        if (n < min) return std::nullopt;
        return value;
    }
};

struct IsoDate {
    std::int64_t year = 0;  // astronomical: 1 BC is 0
    unsigned month = 1;
    unsigned day = 1;
};

struct IsoTime {
    unsigned hour = 0, minute = 0, second = 0;
    std::uint32_t micros = 0;
};

// Accepts years of 4 to 9 digits without a sign, since the era is read separately at the end. The
// day is compared with 31 whatever the month, so the length of the month is not examined here.
std::optional<IsoDate> read_date(IsoReader& r) {
    auto year = r.digits(4, 9);
    if (!year || !r.take('-')) return std::nullopt;
    auto month = r.digits(2, 2);
    if (!month || !r.take('-')) return std::nullopt;
    auto day = r.digits(2, 2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    return IsoDate{.year = *year, .month = static_cast<unsigned>(*month), .day = static_cast<unsigned>(*day)};
}

// Reads HH:MM:SS with an optional fraction. Only the number of digits is checked, not the ranges.
std::optional<IsoTime> read_time(IsoReader& r) {
    auto hour = r.digits(2, 2);
    if (!hour || !r.take(':')) return std::nullopt;
    auto minute = r.digits(2, 2);
    if (!minute || !r.take(':')) return std::nullopt;
    auto second = r.digits(2, 2);
    if (!second) return std::nullopt;
    IsoTime t{.hour = static_cast<unsigned>(*hour), .minute = static_cast<unsigned>(*minute),
              .second = static_cast<unsigned>(*second)};
    if (r.take('.')) {
        std::uint32_t micros = 0;
        std::size_t n = 0;
        // Digits after the sixth are consumed but dropped, so that whatever follows the fraction
        // is still read from the right position.
        while (!r.done() && r.text[r.pos] >= '0' && r.text[r.pos] <= '9') {
            if (n < 6) micros = micros * 10 + static_cast<std::uint32_t>(r.text[r.pos] - '0');
            ++n;
            ++r.pos;
        }
        // A point with no digit after it is refused.
        if (n == 0) return std::nullopt;
        // Scales a short fraction to microseconds: ".5" gives 5 with n at 1, and five more
        // multiplications make it 500000.
        for (; n < 6; ++n) micros *= 10;
        t.micros = micros;
    }
    return t;
}

// " BC" at the end turns the year into its astronomical number.
bool read_era(IsoReader& r, IsoDate& date) {
    // Also serves as the end-of-text check: it succeeds only when nothing or exactly " BC" is
    // left, so trailing characters make the whole text fail. It must therefore be the last read.
    if (r.done()) return true;
    if (r.text.substr(r.pos) != " BC") return false;
    r.pos = r.text.size();
    // There is no year 0 in the text form, so 1 BC becomes 0 and 44 BC becomes -43, which lets the
    // day arithmetic run straight through the change of era.
    date.year = 1 - date.year;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of a year and January and
    // February belong to the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
    // and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are lowered by 399 first to round down.
    // Year -1 gives era -1 and yoe 399, which keeps yoe within 0 to 399 as the unsigned arithmetic
    // needs.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Makes March month 0 and February month 11. Adding -3 to an unsigned value wraps around to
    // the intended result, so March gives 3 - 3 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

IsoDate civil_from_days(std::int64_t z) {
    // The inverse of days_from_civil: day 0 becomes 719468, which splits into era 4 and doe
    // 135080, then yoe 369 and doy 306, and comes out as 1970-01-01.
    z += 719468;
    // The same rounding down as in the other direction, here in cycles of 146097 days, so dates
    // before the first era keep a non-negative doe.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365, since otherwise the last days
    // of a leap cycle would land in the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they get one added to return to the
    // calendar year.
    return IsoDate{.year = y + (m <= 2), .month = m, .day = d};
}

// A date or time text built in place: a table export writes one per cell, and a heap string each would
// cost more than reading the value.
class IsoText {
  public:
    // There is no bound check, so a format that writes more than the longest text described at
    // data_ needs a larger array.
    void put(char c) { data_[size_++] = c; }
    // `value` in decimal, zero-padded to `width` digits.
    void put_number(std::uint64_t value, std::size_t width) {
        // Room for the largest 64-bit value, which has 20 digits. They are produced from the last
        // to the first and then written in reverse.
        char digits[20];
        std::size_t n = 0;
        // Runs at least once, so zero still yields a digit.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        // Only pads and does not cut: 7 at width 2 becomes "07", while 12345 at width 4 keeps its
        // five digits.
        for (; width > n; --width) put('0');
        while (n > 0) put(digits[--n]);
    }
    // Points into this object, so it must not be used after the IsoText is gone.
    std::string_view view() const { return {data_, size_}; }

  private:
    // The longest text: a ten-digit year, "-MM-DDTHH:MM:SS.ffffff+00:00 BC".
    char data_[48];
    std::size_t size_ = 0;
};

// The year as the server writes and reads it: no sign, and a year before 1 AD counted back from it with
// the era written at the end of the whole text (put_era); ISO's signed years are refused as values.
void put_date(IsoText& out, const IsoDate& d) {
    // Undoes the conversion in read_era: year -43 is written as "0044", and put_era supplies the "
    // BC".
    out.put_number(static_cast<std::uint64_t>(d.year > 0 ? d.year : 1 - d.year), 4);
    out.put('-');
    out.put_number(d.month, 2);
    out.put('-');
    out.put_number(d.day, 2);
}

// Fractions in milliseconds when they are whole ones, else in microseconds.
void put_time(IsoText& out, const IsoTime& t) {
    out.put_number(t.hour, 2);
    out.put(':');
    out.put_number(t.minute, 2);
    out.put(':');
    out.put_number(t.second, 2);
    if (t.micros == 0) return;
    out.put('.');
    if (t.micros % 1000 == 0) {
        // 120000 microseconds become ".120", whereas 1500 is not a whole number of milliseconds
        // and becomes ".001500".
        out.put_number(t.micros / 1000, 3);
    } else {
        out.put_number(t.micros, 6);
    }
}

void put_era(IsoText& out, const IsoDate& d) {
    if (d.year > 0) return;
    for (char c : std::string_view(" BC")) out.put(c);
}

// Returns nothing for a text that is not an ISO date, such as "infinity", leaving the caller to
// decide what to show.
std::optional<IsoText> date_iso(std::string_view text) {
    IsoReader r{text};
    auto date = read_date(r);
    if (!date || !read_era(r, *date)) return std::nullopt;
    IsoText out;
    put_date(out, *date);
    put_era(out, *date);
    return out;
}

// The type has no time zone, so nothing is shifted and the parts are written back as read, apart
// from the length of the fraction.
std::optional<IsoText> timestamp_iso(std::string_view text) {
    IsoReader r{text};
    auto date = read_date(r);
    if (!date || !r.take(' ')) return std::nullopt;
    auto time = read_time(r);
    if (!time || !read_era(r, *date)) return std::nullopt;
    IsoText out;
    put_date(out, *date);
    out.put(' ');
    put_time(out, *time);
    put_era(out, *date);
    return out;
}

// The server writes this type in the session's time zone with an offset; the result is the same
// instant in UTC. "2024-01-01 01:30:00+02" becomes "2023-12-31T23:30:00+00:00". A text without an
// offset is refused, because its instant would be unknown.
std::optional<IsoText> timestamptz_iso(std::string_view text) {
    IsoReader r{text};
    auto date = read_date(r);
    if (!date || !r.take(' ')) return std::nullopt;
    auto time = read_time(r);
    if (!time) return std::nullopt;
    int sign = 0;
    if (r.take('+')) sign = 1;
    else if (r.take('-')) sign = -1;
    else return std::nullopt;
    auto oh = r.digits(2, 2);
    if (!oh) return std::nullopt;
    // Minutes and seconds of the offset are optional in the server's text: "+02" is 7200 seconds,
    // and "+05:30" adds 1800 to 18000.
    std::int64_t offset = *oh * 3600;
    if (r.take(':')) {
        auto om = r.digits(2, 2);
        if (!om) return std::nullopt;
        offset += *om * 60;
        if (r.take(':')) {
            auto os = r.digits(2, 2);
            if (!os) return std::nullopt;
            offset += *os;
        }
    }
    // Has to come before the day count, since it changes the year, and after the offset, since the
    // server puts the era last.
    if (!read_era(r, *date)) return std::nullopt;
    // Local time is UTC plus the offset, so the offset is subtracted; a zone west of UTC has sign
    // -1 and moves the time forward.
    std::int64_t seconds = days_from_civil(date->year, date->month, date->day) * 86400 + time->hour * 3600 +
                           time->minute * 60 + time->second - sign * offset;
    // Rounds down so that the time of day stays non-negative before 1970. "1970-01-01 01:30:00+02"
    // gives -1800 seconds, hence day -1 and 84600 seconds into it, which is 23:30.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t of_day = seconds - days * 86400;
    const IsoDate utc = civil_from_days(days);
    // The fraction passes through untouched because offsets are whole seconds.
    const IsoTime t{.hour = static_cast<unsigned>(of_day / 3600), .minute = static_cast<unsigned>(of_day / 60 % 60),
                    .second = static_cast<unsigned>(of_day % 60), .micros = time->micros};
    IsoText out;
    put_date(out, utc);
    out.put('T');
    put_time(out, t);
    for (char c : std::string_view("+00:00")) out.put(c);
    // Takes the era from the shifted date, not the one read: "0001-01-01 00:30:00+01" falls into
    // the last day of 1 BC in UTC.
    put_era(out, utc);
    return out;
}

// Copies the characters out, because the view refers to storage inside the IsoText, which ends
// with the caller's expression.
std::optional<std::string> owned(const std::optional<IsoText>& iso) {
    if (!iso) return std::nullopt;
    return std::string(iso->view());
}

}  // namespace

std::optional<std::string> pg_date_text(std::string_view text) {
    return owned(date_iso(text));
}
std::optional<std::string> pg_timestamp_text(std::string_view text) {
    return owned(timestamp_iso(text));
}
std::optional<std::string> pg_timestamptz_text(std::string_view text) {
    return owned(timestamptz_iso(text));
}

namespace {

// Returns -1 for a character that is not a hexadecimal digit; callers must test for it before
// doing arithmetic.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void add_time_cell(PageCells& cells, const std::optional<IsoText>& iso, std::string_view as_sent) {
    cells.add_text(CellKind::Time, iso ? iso->view() : as_sent);
}

// A float the server wrote in positional form, which is shown as it came.
bool is_positional_float(std::string_view text) {
    // Has to agree with pg_float_text about which texts stay as they are. The infinities contain
    // no "e", so without this test they would skip their rewriting to "inf" and "-inf".
    if (text == "Infinity" || text == "-Infinity" || text == "NaN") return false;
    for (const char c : text) {
        if (c == 'e' || c == 'E') return false;
    }
    return true;
}

// Whether `text` has the shape of `pattern`, where "9" stands for any digit.
bool has_shape(std::string_view text, std::string_view pattern) {
    // Equal lengths are required first, which also keeps the index into pattern within bounds.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

// A date or timestamp with a four-digit year and no fraction or era reads back the same after the round
// trip through its parts (and a text that does not parse is shown as sent), so it is taken as it came.
bool is_plain_iso(std::string_view text, PgDecode decode) {
    return decode == PgDecode::Date ? has_shape(text, "9999-99-99") : has_shape(text, "9999-99-99 99:99:99");
}

// Interactive pages carry only the start of a binary value; full-value reads (no preview) carry all of it.
Status add_bytea_cell(PageBuilder& builder, std::string_view text) {
    const auto malformed = [] { return fail(ErrorCode::Engine, "postgres sent a malformed bytea value"); };
    std::vector<unsigned char> bytes;
    std::uint64_t full = 0;
    if (text.starts_with("\\x")) {
        const std::string_view hex = text.substr(2);
        // Each byte is two digits, so an odd count cannot be a complete value.
        if (hex.size() % 2 != 0) return malformed();
        full = hex.size() / 2;
        // Cuts the bytes but not full, so the cell still reports the real length. Digits beyond
        // the kept part are not checked.
        const std::size_t keep = builder.preview_chars ? std::min<std::uint64_t>(full, kBytesPreviewLimit) : full;
        bytes.reserve(keep);
        for (std::size_t i = 0; i < keep; ++i) {
            // The pair "4f" gives 4 * 16 + 15 = 79.
            const int hi = hex_value(hex[2 * i]);
            const int lo = hex_value(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) return malformed();
            bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
    } else {
        // The escape output format of an older bytea_output setting.
        std::size_t length = 0;
        // libpq needs a zero-terminated string and a view promises none, so a temporary copy is
        // made; it lives until the call returns.
        unsigned char* raw =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(std::string(text).c_str()), &length);
        if (raw == nullptr) return malformed();
        full = length;
        const std::size_t keep = builder.preview_chars ? std::min<std::size_t>(length, kBytesPreviewLimit) : length;
        // Copied before the buffer is released. Memory allocated by libpq has to go back through
        // PQfreemem.
        bytes.assign(raw, raw + keep);
        PQfreemem(raw);
    }
    builder.rows.add_bytes_encoded(base64_encode(bytes), full);
    return {};
}

}  // namespace

// Appends one cell per column, in order; columns must be the decoders made by pg_result_columns
// for this same result. On a malformed binary value it returns at once, with the row's earlier
// cells already added.
Status pg_add_row_cells(PageBuilder& builder, const PGresult* result, int row,
                        const std::vector<PgColumn>& columns) {
    PageCells& cells = builder.rows;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const int col = static_cast<int>(c);
        // Tested first because libpq returns an empty string for a null, which could not be told
        // from a real empty text later.
        if (PQgetisnull(result, row, col) != 0) {
            cells.add_null();
            continue;
        }
        const std::string_view text(PQgetvalue(result, row, col),
                                    static_cast<std::size_t>(PQgetlength(result, row, col)));
        switch (columns[c].decode) {
            case PgDecode::Bool:
                // The text format writes booleans as "t" and "f".
                cells.add_bool(text == "t");
                break;
            case PgDecode::Bytes:
                if (auto added = add_bytea_cell(builder, text); !added) return added;
                break;
            case PgDecode::Integer:
            case PgDecode::Numeric:
                // The digits are kept as text and not converted, so a long numeric loses no
                // precision.
                cells.add_text(CellKind::Number, text);
                break;
            case PgDecode::Float4:
            case PgDecode::Float8:
                // The common case skips the temporary string that the conversion would create.
                if (is_positional_float(text)) {
                    cells.add_text(CellKind::Number, text);
                } else {
                    cells.add_text(CellKind::Number,
                                   pg_float_text(text, columns[c].decode == PgDecode::Float4));
                }
                break;
            case PgDecode::Uuid:
                cells.add_text(CellKind::Text, text);
                break;
            // A text outside the ISO form (infinity, another DateStyle set by a statement) shows as sent.
            case PgDecode::Timestamptz:
                // There is no shortcut as for the plain timestamp: even a well-formed text has to
                // be shifted to UTC.
                add_time_cell(cells, timestamptz_iso(text), text);
                break;
            case PgDecode::Timestamp:
                if (is_plain_iso(text, PgDecode::Timestamp)) {
                    cells.add_text(CellKind::Time, text);
                } else {
                    add_time_cell(cells, timestamp_iso(text), text);
                }
                break;
            case PgDecode::Date:
                if (is_plain_iso(text, PgDecode::Date)) {
                    cells.add_text(CellKind::Time, text);
                } else {
                    add_time_cell(cells, date_iso(text), text);
                }
                break;
            case PgDecode::TimeText:
                cells.add_text(CellKind::Time, text);
                break;
            case PgDecode::Json:
                truncate_text_preview(builder, c, text, CellKind::Json);
                break;
            case PgDecode::Text:
                truncate_text_preview(builder, c, text, CellKind::Text);
                break;
        }
    }
    return {};
}

// --- Binds --------------------------------------------------------------------------------------------

namespace {

// Leaves out kName. encode_text adds it for text and encode_bind lists it for bytes, but bool and
// number cells are refused for a name parameter.
bool is_textish(Oid oid) {
    return oid == pg_oid::kText || oid == pg_oid::kUnknown || oid == pg_oid::kBpchar || oid == pg_oid::kVarchar;
}

// These types come from extensions, so their oids differ between databases and only the name can
// identify them.
bool is_ltree_family(std::string_view name) {
    return name == "citext" || name == "ltree" || name == "lquery" || name == "ltxtquery";
}

bool is_int(Oid oid) { return oid == pg_oid::kInt2 || oid == pg_oid::kInt4 || oid == pg_oid::kInt8; }
bool is_float(Oid oid) { return oid == pg_oid::kFloat4 || oid == pg_oid::kFloat8; }
bool is_numeric(Oid oid, std::string_view name) {
    const std::string lower = ascii_lowercase(name);
    return oid == pg_oid::kNumeric || lower == "numeric" || lower == "decimal";
}

using Encoded = std::expected<PgParam, std::string>;

PgParam text_param(std::string text) { return PgParam{.value = std::move(text)}; }

// An integer in the parameter's width; a value that does not fit is refused, never wrapped.
Encoded integer_param(std::int64_t value, Oid oid, std::string_view name) {
    // A type other than int2 and int4 gets the full 64-bit range, so callers check is_int first.
    // For int2, 40000 exceeds 32767 and gives an error instead of wrapping to a negative number.
    const auto [lo, hi] = oid == pg_oid::kInt2   ? std::pair<std::int64_t, std::int64_t>{-32768, 32767}
                          : oid == pg_oid::kInt4 ? std::pair<std::int64_t, std::int64_t>{INT32_MIN, INT32_MAX}
                                                 : std::pair<std::int64_t, std::int64_t>{INT64_MIN, INT64_MAX};
    if (value < lo || value > hi) {
        return std::unexpected(fmt::format("value {} is out of range for postgres type {}", value, name));
    }
    return text_param(std::to_string(value));
}

std::optional<std::string> parse_uuid(std::string_view text, std::string& why) {
    // Accepts an optional "urn:uuid:" prefix, then optional braces, then either 32 digits or the
    // hyphenated form, and returns lower case with hyphens. The reason is set only when it fails.
    std::string_view t = text;
    if (t.size() >= 9 && ascii_lowercase(t.substr(0, 9)) == "urn:uuid:") t.remove_prefix(9);
    if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = t.substr(1, t.size() - 2);
    std::string hex;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Hyphens are allowed only in the 36-character form and at its four usual places;
        // elsewhere they are reported as invalid characters. The reported position counts from
        // after the prefix and the opening brace.
        if (t[i] == '-' && t.size() == 36 && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
        if (hex_value(t[i]) < 0) {
            why = fmt::format("invalid character at position {}", i);
            return std::nullopt;
        }
        hex += static_cast<char>(t[i] >= 'A' && t[i] <= 'F' ? t[i] - 'A' + 'a' : t[i]);
    }
    if (hex.size() != 32) {
        why = fmt::format("expected 32 hexadecimal digits, found {}", hex.size());
        return std::nullopt;
    }
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
}

// Dates before 1 AD in the form the cells show them, with the era at the end.
bool strict_timestamp(std::string_view text) {
    IsoReader r{text};
    auto date = read_date(r);
    return date && r.take('T') && read_time(r) && read_era(r, *date) && r.done();
}

bool strict_date(std::string_view text) {
    // The era check also refuses leftovers, so a date followed by a time of day is not accepted
    // for a date parameter.
    IsoReader r{text};
    auto date = read_date(r);
    return date && read_era(r, *date) && r.done();
}

// Chooses by the parameter's type, not by the cell's kind. Parsed types use the trimmed text,
// while text and JSON keep the original. A branch that cannot parse its text falls through to the
// error at the end.
Encoded encode_text(const std::string& text, Oid oid, std::string_view name) {
    const std::string_view trimmed = trim_unicode(text);
    if (is_int(oid)) {
        if (auto value = parse_signed_decimal(trimmed)) return integer_param(*value, oid, name);
    } else if (oid == pg_oid::kBool) {
        const std::string lower = ascii_lowercase(trimmed);
        // These five spellings mean true in any letter case; other text binds as "f".
        const bool on = lower == "1" || lower == "t" || lower == "on" || lower == "yes" || lower == "true";
        return text_param(on ? "t" : "f");
    } else if (oid == pg_oid::kUuid) {
        std::string why;
        if (auto uuid = parse_uuid(trimmed, why)) return text_param(std::move(*uuid));
        return std::unexpected(fmt::format("invalid uuid filter value '{}': {}", text, why));
    } else if (is_float(oid)) {
        if (parse_float_text(trimmed)) return text_param(std::string(trimmed));
    } else if (oid == pg_oid::kJson || oid == pg_oid::kJsonb) {
        boost::system::error_code ec;
        // A valid JSON text is sent as it is, and anything else is wrapped as a JSON string: 42
        // stays a number, while hello is sent as "hello" with its quotes.
        boost::json::parse(text, ec);
        if (!ec) return text_param(text);
        return text_param(boost::json::serialize(boost::json::string(text)));
    } else if (is_textish(oid) || oid == pg_oid::kName || is_ltree_family(name)) {
        // Sent untrimmed, because surrounding spaces are part of a text value.
        return text_param(text);
    } else if (is_numeric(oid, name) || oid == pg_oid::kMoney) {
        return std::unexpected(
            fmt::format("cannot bind text '{}' to postgres numeric without cast; use a Number CellValue", text));
    } else if (oid == pg_oid::kTimestamp) {
        if (strict_timestamp(trimmed)) return text_param(std::string(trimmed));
    } else if (oid == pg_oid::kDate) {
        if (strict_date(trimmed)) return text_param(std::string(trimmed));
    }
    return std::unexpected(fmt::format("cannot bind text filter value to postgres type {} (value='{}')", name, text));
}

// The cell's kind decides first, then the parameter's type. Record and void are refused ahead of
// that, even for a null. The error is a plain string, which pg_encode_binds wraps with the
// parameter's position.
Encoded encode_bind(const CellValue& cell, Oid oid, std::string_view name) {
    if (oid == pg_oid::kRecord || oid == pg_oid::kVoid) {
        return std::unexpected(fmt::format("cannot bind a value to postgres type {}", name));
    }
    switch (cell.kind) {
        case CellKind::Null:
            // A parameter without a value stands for SQL NULL, whatever the type.
            return PgParam{};
        case CellKind::Bool:
            if (oid == pg_oid::kBool) return text_param(cell.flag ? "t" : "f");
            if (is_textish(oid)) return text_param(cell.flag ? "true" : "false");
            // A bool also fits an int8 parameter as 1 or 0, while int2 and int4 refuse it.
            if (oid == pg_oid::kInt8) return text_param(cell.flag ? "1" : "0");
            return std::unexpected(fmt::format("cannot bind bool to postgres type {}", name));
        case CellKind::Number:
            // The number's own text travels: exact for numeric, parsed by the server for the other types.
            if (auto value = parse_signed_decimal(cell.text)) {
                // Integers are tried before floats so that integer parameters get their range
                // check. A text such as "1.5" reaches the float test below, which has no branch
                // for integer types and reports an error.
                if (is_int(oid)) return integer_param(*value, oid, name);
                if (is_float(oid) || is_textish(oid) || is_numeric(oid, name)) return text_param(cell.text);
                return std::unexpected(fmt::format("cannot bind i64 to postgres type {}", name));
            }
            if (parse_float_text(cell.text)) {
                if (is_float(oid) || is_textish(oid) || is_numeric(oid, name)) return text_param(cell.text);
                return std::unexpected(fmt::format("cannot bind f64 to postgres type {}", name));
            }
            // A number cell whose text is no number follows the rules for text.
            return encode_text(cell.text, oid, name);
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            return encode_text(cell.text, oid, name);
        case CellKind::Bytes: {
            auto bytes = decode_full_bytes(cell);
            if (!bytes) return std::unexpected(bytes.error().message);
            const std::string raw(bytes->begin(), bytes->end());
            // Sent in binary format, so the raw bytes need no escaping and may contain zeros.
            if (oid == pg_oid::kBytea || oid == pg_oid::kUnknown) return PgParam{.value = raw, .binary = true};
            if (oid == pg_oid::kName || oid == pg_oid::kText || oid == pg_oid::kJson || oid == pg_oid::kBpchar ||
                oid == pg_oid::kVarchar || oid == pg_oid::kJsonb) {
                return text_param(decode_utf8_lossy(raw));
            }
            return std::unexpected(fmt::format("cannot bind bytes to postgres type {}", name));
        }
    }
    return PgParam{};
}

}  // namespace

Result<std::vector<PgParam>> pg_encode_binds(const std::vector<CellValue>& binds, const std::vector<Oid>& types,
                                             const std::vector<PgTypeInfo>& names) {
    // names must run parallel to types as well; its length is not compared here, and the loop
    // indexes it with the same i.
    if (binds.size() != types.size()) {
        return fail(ErrorCode::Syntax, fmt::format("the statement takes {} parameters but {} values were bound",
                                                   types.size(), binds.size()));
    }
    std::vector<PgParam> params;
    params.reserve(binds.size());
    for (std::size_t i = 0; i < binds.size(); ++i) {
        auto param = encode_bind(binds[i], types[i], names[i].name);
        if (!param) {
            // The first failure ends the call and no parameters are returned. The position counts
            // from zero, so the statement's $1 is reported as parameter 0.
            AppError error = make_error(ErrorCode::Syntax, fmt::format("filter bind failed: error serializing "
                                                                       "parameter {}: {}",
                                                                       i, param.error()));
            error.hint = "check FilterSpec value types vs column types (uuid/text/number)";
            return std::unexpected(std::move(error));
        }
        params.push_back(std::move(*param));
    }
    return params;
}

// For a parameter whose type is not known here, so no range or format is checked. The result has
// two levels: an error means the bytes could not be decoded, while an empty optional means SQL
// NULL.
Result<std::optional<std::string>> pg_text_param(const CellValue& value) {
    switch (value.kind) {
        case CellKind::Null:
            return std::optional<std::string>{};
        case CellKind::Bool:
            return std::optional<std::string>{value.flag ? "true" : "false"};
        case CellKind::Number:
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            return std::optional<std::string>{value.text};
        case CellKind::Bytes: {
            auto bytes = decode_full_bytes(value);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            // Uses the hex form that bytea accepts as input: the bytes 10 and 255 give \x0aff,
            // where the width of two keeps the leading zero.
            std::string hex = "\\x";
            for (unsigned char b : *bytes) hex += fmt::format("{:02x}", b);
            return std::optional<std::string>{std::move(hex)};
        }
    }
    return std::optional<std::string>{};
}

namespace {

// Quotes are doubled, so O'Brien becomes 'O''Brien'. A text with a backslash uses the E'' form
// with backslashes doubled, so C:\a becomes E'C:\\a' and reads the same whatever the server's
// standard_conforming_strings setting is.
std::string escaped_literal(std::string_view text) {
    const bool backslash = text.find('\\') != std::string_view::npos;
    std::string out = backslash ? "E'" : "'";
    for (char c : text) {
        if (c == '\'' || (backslash && c == '\\')) out += c;
        out += c;
    }
    return out + "'";
}

}  // namespace

// Writes a cell as a literal inside SQL text. A cell that carries text is either a checked number
// or a quoted string, so its content cannot end the literal early.
Result<std::string> pg_sql_literal(const CellValue& value) {
    switch (value.kind) {
        case CellKind::Null:
            return std::string("NULL");
        case CellKind::Bool:
            return std::string(value.flag ? "TRUE" : "FALSE");
        case CellKind::Number: {
            const std::string_view trimmed = trim_unicode(value.text);
            // Only finite numbers go in bare. An infinity or NaN would be read as a column name
            // without quotes, so those are quoted, as is a text that does not parse.
            if (parse_signed_decimal(trimmed) || (parse_float_text(trimmed) && std::isfinite(*parse_float_text(trimmed)))) {
                return std::string(trimmed);
            }
            return escaped_literal(value.text);
        }
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            return escaped_literal(value.text);
        case CellKind::Bytes: {
            auto text = pg_text_param(value);
            if (!text) return std::unexpected(std::move(text.error()));
            // For bytes, pg_text_param returns either an error or a value, so the inner optional
            // is filled here. The text starts with a backslash and therefore takes the E'' form,
            // such as E'\\x0aff'.
            return escaped_literal(**text);
        }
    }
    return std::string("NULL");
}

}  // namespace vennart
