#include "core/import/import_jobs.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/conn/open_connections.hpp"
#include "core/engines/dialect.hpp"
#include "core/import/csv_reader.hpp"
#include "core/import/import_file.hpp"
#include "core/import/import_values.hpp"
#include "core/import/json_records.hpp"
#include "core/os/user_files.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/sql_script.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

constexpr std::size_t kScriptChunk = 256 * 1024;
constexpr std::uint64_t kStatementProgressEvery = 50;
constexpr std::uint64_t kRowProgressEvery = 100;

enum class TxMode : std::uint8_t { off, all, per_statement };

JobFinished finished_ok(const JobHandle& job) {
    return JobFinished{.job_id = job.job_id, .ok = true};
}

JobFinished finished_failed(const JobHandle& job, AppError error) {
    return JobFinished{.job_id = job.job_id, .ok = false, .error = std::move(error)};
}

// Failures passed over with stop-on-error off: how many, and the first one with its position. `order` is the
// failure's place in the file: rows are written while later ones are read, so a later row's failure can be
// told before an earlier one's.
struct SkippedFailures {
    std::uint64_t count = 0;
    std::optional<AppError> first;
    std::uint64_t first_order = 0;

    void add(AppError error, std::string position, std::uint64_t order) {
        if (count++ == 0 || order < first_order) {
            first = with_hint(std::move(error), std::move(position));
            first_order = order;
        }
    }
    // "{n} {unit}s failed; the first: {message}", or none when nothing failed.
    std::optional<std::string> message(std::string_view unit) const {
        if (count == 0) return std::nullopt;
        return fmt::format("{} {}{} failed; the first ({}): {}", count, unit, count == 1 ? "" : "s",
                           first->hint.value_or(""), first->message);
    }
    // The end of a job that went through: ok, and when something was passed over, the count and the first
    // failure as its error so that no caller reports a clean run.
    JobFinished finish(const JobHandle& job, std::string_view unit) const {
        JobFinished finished = finished_ok(job);
        if (count > 0) {
            AppError told = *first;
            told.message = *message(unit);
            finished.error = std::move(told);
        }
        return finished;
    }
};

Result<TxMode> parse_tx_mode(std::string_view text) {
    const std::string mode = ascii_lowercase(trim_unicode(text));
    if (mode == "off") return TxMode::off;
    if (mode == "all") return TxMode::all;
    if (mode == "per_statement") return TxMode::per_statement;
    return fail(ErrorCode::Syntax, "Unknown SQL import transaction mode");
}

// Streams the script's statements to `each` (text, 0-based index); `each` answers false to stop. A script
// is bytes, split and sent as the server's own client does: its strings may hold any byte the connection's
// character set allows (binary columns, other character sets), and the server judges them.
Status for_each_statement(const std::string& path, ScriptRules dialect,
                          const std::function<Result<bool>(const std::string&, std::size_t)>& each) {
    auto file = ImportFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    SqlScriptSplitter splitter(dialect);
    std::string chunk;
    std::size_t index = 0;
    const auto drain = [&]() -> Result<bool> {
        while (auto statement = splitter.next()) {
            auto go_on = each(statement->text, index++);
            if (!go_on || !*go_on) return go_on;
        }
        return true;
    };
    for (;;) {
        chunk.clear();
        auto got = file->read(chunk, std::max(kScriptChunk, splitter.unsettled()));
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) break;
        splitter.feed(chunk);
        auto go_on = drain();
        if (!go_on) return std::unexpected(std::move(go_on.error()));
        if (!*go_on) return {};
    }
    splitter.finish();
    auto go_on = drain();
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    return {};
}

bool is_copy_from_stdin(const std::string& text) {
    const auto words = statement_words(text);
    if (words.empty() || words.front() != "copy") return false;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "from" && words[i + 1] == "stdin") return true;
    }
    return false;
}

}  // namespace

Status check_sql_import_request(const ImportSqlStartRequest& request) {
    if (trim_unicode(request.path).empty()) return fail(ErrorCode::Syntax, "sql dump path required");
    return require_absolute_path(request.path, "sql dump");
}

Status check_csv_import_request(const ImportCsvApplyRequest& request) {
    if (trim_unicode(request.path).empty()) return fail(ErrorCode::Syntax, "csv path required");
    if (auto absolute = require_absolute_path(request.path, "csv"); !absolute) return absolute;
    if (request.on_error != "stop" && request.on_error != "skip") {
        return fail(ErrorCode::Syntax, "on_error must be stop|skip");
    }
    return {};
}

