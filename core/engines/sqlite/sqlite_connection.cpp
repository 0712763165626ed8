/*
 * Opens SQLite databases, prepares and steps statements on them, and converts values in both
 * directions. A text goes through `prepare_statement`, then binding, then stepping; result cells
 * are appended to a page, and columns without a declared type get one from the finished page.
 * Low-level calls report a `SqliteFailure` with SQLite's code, which the two mapping functions
 * turn into an `AppError`. The raw connection is shared with an interrupt handle that other
 * threads may use, so closing goes through that handle first.
 */
#include "core/engines/sqlite/sqlite_connection.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/engines/text_preview.hpp"
#include "core/model/json_write.hpp"
#include "core/sql/number_text.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// `sqlite3_exec` stops at the first statement that fails. With `foreign_keys` first, a refused
// switch to WAL skips `synchronous` but leaves foreign keys enforced. WAL mode is stored in the
// database file, while the other two must be set on each new connection.
constexpr const char* kConnectionSettings =
    "PRAGMA foreign_keys = ON;\nPRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;";

// VM instructions between two looks at the deadline.
constexpr int kProgressInstructions = 1000;

constexpr std::uint64_t kMaxTimeLimitMs = 600000;
constexpr std::uint64_t kDefaultTimeLimitMs = 120000;

// SQLite refuses longer texts and blobs as a single value.
constexpr std::uint64_t kMaxBindBytes = 2147483646;

// Connections are opened with extended result codes, which keep the primary code in the low byte:
// SQLITE_CANTOPEN_ISDIR is 526, and 526 & 0xff gives 14, SQLITE_CANTOPEN. Comparing an extended
// code directly would miss such variants.
int primary_code(int rc) {
    return rc & 0xff;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

// The index is zero-based, as in SQLite's column calls. A Null in the second column, named type,
// reads "Invalid column type Null at index: 1, name: type".
SqliteFailure column_type_failure(const SqliteStatement& statement, int index) {
    const char* name = sqlite3_column_name(statement.get(), index);
    return SqliteFailure{SQLITE_MISMATCH,
                         fmt::format("Invalid column type {} at index: {}, name: {}",
                                     storage_class_name(sqlite3_column_type(statement.get(), index)), index,
                                     name ? name : "")};
}

// Looks at the outer characters only and parses nothing. A cut text has lost its end, so the
// opening bracket alone decides: "[1,2" counts as JSON when cut and as plain text when whole.
// Leading white space makes the answer false.
bool looks_like_json(std::string_view text, bool was_cut) {
    if (text.empty()) return false;
    if (text.front() == '[') return was_cut || text.back() == ']';
    if (text.front() == '{') return was_cut || text.back() == '}';
    return false;
}

// Shown in the refusal of a text holding more than one statement.
constexpr std::size_t kShownTailChars = 200;

// Steps by decoded characters instead of bytes, so the cut cannot split a UTF-8 sequence. The
// ellipsis is added only if something was left out.
std::string shown_tail(std::string_view tail) {
    const std::string_view trimmed = trim_unicode(tail);
    std::size_t offset = 0;
    std::size_t chars = 0;
    while (offset < trimmed.size() && chars < kShownTailChars) {
        offset += decode_utf8_at(trimmed, offset).size;
        ++chars;
    }
    std::string out(trimmed.substr(0, offset));
    if (offset < trimmed.size()) out += "…";
    return out;
}

}  // namespace

// --- Handles ------------------------------------------------------------------------------------------

void InterruptHandle::interrupt() {
    // The lock is held across `sqlite3_interrupt`, so `clear` cannot return, and the connection
    // cannot be closed, while an interrupt is using the pointer.
    std::lock_guard lock(mutex_);
    if (db_) sqlite3_interrupt(db_);
}

void InterruptHandle::clear() {
    std::lock_guard lock(mutex_);
    db_ = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        // Taking the pointer out of `other` leaves it empty, so the statement is finalized once
        // only.
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

SqliteConnection::SqliteConnection(sqlite3* db)
    : db_(db), interrupt_(std::make_shared<InterruptHandle>(db)) {}

// A handle already given to another thread keeps working after the move, because it holds the raw
// pointer and not the address of this object. The source is left with neither pointer, which makes
// its own `close` do nothing.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), interrupt_(std::move(other.interrupt_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        interrupt_ = std::move(other.interrupt_);
    }
    return *this;
}

