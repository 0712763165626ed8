// SQLite connections, statements, value conversions and the mapping of SQLite failures to AppError.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "core/engines/contract.hpp"
#include "core/engines/page_builder.hpp"
#include "core/model/app_error.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/records.hpp"
#include "core/runtime/cancellation.hpp"

namespace vennart {

// A failure reported by SQLite or by this access layer. `code` is SQLite's (extended) result code; the
// access layer's own failures use the code closest to them.
struct SqliteFailure {
    int code = SQLITE_ERROR;
    std::string message;
};

template <class T>
using SqliteResult = std::expected<T, SqliteFailure>;

inline constexpr int kSqliteBusyTimeoutMs = 15000;

// The raw handle of an open connection, for interrupting it from any thread. The owning connection clears
// it before closing, so an interrupt that arrives late does nothing.
class InterruptHandle {
  public:
    explicit InterruptHandle(sqlite3* db) : db_(db) {}
    void interrupt();
    void clear();

  private:
    std::mutex mutex_;
    sqlite3* db_;  // guarded by mutex_
};

// Owns one prepared statement; finalizes it when destroyed. May be empty (a text holding no SQL).
class SqliteStatement {
  public:
    SqliteStatement() = default;
    explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    SqliteStatement(SqliteStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }
    int column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Owns one open connection; closes it when destroyed.
class SqliteConnection {
  public:
    explicit SqliteConnection(sqlite3* db);
    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection();

    sqlite3* get() const { return db_; }
    const std::shared_ptr<InterruptHandle>& interrupt_handle() const { return interrupt_; }
    // The connection's current error message with the given result code.
    SqliteFailure failure(int rc) const;

  private:
    void close();
    sqlite3* db_ = nullptr;
    std::shared_ptr<InterruptHandle> interrupt_;
};

// Opens (creating when missing) a database file read-write, URI names accepted, with the busy timeout and
// the connection settings applied.
Result<SqliteConnection> open_sqlite_connection(const std::string& path);

// Classifies by the words of the message: Syntax, Permission or Engine; never an engine code or hint.
AppError sqlite_error_to_engine_error(const SqliteFailure& failure);

// The query thread's mapping: a cancelled token wins, an interrupted statement is the time limit.
AppError sqlite_query_error(const SqliteFailure& failure, const CancellationToken& cancel);

AppError statement_timeout_error();

// Prepares the first statement of `sql`; `tail` receives the text after it.
SqliteResult<SqliteStatement> prepare_statement(const SqliteConnection& connection, std::string_view sql,
                                                std::string_view& tail);

// Refuses a text whose tail holds another statement, so that nothing after the first is dropped unseen.
Status refuse_statement_tail(const SqliteConnection& connection, std::string_view tail);

// The rows changed by the statement just run, given the connection's total before it. SQLite keeps the
// count of the last INSERT, UPDATE or DELETE across other statements, so a statement that changed nothing
// (DDL, a transaction command) answers 0 rather than an earlier statement's count.
std::uint64_t changed_rows(const SqliteConnection& connection, std::int64_t total_before);

// Steps until the statement is done, dropping any rows it yields, and answers the changed-row count (a
// write with RETURNING included; none for a query).
SqliteResult<std::uint64_t> run_prepared_statement(const SqliteConnection& connection,
                                                   const SqliteStatement& statement);

// Interrupts the connection's statements once the deadline passes, for as long as it lives.
class DeadlineGuard {
  public:
    DeadlineGuard(const SqliteConnection& connection, std::chrono::steady_clock::time_point deadline);
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;
    ~DeadlineGuard();

    bool passed() const { return std::chrono::steady_clock::now() >= deadline_; }
    // Moves the deadline later by time the statement did not use (a wait for its reader). Called on the
    // thread that steps the statement, the one the progress handler runs on.
    void extend(std::chrono::steady_clock::duration by) { deadline_ += by; }

  private:
    static int on_progress(void* self);
    sqlite3* db_;
    std::chrono::steady_clock::time_point deadline_;
};

// Statement time limit of a query: 120000 ms when absent, held to 1..600000 ms.
std::chrono::milliseconds sqlite_time_limit(std::optional<std::uint64_t> statement_timeout_ms);

// --- Values -------------------------------------------------------------------------------------------

struct SqliteBlob {
    std::vector<unsigned char> bytes;
    bool operator==(const SqliteBlob&) const = default;
};
using SqliteValue = std::variant<std::monostate, std::int64_t, double, std::string, SqliteBlob>;

// The positional (shortest round-trip, never exponent) text of a REAL.
std::string format_sqlite_real(double value);

// Appends column `col` of the statement's current row to the builder's open row; text goes through the
// builder's preview.
void add_sqlite_value(PageBuilder& builder, std::size_t col, sqlite3_stmt* statement);

// The type name (the declared type as written, "BLOB" when empty) and kind of a declared column type.
std::pair<std::string, TypeKind> sqlite_column_type(std::string_view declared);

// Gives every column without a type name one from the first non-null value of the page.
void apply_untyped_column_rule(std::vector<ColumnMeta>& columns, const PageCells& rows,
                               const std::vector<CellTruncation>& cell_truncations);

// The result's column list: declared types where SQLite knows them, empty type names otherwise.
std::vector<ColumnMeta> sqlite_result_columns(const SqliteStatement& statement);

// Refuses undecodable or cut binary values (`Syntax`).
Result<SqliteValue> cell_to_sqlite_value(const CellValue& cell);
Result<std::vector<SqliteValue>> cells_to_sqlite_values(std::span<const CellValue> cells);

SqliteResult<void> sqlite_bind_cells(const SqliteStatement& statement, std::span<const SqliteValue> values);

// The parameter-count failure of binding `got` values to a statement that needs `needed`.
SqliteFailure parameter_count_failure(std::size_t got, std::size_t needed);

// Typed reads of catalogue rows; a value of another storage class is the access layer's column-type error.
SqliteResult<std::string> column_text(const SqliteStatement& statement, int index);
SqliteResult<std::optional<std::string>> column_optional_text(const SqliteStatement& statement, int index);
SqliteResult<std::int64_t> column_int(const SqliteStatement& statement, int index);

}  // namespace vennart