Status check_json_import_request(const ImportJsonApplyRequest& request) {
    if (trim_unicode(request.path).empty()) return fail(ErrorCode::Syntax, "json path required");
    return require_absolute_path(request.path, "json");
}

namespace {

JobFinished run_sql_import_statements(AppState& state, const ImportSqlStartRequest& request,
                                      const JobHandle& job) {
    const auto mode = parse_tx_mode(request.transaction);
    if (!mode) return finished_failed(job, mode.error());
    auto checked_out = checkout_for_statement(state, request.connection_id);
    if (!checked_out) return finished_failed(job, checked_out.error());
    const EngineHandle engine = *checked_out;
    const SqlDialect& dialect = dialect_of(*engine);

    // First pass: the whole file is read and split before anything runs, so an unreadable file, a COPY
    // from standard input or a transaction statement in an all-or-nothing run stops the job with nothing
    // done. Only the statement count is kept.
    std::uint64_t total = 0;
    bool copy_from_stdin = false;
    bool transaction_statement = false;
    auto scanned =
        for_each_statement(request.path, dialect.script_rules(), [&](const std::string& text, std::size_t) {
            ++total;
            if (dialect.dumps_copy_from_stdin() && !copy_from_stdin)
                copy_from_stdin = is_copy_from_stdin(text);
            if (*mode == TxMode::all && !transaction_statement) {
                transaction_statement = is_transaction_control_statement(text);
            }
            return Result<bool>(true);
        });
    if (!scanned) return finished_failed(job, scanned.error());
    if (copy_from_stdin) {
        return finished_failed(
            job,
            with_hint(make_error(ErrorCode::Syntax, "COPY FROM stdin is not supported in SQL file import"),
                      "Re-export the dump with --inserts (pg_dump) or import the data as CSV"));
    }
    if (*mode == TxMode::all) {
        if (dialect.commits_structure_implicitly()) {
            return finished_failed(
                job, make_error(ErrorCode::Permission,
                                "All-or-nothing SQL import is unavailable for MySQL because DDL "
                                "may commit implicitly"));
        }
        if (transaction_statement) {
            return finished_failed(job,
                                   make_error(ErrorCode::Syntax,
                                              "Remove transaction statements from the script or turn off "
                                              "all-or-nothing mode"));
        }
        if (engine->in_transaction()) {
            return finished_failed(job, make_error(ErrorCode::Permission,
                                                   "Finish the current transaction before starting an "
                                                   "all-or-nothing import"));
        }
        if (auto begun = engine->begin(); !begun) return finished_failed(job, begun.error());
    }

    // Second pass: every statement on the connection itself, one session for the whole script.
    std::uint64_t done = 0;
    SkippedFailures skipped;
    const auto progress = [&](std::string phase) {
        job.report(JobProgress{.job_id = job.job_id,
                               .kind = JobKind::import_sql,
                               .phase = std::move(phase),
                               .statements_done = done,
                               .total_hint = total,
                               .message = skipped.message("statement")});
    };
    std::optional<AppError> stopped;
    auto ran = for_each_statement(request.path, dialect.script_rules(),
                                  [&](const std::string& text, std::size_t index) -> Result<bool> {
                                      if (job.cancelled()) {
                                          stopped = job_cancelled(JobKind::import_sql);
                                          return false;
                                      }
                                      auto current = get_open_connection(state, request.connection_id);
                                      if (!current) {
                                          stopped = current.error();
                                          return false;
                                      }
                                      DatabaseEngine& db = **current;
                                      const bool wrap = *mode == TxMode::per_statement &&
                                                        !db.in_transaction() &&
                                                        !dialect_of(db).runs_unwrapped(text);
                                      if (wrap) {
                                          if (auto begun = db.begin(); !begun) {
                                              stopped = begun.error();
                                              return false;
                                          }
                                      }
                                      auto outcome = db.execute_statement(text);
                                      if (wrap) {
                                          if (!outcome) {
                                              static_cast<void>(db.rollback());
                                          } else if (auto committed = db.commit(); !committed) {
                                              stopped = committed.error();
                                              return false;
                                          }
                                      }
                                      const std::string position = fmt::format("sql statement {}", index + 1);
                                      if (!outcome) {
                                          if (request.stop_on_error || *mode == TxMode::all) {
                                              stopped = with_hint(outcome.error(), position);
                                              return false;
                                          }
                                          skipped.add(outcome.error(), position, index);
                                          return true;
                                      }
                                      if (++done % kStatementProgressEvery == 0) progress("execute");
                                      return true;
                                  });
    if (!ran && !stopped) stopped = ran.error();
    if (stopped) {
        if (*mode == TxMode::all) static_cast<void>(engine->rollback());
        return finished_failed(job, *stopped);
    }
    progress("done");
    if (*mode == TxMode::all) {
        if (auto committed = engine->commit(); !committed) {
            static_cast<void>(engine->rollback());
            return finished_failed(job, committed.error());
        }
    }
    return skipped.finish(job, "statement");
}

}  // namespace