SqliteConnection::~SqliteConnection() {
    close();
}

void SqliteConnection::close() {
    // Clearing must come before closing, or a late interrupt would reach a freed connection.
    // `sqlite3_close_v2` puts off the real release while statements are unfinalized, so a
    // `SqliteStatement` that outlives the connection can still be finalized.
    if (interrupt_) interrupt_->clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// SQLite keeps just the latest error per connection, so call this right after the failing call,
// before another one replaces the message. Without a connection the generic text for the code is
// used.
SqliteFailure SqliteConnection::failure(int rc) const {
    return SqliteFailure{rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
}

// --- Opening and errors -------------------------------------------------------------------------------

Result<SqliteConnection> open_sqlite_connection(const std::string& path) {
    // `c_str()` would end at the NUL and open another file than the one asked for: "a.db", NUL,
    // "x" would open a.db. That path is refused with position 4.
    if (const auto nul = path.find('\0'); nul != std::string::npos) {
        return std::unexpected(sqlite_error_to_engine_error(
            {SQLITE_MISUSE, fmt::format("nul byte found in provided data at position: {}", nul)}));
    }
    sqlite3* raw = nullptr;
    // No per-call locking inside SQLite: a query thread is the only user of its own connection, and the
    // engine's shared connection is only used under the engine's mutex. Without this every
    // sqlite3_column_* call of a row read takes and releases a mutex. sqlite3_interrupt, the one call made
    // from other threads, stays safe in this mode (the interrupt handle keeps it off a closed connection).
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE |
                      SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and the message lives
        // inside it. It is therefore copied into a string before the close below; a null `raw` is
        // accepted by that close.
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        if (primary_code(rc) == SQLITE_CANTOPEN) message = fmt::format("{}: {}", message, path);
        sqlite3_close_v2(raw);
        return std::unexpected(sqlite_error_to_engine_error({rc, std::move(message)}));
    }
    // From here `connection` owns the raw handle, so the early return closes it too. The busy
    // timeout is set before the settings so that they already run with it.
    SqliteConnection connection(raw);
    if (const int busy = sqlite3_busy_timeout(raw, kSqliteBusyTimeoutMs); busy != SQLITE_OK) {
        return std::unexpected(sqlite_error_to_engine_error(connection.failure(busy)));
    }
    // A refused setting leaves the connection usable with SQLite's own defaults.
    sqlite3_exec(raw, kConnectionSettings, nullptr, nullptr, nullptr);
    return connection;
}

AppError sqlite_error_to_engine_error(const SqliteFailure& failure) {
    // The checks are case-sensitive and the first match wins. "attempt to write a readonly
    // database" becomes Permission, and a message with none of the words becomes Engine.
    const std::string_view text = failure.message;
    if (contains(text, "syntax") || contains(text, "near "))
        return make_error(ErrorCode::Syntax, failure.message);
    if (contains(text, "denied") || contains(text, "readonly")) {
        return make_error(ErrorCode::Permission, failure.message);
    }
    return make_error(ErrorCode::Engine, failure.message);
}

AppError statement_timeout_error() {
    return make_error(ErrorCode::Timeout, "statement timeout");
}

AppError sqlite_query_error(const SqliteFailure& failure, const CancellationToken& cancel) {
    // An interrupt from another thread and one from the progress handler both end as
    // SQLITE_INTERRUPT, so the token is the only thing that tells a cancellation from a passed
    // deadline. It has to be asked first.
    if (cancel.is_cancelled()) return query_cancelled();
    // Decided by the result code: a message that merely mentions "timeout" (a column of that name) is not
    // a time limit.
    if (primary_code(failure.code) == SQLITE_INTERRUPT) return statement_timeout_error();
    return sqlite_error_to_engine_error(failure);
}

std::chrono::milliseconds sqlite_time_limit(std::optional<std::uint64_t> statement_timeout_ms) {
    // A request for 0 means 1 ms, not "no limit", and 900000 is held to 600000.
    const std::uint64_t ms =
        std::clamp<std::uint64_t>(statement_timeout_ms.value_or(kDefaultTimeLimitMs), 1, kMaxTimeLimitMs);
    return std::chrono::milliseconds(ms);
}

// --- Statements ---------------------------------------------------------------------------------------

SqliteResult<SqliteStatement> prepare_statement(const SqliteConnection& connection, std::string_view sql,
                                                std::string_view& tail) {
    // For "SELECT 1; SELECT 2" the statement is the first SELECT and the tail is " SELECT 2". The
    // tail is a view into `sql`, so the caller's buffer must outlive it. White space or comments
    // alone succeed with an empty statement.
    sqlite3_stmt* raw = nullptr;
    const char* rest = nullptr;
    const int rc =
        sqlite3_prepare_v3(connection.get(), sql.data(), static_cast<int>(sql.size()), 0, &raw, &rest);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        SqliteFailure failure = connection.failure(rc);
        const int offset = sqlite3_error_offset(connection.get());
        // The offset is a byte position in `sql`, and SQLite answers -1 when the error belongs to
        // no particular token; the message then stays as it is.
        if (primary_code(rc) == SQLITE_ERROR && offset >= 0) {
            failure.message = fmt::format("{} in {} at offset {}", failure.message, sql, offset);
        }
        tail = {};
        return std::unexpected(std::move(failure));
    }
    tail = rest ? sql.substr(static_cast<std::size_t>(rest - sql.data())) : std::string_view{};
    return SqliteStatement(raw);
}

