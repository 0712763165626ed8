// The one interface through which the back end talks to a database, and the records that cross it.
//
// Engine operations are blocking calls that answer a Result; callers run them on the blocking pool (or on a
// thread of their own), never on the run time's worker threads. Long operations take a CancellationToken,
// whose callbacks interrupt the database call in progress (sqlite3_interrupt, PQcancel, KILL QUERY).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/model/engine_errors.hpp"
#include "core/model/engine_kind.hpp"
#include "core/model/records.hpp"
#include "core/model/requests.hpp"
#include "core/runtime/cancellation.hpp"

namespace vennart {

struct QueryOptions {
    std::optional<std::size_t> preview_chars;
    std::optional<std::size_t> page_bytes;
    std::vector<std::size_t> full_columns;
    std::vector<std::size_t> server_cut_columns;
    bool keep_full_values = false;
    // The producer writes each page's rows as JSON while it builds the page, for pages that go out to the
    // IPC host as they are; internal readers leave it off and read the cells.
    bool write_json = false;
};

// Rows of a page when a request names none (callers fill it in before an engine sees the request).
inline constexpr std::uint32_t kDefaultPageRows = 1000;

// The interactive query path's limits.
inline constexpr std::size_t kInteractivePreviewChars = 1024;
inline constexpr std::size_t kInteractivePageBytes = 8 * 1024 * 1024;

// The full value of a cell the preview cut, with its page-relative position.
struct FullValue {
    CellValue value;
    std::uint32_t row = 0;
    std::uint16_t col = 0;
    bool operator==(const FullValue&) const = default;
};

struct CursorPage {
    PageCells rows;
    std::uint64_t row_offset = 0;
    bool truncated = false;
    bool exhausted = false;
    std::uint64_t duration_ms = 0;
    std::optional<std::uint64_t> rows_affected;
    std::vector<std::string> notices;
    std::vector<CellTruncation> cell_truncations;
    std::vector<FullValue> full_values;
};

struct SchemaTreeOptions {
    // The only database to load; the other two texts are reserved.
    std::optional<std::string> database;
    std::optional<std::string> reserved_second;
    std::optional<std::string> reserved_third;
};

struct TableEntry {
    std::string name;
    std::optional<std::string> schema;
    std::optional<std::string> database;
    std::string kind;
    bool operator==(const TableEntry&) const = default;
};

struct SchemaEntry {
    std::string name;
    std::vector<TableEntry> tables;
    bool operator==(const SchemaEntry&) const = default;
};

struct DatabaseEntry {
    std::string name;
    std::vector<SchemaEntry> schemas;
    bool operator==(const DatabaseEntry&) const = default;
};

struct SchemaSnapshot {
    std::vector<DatabaseEntry> databases;
    std::uint64_t fetched_at_ms = 0;
    bool incomplete = false;
    std::vector<std::string> pending_databases;
    bool operator==(const SchemaSnapshot&) const = default;
};

struct ColumnDetail {
    std::string name;
    std::string type_name;
    TypeKind type_kind = TypeKind::Other;
    bool nullable = true;
    bool primary_key = false;
    std::optional<std::string> default_value;
    // The table computes the column's values (a generated column): no statement may set them. Not part of
    // the table details' JSON.
    bool generated = false;
    bool operator==(const ColumnDetail&) const = default;
};

struct IndexDetail {
    std::string name;
    bool unique = false;
    std::vector<std::string> columns;
    // Beside `columns`, where the engine indexes only the leading part of a column (MySQL's `KEY
    // (body(20))`): that part's length, none for a column indexed whole; empty when every column is indexed
    // whole. Read by the logical backup, not part of the table details' JSON.
    std::vector<std::optional<std::uint32_t>> prefix_lengths;
    // The kind of a MySQL index that is not an ordinary one, as `CREATE {kind} INDEX` names it: "FULLTEXT" or
    // "SPATIAL". Read by the logical backup, not part of the table details' JSON.
    std::optional<std::string> kind;
    bool operator==(const IndexDetail&) const = default;
};

struct ForeignKeyDetail {
    std::string name;
    std::vector<std::string> columns;
    std::optional<std::string> ref_schema;
    std::string ref_table;
    std::vector<std::string> ref_columns;
    // The referential actions as SQL words ("CASCADE", "SET NULL", "SET DEFAULT", "RESTRICT", "NO ACTION"),
    // where the engine reports them; read by the logical backup, not part of the table details' JSON.
    std::optional<std::string> on_delete;
    std::optional<std::string> on_update;
    bool operator==(const ForeignKeyDetail&) const = default;
};

struct TableDetails {
    TableEntry table;
    std::vector<ColumnDetail> columns;
    std::vector<IndexDetail> indexes;
    std::vector<ForeignKeyDetail> foreign_keys;
    bool operator==(const TableDetails&) const = default;
};

struct ForeignKeyLink {
    std::string name;
    std::optional<std::string> from_schema;
    std::string from_table;
    std::vector<std::string> from_columns;
    std::optional<std::string> to_schema;
    std::string to_table;
    std::vector<std::string> to_columns;
    bool operator==(const ForeignKeyLink&) const = default;
};

struct UpdatePreview {
    std::string sql;
    std::optional<std::uint64_t> preview_rows_affected_hint;
};

// Where a result column's values come from, as the engine reports it; `schema` is absent when the engine
// does not say (SQLite names the attached database: "main", "temp", …). `database` is present where the
// server names the database of each column (MySQL), which may differ from the one the statement ran in.
struct ColumnOrigin {
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::string column;
    bool operator==(const ColumnOrigin&) const = default;
};

// A started statement's result, read page by page by one reader at a time.
class ResultCursor {
  public:
    virtual ~ResultCursor() = default;
    virtual const std::vector<ColumnMeta>& columns() const = 0;
    // One entry per result column, empty for an expression; an empty list means the engine reports no
    // origins at all. Valid once columns() is.
    virtual std::vector<std::optional<ColumnOrigin>> column_origins() const { return {}; }
    virtual Result<CursorPage> next_page(std::uint32_t page_index, std::uint32_t row_limit,
                                         CancellationToken cancel) = 0;
};

// A read-only session of its own inside one transaction (SQLite: one read transaction; PostgreSQL:
// REPEATABLE READ, READ ONLY; MySQL: a consistent snapshot), so that every statement run through it reads
// the same picture of the database whatever other connections write meanwhile. One statement at a time: a
// cursor is read to its end, or dropped, before the next query starts. Pages are produced as they are
// read, so a result of any length holds one page at a time.
class SnapshotReader {
  public:
    virtual ~SnapshotReader() = default;
    virtual Result<std::unique_ptr<ResultCursor>> query(const std::string& sql, QueryOptions options,
                                                        CancellationToken cancel) = 0;
};

// How far a batch of rows got: the first `written` rows are in the table (committed, or inside the
// connection's open transaction); when `error` is set, the next row was refused with it and none after it was
// tried.
struct RowsWritten {
    std::size_t written = 0;
    std::optional<AppError> error;
};

// The INSERT of a fixed table and column list, prepared once per statement size and run for batch after batch
// on the engine's shared connection (a statement takes many rows where the engine allows it), values bound as
// parameters. It lives no longer than the engine that made it.
class PreparedInsert {
  public:
    virtual ~PreparedInsert() = default;
    // Writes the rows in order and stops at the first refused one. Outside an open transaction a batch runs
    // in a transaction of its own that no other operation joins, committed before this answers, so that the
    // rows before a refusal stay as if each had been written alone.
    virtual RowsWritten insert_rows(std::span<const Row> rows) = 0;
};

// The session settings of an engine's shared connection as they were when kept; it lives no longer than the
// engine that made it.
class SavedSession {
  public:
    virtual ~SavedSession() = default;
    // Sets back whatever changed since. Inside an open transaction the transaction stays as usable as it was.
    virtual Status restore() = 0;
};

// The 29 operations, in their fixed order. Every operation works on a shared engine; several may run at once.
class DatabaseEngine {
  public:
    virtual ~DatabaseEngine() = default;