JobFinished run_sql_import_job(AppState& state, const ImportSqlStartRequest& request, const JobHandle& job) {
    // One import, one session, and the session as the import found it afterwards: what a script sets on the
    // shared connection (pg_dump empties search_path, a MySQL dump turns foreign key checks off or picks
    // another database, a SQLite one turns foreign keys off) ends with the script.
    const auto engine = get_open_connection(state, request.connection_id);
    if (!engine) return run_sql_import_statements(state, request, job);
    auto saved = (*engine)->save_session();
    const bool transaction_before = (*engine)->in_transaction();
    JobFinished finished = run_sql_import_statements(state, request, job);
    // A connection closed meanwhile took its session with it.
    const auto after = get_open_connection(state, request.connection_id);
    if (!after || after->get() != engine->get()) return finished;
    DatabaseEngine& db = **after;
    // A script stopped inside a transaction of its own keeps none of it, as when a script's session ends;
    // left open it would hold its locks and the settings that cannot change inside it.
    if (!finished.ok && !transaction_before && db.in_transaction()) static_cast<void>(db.rollback());
    if (!saved) {
        spdlog::warn("sql import: the session settings were not kept: {}", saved.error().message);
    } else if (auto restored = (*saved)->restore(); !restored) {
        spdlog::warn("sql import: the session settings were not put back: {}", restored.error().message);
    }
    return finished;
}

namespace {

// Where the rows of a CSV or JSON import go: the validated names and, in create mode, the table made first.
struct RowTarget {
    std::optional<std::string> qualifier;
    std::string table;
    std::vector<std::string> columns;
};

// The namespace of the target: its schema when present, else its database.
std::optional<std::string> target_qualifier(const ImportTarget& target) {
    return target.schema ? target.schema : target.database;
}

// The CREATE TABLE statement of create mode, every name and type checked first.
Result<std::string> create_statement(EngineKind kind, const ImportTarget& target,
                                     std::span<const ImportColumnMap> columns) {
    auto definitions = create_table_sql_for_import(kind, columns);
    if (!definitions) return std::unexpected(std::move(definitions.error()));
    auto table = validate_identifier(target.table);
    if (!table) return std::unexpected(std::move(table.error()));
    const auto qualifier = target_qualifier(target);
    if (qualifier && !qualifier->empty()) {
        if (auto valid = validate_identifier(*qualifier); !valid)
            return std::unexpected(std::move(valid.error()));
    }
    return fmt::format("CREATE TABLE {} ({})", qualify_table(kind, qualifier, *table), *definitions);
}

RowTarget row_target(const ImportTarget& target, std::span<const ImportColumnMap> columns) {
    const bool create = target.mode == "create";
    RowTarget out{.qualifier = target_qualifier(target), .table = target.table};
    if (create) out.table = std::string(trim_unicode(target.table));
    for (const auto& column : columns) {
        out.columns.push_back(create ? std::string(trim_unicode(column.target)) : column.target);
    }
    return out;
}

// Rows on their way into the target, a batch at a time through one prepared INSERT. A batch is written on a
// thread of its own while the next one is read, so that reading the file and the server's work overlap. A
// refused row is the job's end with "stop", or counted and passed over with "skip".
class RowWriter {
  public:
    RowWriter(DatabaseEngine& engine, const std::string& connection_id, const ImportTarget& target,
              const RowTarget& into, bool skip, SkippedFailures& skipped,
              std::function<void(std::uint64_t)> progress)
        : insert_(engine.prepare_insert(InsertRowRequest{.connection_id = connection_id,
                                                         .database = target.database,
                                                         .schema = into.qualifier,
                                                         .table = into.table,
                                                         .columns = into.columns})),
          skip_(skip),
          skipped_(skipped),
          progress_(std::move(progress)) {}

    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;
    ~RowWriter() {
        if (writing_.joinable()) writing_.join();
    }