Status refuse_statement_tail(const SqliteConnection& connection, std::string_view tail) {
    // Each remaining piece is compiled but never stepped, so looking at the tail runs none of it.
    // A tail of "; -- done" passes, while " SELECT 2" is refused.
    std::string_view rest = tail;
    while (!rest.empty()) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        const int rc =
            sqlite3_prepare_v3(connection.get(), rest.data(), static_cast<int>(rest.size()), 0, &raw, &next);
        // Takes ownership at once, so the compiled piece is finalized on the refusing path as
        // well.
        const SqliteStatement statement(raw);
        const std::size_t consumed = next ? static_cast<std::size_t>(next - rest.data()) : 0;
        // SQLite answers no statement for white space, comments and lone semicolons; anything else (a
        // statement, text it cannot parse, text behind a NUL byte) would be left unrun.
        if (rc != SQLITE_OK || statement || consumed == 0) {
            // Quotes the whole `tail` and not `rest`, so the message shows everything left unrun.
            // A `consumed` of 0 has to end up here as well, since the loop could not advance.
            return fail(ErrorCode::Syntax,
                        fmt::format("only one statement can run at a time; not run: {}", shown_tail(tail)));
        }
        rest.remove_prefix(consumed);
    }
    return {};
}

SqliteFailure parameter_count_failure(std::size_t got, std::size_t needed) {
    return SqliteFailure{
        SQLITE_RANGE,
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", got, needed)};
}

std::uint64_t changed_rows(const SqliteConnection& connection, std::int64_t total_before) {
    // The running total includes rows changed by triggers, while `sqlite3_changes64` counts the
    // statement's direct changes. If a trigger inserts one row for each of 3 updated rows, the
    // total moves by 6 and the answer is 3.
    if (sqlite3_total_changes64(connection.get()) == total_before) return 0;
    return static_cast<std::uint64_t>(sqlite3_changes64(connection.get()));
}

SqliteResult<std::uint64_t> run_prepared_statement(const SqliteConnection& connection,
                                                   const SqliteStatement& statement) {
    // An empty statement has nothing to step and succeeds with 0. For a real one the total must be
    // read before the first step, as it is the baseline for `changed_rows`.
    if (!statement) return 0;
    const std::int64_t total_before = sqlite3_total_changes64(connection.get());
    // Rows are read and dropped: a script's SELECT or reading PRAGMA runs as the server engines run it, and a
    // write with RETURNING has made its change once they are read.
    int rc = sqlite3_step(statement.get());
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE) {
        // The message is copied before the reset, while it still belongs to the failed step.
        SqliteFailure failure = connection.failure(rc);
        sqlite3_reset(statement.get());
        return std::unexpected(std::move(failure));
    }
    const std::uint64_t changes = changed_rows(connection, total_before);
    sqlite3_reset(statement.get());
    return changes;
}

