/*
 * Builds what a user sees before starting an import: the head and statement count of an SQL
 * script, or the proposed column mapping and sample rows of a CSV or JSON file. The SQL path reads
 * a bounded part of the file, repairs its UTF-8 if needed, then cuts the head and splits
 * statements from that same text. The CSV and JSON paths share their steps: check the path, get
 * the engine kind from the open connection, sample records, describe an existing table, infer a
 * type per column, map each source, rename clashing new targets, and convert the sample with the
 * mapped types. No rows are inserted here.
 */
#include "core/import/import_previews.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/conn/open_connections.hpp"
#include "core/import/csv_reader.hpp"
#include "core/import/import_file.hpp"
#include "core/import/import_values.hpp"
#include "core/import/json_records.hpp"
#include "core/model/json_write.hpp"
#include "core/os/user_files.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

constexpr std::size_t kHeadLines = 8;
// The last byte offset at which the 8th line feed may start, inclusive, while the two limits below
// count decoded characters. A file of few, very long lines thus falls back to the character
// window.
constexpr std::size_t kHeadLineWindow = 16383;
constexpr std::size_t kHeadCharWindow = 16384;
constexpr std::size_t kHeadCharCap = 4096;

// Drops trailing whitespace only, by finding where the fully trimmed view ends inside the
// original. This relies on trim_unicode returning a view into the same buffer: for "  ab  " the
// trimmed part starts at 2 and has size 2, so the result is the first 4 bytes, "  ab". Blank text
// returns early, before any pointer arithmetic.
std::string_view trim_end_unicode(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The head excerpt and the byte offset where it was cut.
std::pair<std::string, std::size_t> head_of(std::string_view text) {
    // The first 8 lines when the 8th line feed starts within the window, else the first 16384 characters.
    std::size_t region_end = std::string_view::npos;
    // Positions advance by whole decoded characters, so no cut can land inside one. The caller
    // passes text already checked or repaired as UTF-8.
    std::size_t line_feeds = 0;
    for (std::size_t pos = 0; pos < text.size() && pos <= kHeadLineWindow;
         pos += decode_utf8_at(text, pos).size) {
        if (text[pos] != '\n') continue;
        if (line_feeds == kHeadLines - 1) {
            region_end = pos;
            break;
        }
        ++line_feeds;
    }
    if (region_end == std::string_view::npos) {
        region_end = 0;
        for (std::size_t n = 0; n < kHeadCharWindow && region_end < text.size(); ++n) {
            region_end += decode_utf8_at(text, region_end).size;
        }
    }
    const std::string_view region = text.substr(0, region_end);
    // The region is cut again at 4096 characters, and only this cut adds the ellipsis. The
    // returned offset is taken before trailing whitespace is trimmed and the ellipsis added, so it
    // is a position in the text and not the length of the head.
    std::size_t cut = 0;
    std::size_t count = 0;
    while (cut < region.size() && count < kHeadCharCap) {
        cut += decode_utf8_at(region, cut).size;
        ++count;
    }
    const bool was_cut = cut < region.size();
    std::string head(trim_end_unicode(region.substr(0, cut)));
    if (was_cut) head += " \u2026";
    return {std::move(head), was_cut ? cut : region.size()};
}

// Cut a character off the very end when that is the only fault (the read stopped inside it).
std::optional<std::size_t> valid_up_to_cut_tail(std::string_view bytes) {
    // For "abc" followed by the bytes E2 82, the valid prefix is 3 and the 2 left over only begin
    // a three-byte character, so the result is 3. A stray FF can't begin any character and gives
    // nullopt. A UTF-8 character has at most 4 bytes, so an unfinished one leaves at most 3.
    const std::size_t valid = utf8_valid_prefix(bytes);
    if (valid == bytes.size()) return valid;
    // Malformed here: acceptable only as the start of a character running past the end.
    Utf8Stream tail;
    if (bytes.size() - valid < 4 && tail.check(bytes.substr(valid)) && !tail.finish()) return valid;
    return std::nullopt;
}

AppError path_not_found(std::string_view what) {
    AppError error = make_error(ErrorCode::Syntax, fmt::format("{} path not found", what));
    error.hint = "pass user-chosen absolute path";
    return error;
}

// The path of a CSV or JSON preview: an empty or missing one is not found, a relative one is refused.
// Whether it is a file is the reader's check.
Status check_preview_path(const std::string& path, std::string_view what) {
    // Tested before the absolute-path rule, which would otherwise be the one to judge an empty
    // path.
    if (path.empty()) return std::unexpected(path_not_found(what));
    if (auto absolute = require_absolute_path(path, what); !absolute) return absolute;
    struct stat st {};
    // Whatever makes stat fail, a missing file or a directory that may not be searched, is told as
    // "not found"; errno is not looked at.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(path_not_found(what));
    return {};
}

struct TargetColumns {
    std::vector<ColumnDetail> columns;
};

// Maps one source onto the described table: by name ignoring ASCII case, else positionally with a warning,
// else a new column name with the inferred type and a warning.
ImportColumnMap map_to_table(const std::string& source, std::size_t position, const InferredType& inferred,
                             const std::optional<TableDetails>& table, const std::string& table_name,
                             std::string_view word, std::vector<std::string>& warnings) {
    // Starts as the proposal for a new column, and each match below overwrites target and type
    // together. The type of an existing column thus replaces the inferred one, and the sample is
    // later converted to the column's real type.
    ImportColumnMap map{.source = source,
                        .target = import_column_name(source),
                        .type_kind = inferred.kind,
                        .type_name = inferred.type_name};
    if (!table) return map;
    for (const ColumnDetail& column : table->columns) {
        if (equals_ignore_ascii_case(column.name, source)) {
            map.target = column.name;
            map.type_name = column.type_name;
            map.type_kind = column.type_kind;
            return map;
        }
    }
    // Reached only when no column has the source's name. With table columns (id, name), an
    // unmatched source at position 1 maps to "name", while one at position 2 has no counterpart
    // and stays a new column.
    if (position < table->columns.size()) {
        const ColumnDetail& column = table->columns[position];
        warnings.push_back(
            fmt::format("{} '{}' not found; mapped positionally to '{}'", word, source, column.name));
        map.target = column.name;
        map.type_name = column.type_name;
        map.type_kind = column.type_kind;
        return map;
    }
    warnings.push_back(fmt::format("{} '{}' has no matching column on {}", word, source, table_name));
    return map;
}

// Two file columns of one name would propose one new table column twice, which no CREATE TABLE takes: the
// later ones get "_2", "_3"… until no other target has the name.
void distinguish_new_targets(std::vector<ImportColumnMap>& columns,
                             const std::optional<TableDetails>& table) {
    const auto is_table_column = [&](const std::string& name) {
        return table && std::ranges::any_of(table->columns, [&](const ColumnDetail& column) {
                   return equals_ignore_ascii_case(column.name, name);
               });
    };
    std::set<std::string> taken;
    // All targets are collected before any is renamed, so a suffix can't collide with a column
    // further on. For a, a, a_2 the second "a" skips "a_2" and becomes "a_3", and the third column
    // keeps its name. Names are compared in lower case, so "A" and "a" clash too.
    for (const auto& column : columns) taken.insert(ascii_lowercase(column.target));
    std::set<std::string> met;
    for (auto& column : columns) {
        // The first column with a name keeps it. A target that is a column of the table is never
        // renamed, since a suffixed name would no longer refer to that column.
        if (met.insert(ascii_lowercase(column.target)).second || is_table_column(column.target)) continue;
        std::string name;
        for (int n = 2; name.empty() || taken.contains(ascii_lowercase(name)); ++n)
            name = fmt::format("{}_{}", column.target, n);
        taken.insert(ascii_lowercase(name));
        met.insert(ascii_lowercase(name));
        column.target = std::move(name);
    }
}

Result<EngineKind> engine_kind_of(AppState& state, const std::string& connection_id) {
    auto engine = get_open_connection(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    return (*engine)->kind();
}

// An empty optional means there is no table to map onto, which holds for every mode other than
// "existing"; callers then propose new columns. Failing to describe an existing table is an error
// and ends the preview.
Result<std::optional<TableDetails>> describe_existing(AppState& state, const std::string& connection_id,
                                                      const ImportTarget& target) {
    if (target.mode != "existing") return std::optional<TableDetails>();
    auto engine = get_open_connection(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto details = (*engine)->describe_table(target.database, target.schema, target.table);
    if (!details) return std::unexpected(std::move(details.error()));
    return std::optional<TableDetails>(std::move(*details));
}

}  // namespace

// Only statements is declared with out_null, because preview_sql_dump leaves it unassigned when
// the file is larger than kSqlPreviewWholeRead.
const auto sql_dump_preview_fields = std::tuple{
    wire::out("bytes", &SqlDumpPreview::bytes),
    wire::out_null("statements", &SqlDumpPreview::statements),
    wire::out("head_statements", &SqlDumpPreview::head_statements),
    wire::out("head", &SqlDumpPreview::head),
    wire::out("invalid_utf8", &SqlDumpPreview::invalid_utf8),
};

VENNART_WIRE_RECORD(SqlDumpPreview, "SqlDumpPreview", sql_dump_preview_fields)

ScriptRules sql_preview_dialect(const std::optional<std::string>& engine) {
    // A missing or unknown engine word is not an error but selects the generic rules. Case and
    // surrounding whitespace don't matter, so " PostgreSQL " selects postgres.
    if (!engine) return ScriptRules::generic;
    const std::string word = ascii_lowercase(trim_unicode(*engine));
    if (word == "pg" || word == "postgres" || word == "postgresql") return ScriptRules::postgres;
    if (word == "mysql" || word == "mariadb") return ScriptRules::mysql;
    if (word == "sqlite" || word == "sqlite3") return ScriptRules::sqlite;
    return ScriptRules::generic;
}

Result<SqlDumpPreview> preview_sql_dump(const std::string& path, ScriptRules dialect) {
    if (trim_unicode(path).empty()) return fail(ErrorCode::Syntax, "sql path required");
    if (auto absolute = require_absolute_path(path, "sql"); !absolute)
        return std::unexpected(std::move(absolute.error()));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(io_failure(std::error_code(errno, std::system_category())));
    if (!S_ISREG(st.st_mode)) return fail(ErrorCode::Syntax, "That path is not a file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file over the whole-read size is previewed from its first kSqlPreviewPartialRead bytes
    // only.
    const std::uint64_t limit = size <= kSqlPreviewWholeRead ? kSqlPreviewWholeRead : kSqlPreviewPartialRead;

    auto file = ImportFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    std::string bytes;
    // Reads one byte past the limit, which is how a file that ends exactly at the limit is told
    // from one that goes on. Each read adds to bytes, in chunks of at most 1 MiB, until that extra
    // byte has arrived or a read gives 0.
    while (bytes.size() < limit + 1) {
        auto got = file->read(bytes, std::min<std::uint64_t>(limit + 1 - bytes.size(), 1 << 20));
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) break;
    }
    const bool more_than_limit = bytes.size() > limit;
    if (more_than_limit) bytes.resize(limit);

    SqlDumpPreview preview{.bytes = size};
    std::string text;
    const auto valid = valid_up_to_cut_tail(bytes);
    // An unfinished last character is excused only if the limit cut the file there. At the real
    // end of the file it is malformed input, so the text is decoded lossily and flagged like any
    // other bad UTF-8.
    if (valid && (*valid == bytes.size() || more_than_limit)) {
        bytes.resize(*valid);
        text = std::move(bytes);
    } else {
        preview.invalid_utf8 = true;
        text = decode_utf8_lossy(bytes);
    }

    auto [head, cut] = head_of(text);
    preview.head = std::move(head);
    // Splits the same text the head was cut from, so statement ends and the cut are offsets on one
    // scale even after lossy decoding changed the length. With ends at 40, 90 and 200 and a cut at
    // 100, head_statements rises by 2.
    const auto statements = split_sql_script(text, dialect);
    for (const auto& statement : statements) {
        if (statement.end <= cut) ++preview.head_statements;
    }
    // After a partial read the count would cover only the beginning of the file, so it is left
    // unset.
    if (size <= kSqlPreviewWholeRead) preview.statements = statements.size();
    return preview;
}

Result<ImportPreview> import_csv_preview(AppState& state, const ImportCsvPreviewRequest& request) {
    if (auto checked = check_preview_path(request.path, "csv"); !checked)
        return std::unexpected(std::move(checked.error()));
    auto kind = engine_kind_of(state, request.connection_id);
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto reader = open_import_csv_reader(request.path, request.delimiter);
    if (!reader) return std::unexpected(std::move(reader.error()));

    // Folds the reader's two kinds of failure into one: an error of the read itself and an error
    // attached to a single record both end the preview. An empty optional means the end of the
    // file.
    const auto read_one = [&]() -> Result<std::optional<std::vector<std::string>>> {
        auto record = reader->next();
        if (!record) return std::unexpected(std::move(record.error()));
        if (!*record) return std::optional<std::vector<std::string>>();
        if ((*record)->error) return fail(ErrorCode::Internal, *(*record)->error);
        return std::optional<std::vector<std::string>>(std::move((*record)->fields));
    };

    std::vector<std::string> sources;
    std::vector<std::vector<std::string>> sampled;
    if (request.has_header) {
        auto header = read_one();
        if (!header) return std::unexpected(std::move(header.error()));
        if (*header) sources = std::move(**header);
    } else {
        // The first record names nothing but tells how many columns there are, and stays data.
        auto first = reader->next();
        // The first record is read even when no sample is wanted, because the column count comes
        // from it. Its failure is reported only if rows were asked for; with sample_rows 0 the
        // preview goes on without columns.
        if (first && *first && !(*first)->error) {
            sources = numbered_column_names((*first)->fields.size());
            if (request.sample_rows > 0) sampled.push_back(std::move((*first)->fields));
        } else if (first && *first) {
            if (request.sample_rows > 0) return fail(ErrorCode::Internal, *(*first)->error);
        } else if (!first) {
            if (request.sample_rows > 0) return std::unexpected(std::move(first.error()));
        }
    }
    // A first record kept above already counts towards the sample, so with sample_rows 5 and no
    // header at most 4 more are read.
    while (sampled.size() < request.sample_rows) {
        auto record = read_one();
        if (!record) return std::unexpected(std::move(record.error()));
        if (!*record) break;
        sampled.push_back(std::move(**record));
    }

    auto table = describe_existing(state, request.connection_id, request.target);
    if (!table) return std::unexpected(std::move(table.error()));

    ImportPreview preview;
    for (std::size_t p = 0; p < sources.size(); ++p) {
        std::vector<std::string> values;
        for (const auto& record : sampled) {
            // A record too short for this column adds nothing to the type inference, rather than
            // an empty text.
            if (p < record.size()) values.push_back(record[p]);
        }
        const InferredType inferred = infer_type_kind(*kind, values);
        preview.columns.push_back(
            map_to_table(sources[p], p, inferred, *table, request.target.table, "header", preview.warnings));
        // Headers may repeat, so the source name alone can't identify a file column; this is its
        // zero-based index in the record.
        preview.columns.back().position = static_cast<std::uint32_t>(p);
    }
    distinguish_new_targets(preview.columns, *table);
    for (const auto& record : sampled) {
        Row row;
        // Rows always get one cell per mapped column: a short record is filled up with empty text,
        // and fields beyond the last column are dropped.
        for (std::size_t k = 0; k < preview.columns.size(); ++k) {
            row.push_back(
                import_cell_from_text(k < record.size() ? record[k] : "", preview.columns[k].type_kind));
        }
        preview.sample.push_back(std::move(row));
    }
    preview.row_estimate = estimate_csv_rows(request.path, request.has_header);
    return preview;
}

Result<ImportPreview> import_json_preview(AppState& state, const ImportJsonPreviewRequest& request) {
    if (auto checked = check_preview_path(request.path, "json"); !checked)
        return std::unexpected(std::move(checked.error()));
    auto kind = engine_kind_of(state, request.connection_id);
    if (!kind) return std::unexpected(std::move(kind.error()));

    // Every record is read, to count them, but only the sampled ones are kept; the key walk over all
    // records (for a sample without keys) is collected on the way.
    auto reader = JsonRecordReader::open(request.path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    // At least one record is sampled even for sample_rows 0, since the keys and the inferred types
    // come from the sample. That record then also appears in the returned sample.
    const std::size_t wanted = std::max<std::uint32_t>(request.sample_rows, 1);
    std::vector<JsonRecord> sampled;
    std::vector<std::string> all_keys;
    std::set<std::string> seen_all;
    std::uint64_t count = 0;
    for (;;) {
        auto record = reader->next();
        if (!record) return std::unexpected(std::move(record.error()));
        if (!*record) break;
        ++count;
        // The keys must be gathered before the record is moved into the sample below. The set
        // detects repeats while the vector keeps the order in which keys were first met.
        for (const auto& [key, value] : **record) {
            if (seen_all.insert(key).second) all_keys.push_back(key);
        }
        if (sampled.size() < wanted) sampled.push_back(std::move(**record));
    }

    std::vector<std::string> keys;
    std::set<std::string> seen;
    // Columns are the union of the sampled records' keys: {a, b} and {b, c} give a, b, c. A key
    // that first appears after the sample gets no column.
    for (const auto& record : sampled) {
        for (const auto& [key, value] : record) {
            if (seen.insert(key).second) keys.push_back(key);
        }
    }
    // Used only when the sampled records are all empty objects or there are none.
    if (keys.empty()) keys = std::move(all_keys);

    auto table = describe_existing(state, request.connection_id, request.target);
    if (!table) return std::unexpected(std::move(table.error()));

    ImportPreview preview;
    for (std::size_t p = 0; p < keys.size(); ++p) {
        std::vector<std::string> values;
        for (const auto& record : sampled) {
            if (const auto found = record.find(keys[p]); found != record.end()) {
                values.push_back(compact_json_text(found->second));
            }
        }
        const InferredType inferred = infer_type_kind(*kind, values);
        preview.columns.push_back(
            map_to_table(keys[p], p, inferred, *table, request.target.table, "key", preview.warnings));
    }
    distinguish_new_targets(preview.columns, *table);
    for (const auto& record : sampled) {
        Row row;
        for (const auto& column : preview.columns) {
            // Looks up by source, which stays the key from the file even when
            // distinguish_new_targets has renamed the target. A record without the key gives a
            // null cell, unlike a short CSV record, whose missing field is converted from empty
            // text.
            const auto found = record.find(column.source);
            row.push_back(found == record.end() ? CellValue::null()
                                                : import_cell_from_json(found->second, column.type_kind));
        }
        preview.sample.push_back(std::move(row));
    }
    // Exact, because the loop above read the file to its end; the price is that a record failing
    // anywhere in the file fails the whole preview.
    preview.row_estimate = count;
    return preview;
}

}  // namespace vennart