    // Queues a row with its position ("csv row 4") and its number in the file; answers the failure that ends
    // the import.
    std::optional<AppError> add(Row values, std::string position, std::uint64_t order) {
        for (const CellValue& cell : values) bytes_ += cell.text.size();
        queued_.rows.push_back(std::move(values));
        queued_.positions.emplace_back(std::move(position), order);
        if (queued_.rows.size() < batch_rows_ && bytes_ < kBytesPerBatch) return std::nullopt;
        if (auto failed = settle()) return failed;
        start();
        return std::nullopt;
    }

    // Writes every queued row and waits for it; answers the failure that ends the import.
    std::optional<AppError> flush() {
        if (auto failed = settle()) return failed;
        start();
        return settle();
    }

    std::uint64_t done() const { return done_; }

  private:
    // A batch is one transaction: enough rows that its commit, which waits for the server's log to reach the
    // disk, is a small share of their cost, few enough that the connection is held only briefly from the
    // other commands that use it meanwhile and that progress is told often. The size follows the time the
    // last batch took, from a first batch that a slow server writes quickly.
    static constexpr std::size_t kFewestRowsPerBatch = 256;
    static constexpr std::size_t kMostRowsPerBatch = 16384;
    static constexpr std::size_t kBytesPerBatch = 8 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kShortBatch{50};
    static constexpr std::chrono::milliseconds kLongBatch{300};

    struct Batch {
        std::vector<Row> rows;
        std::vector<std::pair<std::string, std::uint64_t>> positions;
        // Filled by the writing thread:
        std::vector<RowsWritten> outcomes;  // one per insert_rows call
        std::chrono::steady_clock::duration took{};
    };

    // Hands the queued rows to a writing thread; the one before has been settled.
    void start() {
        if (queued_.rows.empty()) return;
        writing_batch_ = std::move(queued_);
        queued_ = Batch{};
        bytes_ = 0;
        pending_ = true;
        try {
            writing_ = std::thread([this] { write(writing_batch_); });
        } catch (const std::system_error&) {
            // No thread to be had: the batch is written before the next is read.
            write(writing_batch_);
        }
    }

    // On the writing thread: the rows in order; with "skip" on past each refused row.
    void write(Batch& batch) const {
        const auto started = std::chrono::steady_clock::now();
        std::size_t from = 0;
        while (from < batch.rows.size()) {
            RowsWritten written;
            try {
                written = insert_->insert_rows(std::span<const Row>(batch.rows).subspan(from));
            } catch (const std::exception& e) {
                written.error = make_error(ErrorCode::Internal, e.what());
            }
            from += written.written + 1;
            const bool refused = written.error.has_value();
            batch.outcomes.push_back(std::move(written));
            if (!refused || !skip_) break;
        }
        batch.took = std::chrono::steady_clock::now() - started;
    }

    // Waits for the batch being written and tells what became of it; answers the failure that ends the
    // import, and then drops the rows queued after it.
    std::optional<AppError> settle() {
        if (!pending_) return std::nullopt;
        if (writing_.joinable()) writing_.join();
        pending_ = false;
        Batch batch = std::move(writing_batch_);
        std::size_t from = 0;
        std::optional<AppError> stop;
        for (RowsWritten& written : batch.outcomes) {
            const std::uint64_t before = done_;
            done_ += written.written;
            // Progress is told at every hundredth row, as if each row were told alone.
            if (done_ / kRowProgressEvery > before / kRowProgressEvery) {
                progress_(done_ - done_ % kRowProgressEvery);
            }
            from += written.written;
            if (!written.error) break;
            auto& [position, order] = batch.positions[from];
            if (skip_) {
                skipped_.add(std::move(*written.error), position, order);
            } else {
                stop = with_hint(std::move(*written.error), position);
            }
            ++from;
        }
        if (batch.rows.size() >= batch_rows_) {
            if (batch.took < kShortBatch) batch_rows_ = std::min(batch_rows_ * 2, kMostRowsPerBatch);
            if (batch.took > kLongBatch) batch_rows_ = std::max(batch_rows_ / 2, kFewestRowsPerBatch);
        }
        if (stop) {
            queued_ = Batch{};
            bytes_ = 0;
        }
        return stop;
    }