    virtual EngineKind kind() const = 0;
    virtual const std::string& server_version() const = 0;
    virtual const std::optional<std::string>& flavor() const;
    virtual Status ping() = 0;
    virtual Result<SchemaSnapshot> schema_tree(const SchemaTreeOptions& options) = 0;
    virtual Result<TableDetails> columns(const std::optional<std::string>& schema,
                                         const std::string& table) = 0;
    virtual Result<TableDetails> describe_table(const std::optional<std::string>& database,
                                                const std::optional<std::string>& schema,
                                                const std::string& table) = 0;
    virtual Result<std::vector<ForeignKeyLink>> foreign_keys(const std::optional<std::string>& database,
                                                             const std::optional<std::string>& schema) = 0;
    virtual Result<std::unique_ptr<ResultCursor>> execute(const ExecuteRequest& request, QueryOptions options,
                                                          CancellationToken cancel) = 0;
    virtual Result<UpdatePreview> preview_update(const ApplyUpdateRequest& request) = 0;
    virtual Result<std::uint64_t> apply_update(const ApplyUpdateRequest& request) = 0;
    virtual Result<std::string> native_create_sql(const std::optional<std::string>& schema,
                                                  const std::string& table) = 0;
    virtual Result<std::string> table_ddl(const std::optional<std::string>& database,
                                          const std::optional<std::string>& schema, const std::string& table);
    virtual Status drop_table(const std::optional<std::string>& schema, const std::string& table) = 0;
    virtual Status create_table(const CreateTableRequest& request) = 0;
    virtual Status add_column(const AddColumnRequest& request) = 0;
    virtual Status drop_column(const DropColumnRequest& request) = 0;
    virtual Status alter_column(const AlterColumnRequest& request) = 0;
    virtual Status create_index(const CreateIndexRequest& request) = 0;
    virtual Status drop_index(const DropIndexRequest& request) = 0;
    virtual Status add_foreign_key(const AddForeignKeyRequest& request) = 0;
    virtual Status drop_constraint(const DropConstraintRequest& request) = 0;
    virtual Result<std::uint64_t> insert_row(const InsertRowRequest& request) = 0;
    virtual Result<std::uint64_t> delete_rows(const DeleteRowsRequest& request) = 0;
    virtual Status begin() = 0;
    virtual Status commit() = 0;
    virtual Status rollback() = 0;
    virtual bool in_transaction() const = 0;
    virtual Status execute_statement(const std::string& sql) = 0;

    // Beside the 29: the consistent reads of a whole-database backup. An engine without them answers
    // `Internal`.
    virtual Result<std::unique_ptr<SnapshotReader>> open_snapshot_reader(CancellationToken cancel);
    // Beside the 29: the bulk writes of an import. `target` names the table and columns (its values are not
    // read); a failure to prepare is the refusal of the first row written. An engine without a prepared form
    // answers one that runs `insert_row` per row.
    virtual std::unique_ptr<PreparedInsert> prepare_insert(const InsertRowRequest& target);
    // Beside the 29: keeps the shared connection's session settings (PostgreSQL's SET values, MySQL's current
    // database and session variables, SQLite's connection pragmas) so that what a script changes there ends
    // with it. An engine without settings of its own answers one that puts nothing back.
    virtual Result<std::unique_ptr<SavedSession>> save_session();
};

using EngineHandle = std::shared_ptr<DatabaseEngine>;

}  // namespace vennart