DeadlineGuard::DeadlineGuard(const SqliteConnection& connection,
                             std::chrono::steady_clock::time_point deadline)
    : db_(connection.get()), deadline_(deadline) {
    // A connection has one progress handler, so a second guard on it would replace this one, and
    // its destructor would leave none. SQLite keeps the `this` pointer, which is why the guard
    // cannot be copied or moved and must go before the connection closes.
    sqlite3_progress_handler(db_, kProgressInstructions, &DeadlineGuard::on_progress, this);
}

DeadlineGuard::~DeadlineGuard() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

// A non-zero answer makes SQLite stop the running statement with SQLITE_INTERRUPT, which
// `sqlite_query_error` reports as the time limit. The clock is read only between batches of
// instructions, so a statement can overrun its deadline slightly.
int DeadlineGuard::on_progress(void* self) {
    return static_cast<DeadlineGuard*>(self)->passed() ? 1 : 0;
}

// --- Values -------------------------------------------------------------------------------------------

std::string format_sqlite_real(double value) {
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (std::isnan(value)) return "NaN";
    // The shortest digits that read back as the same double come from the scientific form; fixed notation
    // would print every exact digit of a large value (1e23 as 99999999999999991611392).
    char buffer[32];
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters and
    // fits the buffer.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return fmt::format("{}", value);
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    const bool negative = mantissa.starts_with('-');
    if (negative) mantissa.remove_prefix(1);
    // Without sign and point the mantissa is a bare run of digits: 1234.5 arrives as 1.2345e+03
    // and leaves "12345".
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // `std::from_chars` does not accept a leading plus sign, which `std::to_chars` writes for
    // exponents of zero and above.
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // Where the decimal point falls, counted in digits from the first.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    std::string out = negative ? "-" : "";
    // For 0.00015 the digits are "15" and the exponent is -4, so `point` is -3: three zeros go
    // between "0." and the digits.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        // For 1e23 there is one digit and `point` is 24, so 23 zeros follow. Whole values get no
        // decimal point: 2.0 is written as "2".
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        // For 1234.5 `point` is 4 of 5 digits, giving "1234", the point and "5".
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

void add_sqlite_value(PageBuilder& builder, std::size_t col, sqlite3_stmt* statement) {
    const int index = static_cast<int>(col);
    // The storage class is asked for before the value is read, since SQLite leaves it undefined
    // after a conversion. It belongs to this cell and may differ from row to row within one
    // column.
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER: {
            char digits[24];
            const auto end =
                std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement, index)).ptr;
            builder.rows.add_text(CellKind::Number,
                                  std::string_view(digits, static_cast<std::size_t>(end - digits)));
            return;
        }
        case SQLITE_FLOAT:
            builder.rows.add_text(CellKind::Number,
                                  format_sqlite_real(sqlite3_column_double(statement, index)));
            return;
        case SQLITE_TEXT: {
            // The text is fetched before its byte count, so the count is that of the UTF-8 form.
            // The pointer is valid only until the statement is stepped, reset or finalized, so the
            // cell must be added now.
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            const std::string_view raw = data ? std::string_view(data, size) : std::string_view{};
            // Valid text (nearly all of it) is previewed straight from SQLite's buffer: no repaired copy.
            if (is_valid_utf8(raw)) return truncate_text_preview(builder, col, raw, CellKind::Text);
            return truncate_text_preview(builder, col, decode_utf8_lossy(raw), CellKind::Text);
        }
        case SQLITE_BLOB: {
            // SQLite answers a null pointer for a zero-length blob. It becomes an empty span and
            // so stays a binary cell instead of turning into a null.
            const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            const auto blob =
                data ? std::span<const unsigned char>(data, size) : std::span<const unsigned char>{};
            // Interactive pages carry only the start of a binary value; full-value reads carry all of it.
            if (builder.preview_chars) {
                builder.rows.add_bytes(blob);
            } else {
                // `size` is the length before encoding: 3 bytes give 4 base64 characters but are
                // recorded as 3.
                builder.rows.add_bytes_encoded(base64_encode(blob), size);
            }
            return;
        }
        default:
            builder.rows.add_null();
            return;
    }
}