    std::unique_ptr<PreparedInsert> insert_;
    const bool skip_;
    SkippedFailures& skipped_;
    std::function<void(std::uint64_t)> progress_;
    Batch queued_;
    std::size_t bytes_ = 0;
    std::size_t batch_rows_ = kFewestRowsPerBatch;
    std::uint64_t done_ = 0;
    // Handed to the writing thread with its start and taken back after its join; between them only that
    // thread touches it.
    Batch writing_batch_;
    bool pending_ = false;  // a batch was handed over and not yet settled
    std::thread writing_;
};

}  // namespace

JobFinished run_csv_import_job(AppState& state, const ImportCsvApplyRequest& request, const JobHandle& job) {
    auto checked_out = checkout_for_statement(state, request.connection_id);
    if (!checked_out) return finished_failed(job, checked_out.error());
    const EngineHandle engine = *checked_out;
    const EngineKind kind = engine->kind();
    const bool create = request.target.mode == "create";

    std::optional<std::string> create_sql;
    if (create) {
        auto made = create_statement(kind, request.target, request.columns);
        if (!made) return finished_failed(job, made.error());
        create_sql = std::move(*made);
    }
    // The separator, the file and its header row are known good before a table is created.
    auto reader = open_import_csv_reader(request.path, request.delimiter);
    if (!reader) return finished_failed(job, reader.error());
    std::vector<std::string> names;
    std::optional<CsvRecord> first_data;
    {
        auto first = reader->next();
        if (!first) return finished_failed(job, first.error());
        if (request.has_header) {
            if (*first && (*first)->error)
                return finished_failed(job, make_error(ErrorCode::Internal, *(*first)->error));
            if (*first) names = std::move((*first)->fields);
        } else if (*first) {
            if (!(*first)->error) names = numbered_column_names((*first)->fields.size());
            first_data = std::move(**first);
        }
    }
    if (create_sql) {
        if (auto made = engine->execute_statement(*create_sql); !made)
            return finished_failed(job, made.error());
    }

    std::vector<std::optional<std::size_t>> positions;
    for (const auto& column : request.columns) {
        if (column.position) {
            positions.push_back(*column.position);
            continue;
        }
        const auto found = std::ranges::find(names, column.source);
        positions.push_back(found == names.end() ? std::nullopt
                                                 : std::optional<std::size_t>(found - names.begin()));
    }
    std::vector<std::size_t> uses;
    for (const auto& p : positions) {
        if (!p) continue;
        if (uses.size() <= *p) uses.resize(*p + 1);
        ++uses[*p];
    }
    const RowTarget into = row_target(request.target, request.columns);
    const bool skip = request.on_error == "skip";

    std::uint64_t n = 0;
    SkippedFailures skipped;
    const auto progress = [&](std::string phase, std::uint64_t rows) {
        job.report(JobProgress{.job_id = job.job_id,
                               .kind = JobKind::import_csv,
                               .phase = std::move(phase),
                               .rows_done = rows,
                               .message = skipped.message("row")});
    };
    RowWriter writer(*engine, request.connection_id, request.target, into, skip, skipped,
                     [&](std::uint64_t rows) { progress("write", rows); });
    // The rows read before a stop are written before the stop is told.
    const auto stopped = [&](AppError failure) {
        if (auto earlier = writer.flush()) return finished_failed(job, std::move(*earlier));
        return finished_failed(job, std::move(failure));
    };
    for (;;) {
        std::optional<CsvRecord> record;
        if (first_data) {
            record = std::move(first_data);
            first_data.reset();
        } else {
            auto next = reader->next();
            if (!next) {
                // An I/O failure is a failure of the record being read.
                if (job.cancelled()) {
                    return stopped(job_cancelled(JobKind::import_csv));
                }
                ++n;
                const AppError failure = with_hint(make_error(ErrorCode::Engine, next.error().message),
                                                   fmt::format("csv row {}", n));
                if (!skip) return stopped(failure);
                skipped.add(failure, *failure.hint, n);
                break;
            }
            if (!*next) break;
            record = std::move(**next);
        }
        ++n;
        if (job.cancelled()) {
            return stopped(job_cancelled(JobKind::import_csv));
        }
        std::string position = fmt::format("csv row {}", n);
        const auto row_failed = [&](AppError failure) -> std::optional<JobFinished> {
            if (!skip) return stopped(with_hint(std::move(failure), position));
            skipped.add(std::move(failure), position, n);
            return std::nullopt;
        };
        if (record->error) {
            if (auto end = row_failed(make_error(ErrorCode::Engine, *record->error))) return *end;
            continue;
        }
        Row values;
        values.reserve(request.columns.size());
        std::optional<AppError> misfit;
        for (std::size_t k = 0; k < request.columns.size(); ++k) {
            const auto& p = positions[k];
            const bool present = p && *p < record->fields.size();
            const std::string_view text = present ? std::string_view(record->fields[*p]) : std::string_view();
            const TypeKind type = request.columns[k].type_kind;
            if (auto mismatch = import_text_mismatch(text, type)) {
                misfit = make_error(ErrorCode::Syntax,
                                    fmt::format("{} for column {}", *mismatch, into.columns[k]));
                break;
            }
            // A field that feeds one column only gives its storage to the cell.
            values.push_back(present && uses[*p] == 1
                                 ? import_cell_from_owned_text(std::move(record->fields[*p]), type)
                                 : import_cell_from_text(text, type));
        }
        if (misfit) {
            if (auto end = row_failed(std::move(*misfit))) return *end;
            continue;
        }
        if (auto failed = writer.add(std::move(values), std::move(position), n)) {
            return finished_failed(job, std::move(*failed));
        }
    }
    if (auto failed = writer.flush()) return finished_failed(job, std::move(*failed));
    progress("done", writer.done());
    return skipped.finish(job, "row");
}

JobFinished run_json_import_job(AppState& state, const ImportJsonApplyRequest& request,
                                const JobHandle& job) {
    auto checked_out = checkout_for_statement(state, request.connection_id);
    if (!checked_out) return finished_failed(job, checked_out.error());
    const EngineHandle engine = *checked_out;
    const EngineKind kind = engine->kind();

    std::optional<std::string> create_sql;
    if (request.target.mode == "create") {
        auto made = create_statement(kind, request.target, request.columns);
        if (!made) return finished_failed(job, made.error());
        create_sql = std::move(*made);
    }
    // A first pass reads every record: the file is known good before a table is made or a row written,
    // and the count is the progress total.
    std::uint64_t total = 0;
    {
        auto reader = JsonRecordReader::open(request.path);
        if (!reader) return finished_failed(job, reader.error());
        for (;;) {
            auto record = reader->next();
            if (!record) return finished_failed(job, record.error());
            if (!*record) break;
            ++total;
        }
    }
    if (create_sql) {
        if (auto made = engine->execute_statement(*create_sql); !made)
            return finished_failed(job, made.error());
    }

    const RowTarget into = row_target(request.target, request.columns);
    auto reader = JsonRecordReader::open(request.path);
    if (!reader) return finished_failed(job, reader.error());
    SkippedFailures skipped;
    const auto progress = [&](std::string phase, std::uint64_t rows) {
        job.report(JobProgress{.job_id = job.job_id,
                               .kind = JobKind::import_json,
                               .phase = std::move(phase),
                               .rows_done = rows,
                               .total_hint = total,
                               .message = skipped.message("row")});
    };
    RowWriter writer(*engine, request.connection_id, request.target, into, request.on_error == "skip",
                     skipped, [&](std::uint64_t rows) { progress("write", rows); });
    // The rows read before a stop are written before the stop is told.
    const auto stopped = [&](AppError failure) {
        if (auto earlier = writer.flush()) return finished_failed(job, std::move(*earlier));
        return finished_failed(job, std::move(failure));
    };
    for (std::uint64_t i = 0;; ++i) {
        if (job.cancelled()) return stopped(job_cancelled(JobKind::import_json));
        auto record = reader->next();
        if (!record) return stopped(record.error());
        if (!*record) break;
        Row values;
        for (const auto& column : request.columns) {
            const auto found = (*record)->find(column.source);
            values.push_back(found == (*record)->end()
                                 ? CellValue::null()
                                 : import_cell_from_json(found->second, column.type_kind));
        }
        if (auto failed = writer.add(std::move(values), fmt::format("json row {}", i + 1), i + 1)) {
            return finished_failed(job, std::move(*failed));
        }
    }
    if (auto failed = writer.flush()) return finished_failed(job, std::move(*failed));
    progress("done", writer.done());
    return skipped.finish(job, "row");
}

}  // namespace vennart