// The original spelling is returned as the name; the uppercase copy serves matching only.
std::pair<std::string, TypeKind> sqlite_column_type(std::string_view declared) {
    const std::string name = declared.empty() ? std::string("BLOB") : std::string(declared);
    const std::string upper = ascii_uppercase(name);
    const auto any = [&](std::initializer_list<std::string_view> words) {
        return std::ranges::any_of(words, [&](std::string_view w) { return contains(upper, w); });
    };
    TypeKind kind = TypeKind::Other;
    // The order decides when a name matches several words. INT comes first, as in SQLite's own
    // affinity rules, so "INTERVAL" is a Number. "VARBINARY" is Bytes and "TIMESTAMP" is Time;
    // "STRING" must match as a whole.
    if (contains(upper, "INT")) {
        kind = TypeKind::Number;
    } else if (any({"CHAR", "CLOB", "TEXT"}) || upper == "STRING") {
        kind = TypeKind::Text;
    } else if (any({"BLOB", "BINARY"})) {
        kind = TypeKind::Bytes;
    } else if (any({"REAL", "FLOA", "DOUB", "NUMERIC", "DECIMAL"})) {
        kind = TypeKind::Number;
    } else if (contains(upper, "BOOL")) {
        kind = TypeKind::Bool;
    } else if (any({"DATE", "TIME"})) {
        kind = TypeKind::Time;
    } else if (contains(upper, "JSON")) {
        kind = TypeKind::Json;
    }
    return {name, kind};
}

void apply_untyped_column_rule(std::vector<ColumnMeta>& columns, const PageCells& rows,
                               const std::vector<CellTruncation>& cell_truncations) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
        ColumnMeta& column = columns[c];
        // An empty name is the mark left by `sqlite_result_columns`, so declared types are never
        // overridden.
        if (!column.type_name.empty()) continue;
        // These defaults stay when the page has no non-null value in this column.
        column.type_name = "BLOB";
        column.type_kind = TypeKind::Other;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const RowView row = rows[r];
            // Rows too short to have this column are passed over like nulls.
            if (c >= row.size() || row[c].is_null()) continue;
            const CellView cell = row[c];
            if (cell.kind == CellKind::Number) {
                column.type_name = "NUMERIC";
                column.type_kind = TypeKind::Number;
            } else if (cell.kind == CellKind::Bytes) {
                column.type_kind = TypeKind::Bytes;
            } else if (cell.kind == CellKind::Text) {
                // The truncation list is searched only for the deciding cell, so at most once per
                // column.
                const bool cut = std::ranges::any_of(
                    cell_truncations, [&](const CellTruncation& t) { return t.row == r && t.col == c; });
                if (looks_like_json(cell.text, cut)) {
                    column.type_name = "JSON";
                    column.type_kind = TypeKind::Json;
                } else {
                    column.type_name = "TEXT";
                    column.type_kind = TypeKind::Text;
                }
            }
            // The first non-null value settles the type even if later rows hold another kind.
            break;
        }
    }
}

std::vector<ColumnMeta> sqlite_result_columns(const SqliteStatement& statement) {
    std::vector<ColumnMeta> columns;
    const int count = statement.column_count();
    columns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ColumnMeta column;
        const char* name = sqlite3_column_name(statement.get(), i);
        column.name = name ? name : "?";
        const char* declared = sqlite3_column_decltype(statement.get(), i);
        // SQLite knows a declared type only for a result that comes straight from a table column.
        // An expression such as count(*) has none, so its name stays empty until the page has been
        // read.
        if (declared && *declared) {
            std::tie(column.type_name, column.type_kind) = sqlite_column_type(declared);
        } else {
            column.type_kind = TypeKind::Other;
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

Result<SqliteValue> cell_to_sqlite_value(const CellValue& cell) {
    switch (cell.kind) {
        case CellKind::Null:
            return SqliteValue{};
        case CellKind::Bool:
            // SQLite has no boolean storage class, so true and false are stored as 1 and 0.
            return SqliteValue{std::int64_t{cell.flag ? 1 : 0}};
        case CellKind::Number:
            // Integers are tried first so that "42" is bound as an integer and not as 42.0; "1.5"
            // falls to the second parser. Text that neither accepts is bound as text and not
            // refused.
            if (auto integer = parse_signed_decimal(cell.text)) return SqliteValue{*integer};
            if (auto real = parse_float_text(cell.text)) return SqliteValue{*real};
            return SqliteValue{cell.text};
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            return SqliteValue{cell.text};
        case CellKind::Bytes: {
            auto bytes = decode_full_bytes(cell);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            return SqliteValue{SqliteBlob{std::move(*bytes)}};
        }
    }
    return SqliteValue{};
}

Result<std::vector<SqliteValue>> cells_to_sqlite_values(std::span<const CellValue> cells) {
    std::vector<SqliteValue> values;
    values.reserve(cells.size());
    for (const CellValue& cell : cells) {
        auto value = cell_to_sqlite_value(cell);
        if (!value) return std::unexpected(std::move(value.error()));
        values.push_back(std::move(*value));
    }
    return values;
}

SqliteResult<void> sqlite_bind_cells(const SqliteStatement& statement, std::span<const SqliteValue> values) {
    sqlite3_stmt* stmt = statement.get();
    // An empty statement needs no parameters, so it accepts an empty list only.
    const std::size_t needed = stmt ? static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)) : 0;
    std::size_t index = 0;
    for (const SqliteValue& value : values) {
        // SQLite numbers parameters from 1, so the index is raised before its use.
        ++index;
        // Stops before binding to a slot that does not exist; `index` is then above `needed`, and
        // the check after the loop refuses the call.
        if (index > needed) break;
        const int i = static_cast<int>(index);
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(value)) {
            rc = sqlite3_bind_null(stmt, i);
        } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt, i, *integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt, i, *real);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            // SQLITE_TRANSIENT makes SQLite copy the data, so `values` need not outlive this call.
            rc = text->size() > kMaxBindBytes ? SQLITE_TOOBIG
                                              : sqlite3_bind_text64(stmt, i, text->data(), text->size(),
                                                                    SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto* blob = std::get_if<SqliteBlob>(&value)) {
            if (blob->bytes.size() > kMaxBindBytes) {
                rc = SQLITE_TOOBIG;
            } else if (blob->bytes.empty()) {
                // An empty vector may have a null `data()`, which the blob call would bind as
                // NULL. A zero-length zeroblob keeps the value an empty blob.
                rc = sqlite3_bind_zeroblob(stmt, i, 0);
            } else {
                rc = sqlite3_bind_blob64(stmt, i, blob->bytes.data(), blob->bytes.size(), SQLITE_TRANSIENT);
            }
        }
        // The size checks above set this code without calling SQLite, so the connection's message
        // could belong to something else. The generic text for the code is used instead.
        if (rc == SQLITE_TOOBIG) return std::unexpected(SqliteFailure{rc, sqlite3_errstr(rc)});
        if (rc != SQLITE_OK)
            return std::unexpected(SqliteFailure{rc, sqlite3_errmsg(sqlite3_db_handle(stmt))});
    }
    // Too few values are refused here as well: one value for two parameters gives 1 against 2.
    if (index != needed) return std::unexpected(parameter_count_failure(index, needed));
    return {};
}

SqliteResult<std::string> column_text(const SqliteStatement& statement, int index) {
    // Checked before reading, because `sqlite3_column_text` would silently turn a number into
    // text.
    if (sqlite3_column_type(statement.get(), index) != SQLITE_TEXT) {
        return std::unexpected(column_type_failure(statement, index));
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), index));
    return data ? std::string(data, size) : std::string();
}

SqliteResult<std::optional<std::string>> column_optional_text(const SqliteStatement& statement, int index) {
    // Only a null becomes an empty optional; a number or blob still fails in `column_text`.
    if (sqlite3_column_type(statement.get(), index) == SQLITE_NULL) return std::optional<std::string>{};
    auto text = column_text(statement, index);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

SqliteResult<std::int64_t> column_int(const SqliteStatement& statement, int index) {
    // A REAL is refused even when whole, such as 3.0, where `sqlite3_column_int64` would convert
    // it.
    if (sqlite3_column_type(statement.get(), index) != SQLITE_INTEGER) {
        return std::unexpected(column_type_failure(statement, index));
    }
    return sqlite3_column_int64(statement.get(), index);
}

}  // namespace vennart
