/*
 * Runs an export job, from the check of its target path to the finished record. The job's source
 * decides the route: a table or a list of tables is read with new SELECT statements, while a query
 * result is taken from its delivered pages or by running the statement again. Rows flow page by
 * page through PageSink into a format's RowsWriter, which writes to a StagedFile. Committing that
 * file comes after its last row and closing statements, so an error or a cancel returns before the
 * commit. Cancelling is noticed between pages and between tables, and run_export_job gives any
 * failure of a cancelled job the same error.
 */
#include "core/export/export_job.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <set>

#include <fmt/format.h>

#include "core/conn/meta_cache.hpp"
#include "core/conn/open_connections.hpp"
#include "core/engines/dialect.hpp"
#include "core/engines/table_scripts.hpp"
#include "core/export/bundle_names.hpp"
#include "core/export/rows_writers.hpp"
#include "core/export/zip_bundle.hpp"
#include "core/filter/filter_sql.hpp"
#include "core/os/handles.hpp"
#include "core/os/output_paths.hpp"
#include "core/os/staged_file.hpp"
#include "core/query/executor.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kProgressEvery = 1000;
// Rows asked for in one fetch. The cancel test runs once per page, so a larger value also means a
// later reaction to a cancel.
constexpr std::uint32_t kExportPageRows = 1000;

template <class T>
std::unexpected<AppError> failed(Result<T>& result) {
    // Call it only on a result that holds an error, and as the last use of that result, because
    // the error is moved out. The answer converts to a Status or to a Result of another type.
    return std::unexpected(std::move(result.error()));
}

// What every part of one export job shares.
struct ExportRun {
    AppState& state;
    const JobHandle& job;
    // All three members are references, so the options must outlive the run; export_query_result
    // keeps its changed copy in a local variable for this reason.
    const ExportOptions& options;

    bool cancelled() const { return job.cancelled(); }

    // In the "done" records of zip and folder bundles `rows` counts tables instead of rows, and
    // those are the records that pass a `total`.
    void progress(std::string phase, std::uint64_t rows, std::uint64_t bytes,
                  std::optional<std::uint64_t> total = std::nullopt,
                  std::optional<std::string> message = std::nullopt) const {
        job.report(JobProgress{job.job_id, JobKind::export_, std::move(phase), rows, std::nullopt, bytes,
                               total, std::move(message)});
    }
};

// The export's own query: disposed (and so cancelled, when it still runs) however the export ends.
class QueryLease {
  public:
    QueryLease(QueryRegistry& registry, std::string id) : registry_(registry), id_(std::move(id)) {}
    // A copy would dispose the same query a second time, and the first of the two to go would end
    // it under the other.
    QueryLease(const QueryLease&) = delete;
    QueryLease& operator=(const QueryLease&) = delete;
    ~QueryLease() { registry_.dispose_query(id_); }
    const std::string& id() const { return id_; }

  private:
    QueryRegistry& registry_;
    std::string id_;
};

// One table as one file.
struct TableTarget {
    std::string connection_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    // Set for a single-table export that was given one; tables of a bundle are exported without a
    // filter.
    std::optional<FilterSpec> filter;
};

std::string_view extension_of(ExportFormat format) {
    switch (format) {
        case ExportFormat::csv:
            return "csv";
        case ExportFormat::json:
            return "json";
        case ExportFormat::sql:
            return "sql";
    }
    return "csv";
}

// Feeds pages to a writer, at most `limit` rows in all, with a "write" record every 1000 rows for CSV
// (with its bytes) and SQL.
class PageSink {
  public:
    PageSink(const ExportRun& run, RowsWriter& writer, ExportFormat format)
        : run_(run), writer_(writer), format_(format), limit_(run.options.max_rows) {}

    // The count comes from the writer, so it covers all pages so far. A limit of 0 is full before
    // the first row, and without a limit this stays false.
    bool full() const { return limit_ && writer_.rows() >= *limit_; }

    Status write(const PageCells& rows, const std::vector<CellTruncation>& cuts) {
        // Tested before the loop, so that no row of a page with a shortened value is written.
        if (!cuts.empty()) {
            return fail(ErrorCode::Engine,
                        "A value was shortened before it reached the export; the export stopped "
                        "rather than write a shortened value");
        }
        for (RowView row : rows) {
            // Reaching the limit inside a page is a success: with a limit of 2500 and pages of
            // 1000 rows, the third page gives its first 500 rows and the rest is dropped.
            if (full()) return {};
            if (auto written = writer_.write_row(row); !written) return written;
            if (format_ != ExportFormat::json && writer_.rows() % kProgressEvery == 0) {
                run_.progress("write", writer_.rows(), format_ == ExportFormat::csv ? writer_.bytes() : 0);
            }
        }
        return {};
    }

  private:
    const ExportRun& run_;
    RowsWriter& writer_;
    ExportFormat format_;
    std::optional<std::uint64_t> limit_;
};

// Runs the statement and writes its rows as each page arrives, to the last page.
Status stream_statement(const ExportRun& run, const ExecuteRequest& request, RowsWriter& writer,
                        ExportFormat format) {
    auto started = run_query_streamed(run.state, request, run.job.token);
    if (!started) return failed(started);
    // Taken straight after the start, so that each return below, failed or not, disposes the
    // query.
    QueryLease lease(run.state.queries, started->query_id);
    const ResultPage& first = started->first_page;
    // The writer has to begin before the first row reaches it. A first page without columns falls
    // back to those of the statement's metadata, so the writer still gets the column names.
    if (auto begun = writer.begin(first.columns.empty() ? started->meta.columns : first.columns); !begun)
        return begun;
    PageSink sink(run, writer, format);
    if (auto written = sink.write(first.rows, first.cell_truncations); !written) return written;
    bool exhausted = first.exhausted;
    // The first page is already written here, so a result that fits in one page makes no further
    // fetch. A full sink ends the loop like the last page does, and the writer is still ended
    // properly.
    while (!exhausted && !sink.full()) {
        if (run.cancelled()) return std::unexpected(job_cancelled(JobKind::export_));
        auto page = fetch_next_page(run.state.queries, lease.id());
        if (!page) return failed(page);
        if (auto written = sink.write(page->rows, page->cell_truncations); !written) return written;
        exhausted = page->exhausted;
    }
    return writer.end();
}

// `kind` and `table` matter to the SQL writer alone. The writer works on the caller's file, which
// must outlive it and is committed by the caller.
std::unique_ptr<RowsWriter> make_rows_writer(ExportFormat format, StagedFile& file,
                                             const ExportOptions& options, EngineKind kind,
                                             std::string table) {
    switch (format) {
        case ExportFormat::csv:
            return make_csv_rows_writer(file, options.csv_header, options.csv_formula_guard);
        case ExportFormat::json:
            return make_json_rows_writer(file, options.json_pretty);
        case ExportFormat::sql:
            return make_sql_rows_writer(file, kind, std::move(table));
    }
    return nullptr;
}

// Writes one table into `file`; answers its row count. `report_done` adds the table's "done" record.
Result<std::uint64_t> export_table(const ExportRun& run, const TableTarget& target, ExportFormat format,
                                   StagedFile& file, bool report_done) {
    // The column description serves twice: it gives the filter its column types, and it gives the
    // SELECT list when the table's script is written too.
    auto described =
        describe_table_cached(run.state, target.connection_id, target.database, target.schema, target.table);
    if (!described) return failed(described);
    auto engine = get_open_connection(run.state, target.connection_id);
    if (!engine) return failed(engine);
    const EngineKind kind = (*engine)->kind();
    const SqlDialect& dialect = dialect_of(**engine);

    FilterSql where;
    if (target.filter) {
        std::vector<FilterColumn> columns;
        for (const auto& column : described->columns) columns.push_back({column.name, column.type_kind});
        // A filter that cannot be turned into SQL stops the export here, before anything is
        // written to the file; going on without it would export rows the user had excluded.
        auto built = filter_to_sql(kind, *target.filter, columns);
        if (!built) return failed(built);
        where = std::move(*built);
    }
    run.progress("read", 0, 0, std::nullopt, fmt::format("exporting {}", target.table));
    // The statements that rebuild the table around its rows: what it needs and the table itself before
    // them, its indexes, triggers and foreign keys after. A table whose statements cannot be read is
    // exported without them.
    std::optional<TableScript> script;
    if (format == ExportFormat::sql && run.options.include_ddl) {
        auto reader = (*engine)->open_snapshot_reader(run.job.token);
        const ScriptObject object{
            .schema = target.schema, .name = target.table, .name_schema = !dialect.database_is_schema()};
        // A reader that could not be opened is turned into a failed script result, so both kinds
        // of failure take the same way: `script` stays empty, and the later steps test just that.
        if (auto read = reader ? read_table_script(**reader, kind, object, run.job.token)
                               : Result<TableScript>(std::unexpected(reader.error()))) {
            script = std::move(*read);
            std::string text = required_extensions_comment({*script});
            for (const auto& statement : script->create) text += statement + "\n";
            // Written straight to the file, ahead of the writer's begin, because the INSERT
            // statements need the table to exist when the script is run.
            if (auto written = file.write(text + "\n"); !written) return failed(written);
        }
    }
    const std::string table = qualify_table(kind, target.schema, target.table);
    // With a script the columns are named by script_row_columns, to match the table the script
    // creates; without one, all columns are taken.
    std::string sql =
        fmt::format("SELECT {} FROM {}", script ? script_row_columns(kind, *described, *script) : "*", table);
    // Nothing but a space is put in front, so `where_sql` has to bring its own keyword. Its values
    // travel separately, in the binds of the request below.
    if (!where.where_sql.empty()) sql += " " + where.where_sql;

    // On MySQL the schema is the database, which the script's INSERT statements never name: they go to
    // the database the script is run in, as does the CREATE TABLE text the server answers.
    auto writer = make_rows_writer(
        format, file, run.options, kind,
        dialect.database_is_schema() ? dialect.qualify_table(std::nullopt, target.table) : table);
    // The schema stays empty because the statement already names the table through qualify_table.
    // The row limit is given to the query too, so that it need not deliver rows which PageSink
    // would drop.
    const ExecuteRequest request{.connection_id = target.connection_id,
                                 .sql = std::move(sql),
                                 .database = target.database,
                                 .schema = std::nullopt,
                                 .binds = std::move(where.binds),
                                 .max_rows_page = kExportPageRows,
                                 .max_rows_total = run.options.max_rows,
                                 .statement_timeout_ms = std::nullopt};
    if (auto streamed = stream_statement(run, request, *writer, format); !streamed) return failed(streamed);
    // The writer has been ended by stream_statement, so this text follows the last row. Foreign
    // keys come last, after the other statements that follow the rows.
    if (script) {
        std::string text;
        for (const auto* statements : {&script->after_rows, &script->foreign_keys})
            for (const auto& statement : *statements) text += statement + "\n";
        if (!text.empty())
            if (auto written = file.write("\n" + text); !written) return failed(written);
    }
    // A combined script passes false here and sends a single record with the sum of the rows once
    // all its tables are written.
    if (report_done) {
        if (format == ExportFormat::sql) {
            run.progress("done", writer->rows(), 0, std::nullopt, fmt::format("sql {}", target.table));
        } else {
            run.progress("done", writer->rows(), writer->bytes());
        }
    }
    return writer->rows();
}

// One table into its own file at `path`.
Status export_table_file(const ExportRun& run, const TableTarget& target, ExportFormat format,
                         const fs::path& path) {
    // Refused before any folder or file is made. For the files of a folder bundle this is the
    // first such test, since check_export_target leaves the folder branch before reaching its own.
    if (auto refused = refuse_open_database_file(run.state, path, "The export"); !refused) return refused;
    if (auto made = create_parent_folders(path); !made) return made;
    auto file = StagedFile::create(path);
    if (!file) return failed(file);
    auto rows = export_table(run, target, format, *file, true);
    if (!rows) return failed(rows);
    // Reached only when the rows and the statements after them were written; each earlier failure
    // returns with the file uncommitted.
    return file->commit();
}

TableTarget bundle_target(const std::string& connection_id, const TableRef& ref) {
    return TableTarget{connection_id, ref.database, ref.schema, ref.table, std::nullopt};
}

Status export_tables(const ExportRun& run, const ExportStartRequest& request,
                     const ExportTablesSource& source) {
    const auto& tables = source.tables;
    if (tables.empty()) return fail(ErrorCode::Syntax, "tables list empty");
    const fs::path path(request.path);
    // Names are settled for the whole list at once, as clashes depend on all tables, and names[i]
    // belongs to tables[i]. Two tables "users" in schemas "a" and "b" become "a.users.csv" and
    // "b.users.csv" in a CSV export.
    const auto names = bundle_file_names(tables, extension_of(request.format));
    const std::uint64_t count = tables.size();

    switch (source.bundle) {
        case ExportBundle::zip: {
            if (auto made = create_parent_folders(path); !made) return made;
            // The tables are first written as separate files into a staging folder, and the
            // archive is made from them afterwards. A table that fails, or a cancel between
            // tables, returns before the archive is begun.
            auto staging = StagingFolder::create(path);
            if (!staging) return failed(staging);
            std::vector<fs::path> staged;
            for (std::size_t i = 0; i < tables.size(); ++i) {
                if (run.cancelled()) return std::unexpected(job_cancelled(JobKind::export_));
                staged.push_back(staging->path() / names[i]);
                if (auto written = export_table_file(run, bundle_target(request.connection_id, tables[i]),
                                                     request.format, staged.back());
                    !written)
                    return written;
            }
            if (auto zipped = write_zip_bundle(path, staged); !zipped) return zipped;
            // The size is just for the progress record. If it cannot be read, 0 is reported and
            // the export still succeeds.
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            run.progress("done", count, ec ? 0 : size, count, "zip bundle");
            return {};
        }
        case ExportBundle::folder: {
            std::error_code ec;
            // Answers true when it created the folder and false, without an error, when the folder
            // was there already. The cleanup below relies on this to leave a folder of the user's
            // alone.
            const bool made_here = fs::create_directories(path, ec);
            if (ec) return std::unexpected(io_failure(ec));
            std::uint64_t written_files = 0;
            for (std::size_t i = 0; i < tables.size(); ++i) {
                // Starts out as the cancel error and is replaced when the table is exported, so a
                // cancel and a failed table share the cleanup below.
                Status written = std::unexpected(job_cancelled(JobKind::export_));
                if (!run.cancelled())
                    written = export_table_file(run, bundle_target(request.connection_id, tables[i]),
                                                request.format, path / names[i]);
                if (!written) {
                    // The files written stay; a folder this export made and left empty goes.
                    if (made_here && written_files == 0) ::rmdir(path.c_str());
                    return written;
                }
                ++written_files;
            }
            run.progress("done", written_files, 0, count, "folder bundle");
            return {};
        }
        case ExportBundle::sql_combined: {
            // The tables are joined as SQL statements in one file, which has no counterpart for
            // the other formats.
            if (request.format != ExportFormat::sql)
                return fail(ErrorCode::Syntax, "sql_combined requires format=sql");
            if (auto made = create_parent_folders(path); !made) return made;
            // One staged file takes all tables and is committed once, so a failure in the last
            // table also holds back the ones before it. In a folder bundle each table has its own
            // file and commit.
            auto file = StagedFile::create(path);
            if (!file) return failed(file);
            std::uint64_t rows = 0;
            for (const auto& ref : tables) {
                if (run.cancelled()) return std::unexpected(job_cancelled(JobKind::export_));
                auto written = export_table(run, bundle_target(request.connection_id, ref), ExportFormat::sql,
                                            *file, false);
                if (!written) return failed(written);
                rows += *written;
                if (auto line = file->write("\n"); !line) return line;
            }
            if (auto committed = file->commit(); !committed) return committed;
            run.progress("done", rows, 0, std::nullopt, "sql_combined");
            return {};
        }
    }
    return {};
}

// ---- Kept query results ----

AppError no_rows() {
    return make_error(ErrorCode::Engine, "query export has no rows — re-run the query or export the table");
}

// The delivered page with every cut cell replaced by its full value, kept when the query ran.
Result<PageCells> whole_page(QueryRegistry& registry, std::string_view query_id, const DeliveredPage& page) {
    if (page.cell_truncations.empty()) return page.rows;
    std::set<std::pair<std::uint32_t, std::uint16_t>> cut;
    // Cuts are recorded by the row's place within its page, which is what `r` counts. The pairs go
    // into a set so that each cell needs one lookup instead of a walk over all cuts.
    for (const auto& t : page.cell_truncations) cut.emplace(t.row, t.col);
    PageCells out;
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const RowView row = page.rows[r];
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (!cut.contains({static_cast<std::uint32_t>(r), static_cast<std::uint16_t>(c)})) {
                out.add(row[c]);
                continue;
            }
            // The store counts rows from the start of the result, not of the page. With a
            // row_offset of 1000, the cell at r = 4, c = 2 is looked up as row 1004, column 2, and
            // named to the user as row 1005, column 3.
            auto full =
                registry.full_value_store.get(query_id, page.row_offset + r, static_cast<std::uint16_t>(c));
            if (!full) {
                return fail(
                    ErrorCode::Engine,
                    fmt::format("The full value of row {}, column {} is no longer kept, and the statement "
                                "may change data, so it is not run again: run it again and export at once, "
                                "or export the table",
                                page.row_offset + r + 1, c + 1));
            }
            out.add(*full);
        }
        out.end_row();
    }
    return out;
}

// Writes the pages the user's query delivered, and pages the rest of it from its own cursor, without
// running the statement again.
Status write_delivered_pages(const ExportRun& run, const std::string& query_id, RowsWriter& writer,
                             ExportFormat format) {
    QueryRegistry& registry = run.state.queries;
    PageSink sink(run, writer, format);
    // The first row not yet written, counted over the whole result. After pages of 500 rows at
    // offsets 0 and 500 it is 1000, so the next look takes pages from offset 1000 on and none is
    // written twice.
    std::uint64_t next_row = 0;
    for (;;) {
        // The pages delivered since the last look, the user's own fetches included.
        std::vector<DeliveredPage> fresh;
        // The callback does no more than copy the pages; looking up full values and writing to the
        // file happen after the read has returned.
        const bool kept = registry.results.read(query_id, [&](const QueryState& state) {
            for (const auto& page : state.delivered_pages)
                if (page.row_offset >= next_row) fresh.push_back(page);
        });
        if (!kept) return fail(ErrorCode::Engine, "query not found or already finished");
        for (const auto& page : fresh) {
            auto rows = whole_page(registry, query_id, page);
            if (!rows) return failed(rows);
            // No cuts are passed on, since whole_page has already put the full values in or
            // failed.
            if (auto written = sink.write(*rows, {}); !written) return written;
            next_row = page.row_offset + page.rows.size();
        }
        if (sink.full() || !registry.running.contains(query_id)) return writer.end();
        if (run.cancelled()) return std::unexpected(job_cancelled(JobKind::export_));
        // The page returned here is used just to detect a failure. Its rows are written on the
        // next turn, from the delivered pages, in one sequence with those the user fetches
        // meanwhile.
        auto page = fetch_next_page(registry, query_id);
        // A query that reached its end meanwhile has delivered everything there is.
        if (!page && registry.running.contains(query_id)) return failed(page);
    }
}

Status export_query_result(const ExportRun& run, const ExportStartRequest& request,
                           const std::string& query_id) {
    // What the export needs from the query's state, copied out so that the state is not used after
    // the read returns.
    struct Kept {
        ExecuteRequest request;
        std::vector<ColumnMeta> columns;
        bool had_rows = false;
        // Chooses the source of the rows: true continues from the delivered pages without running
        // the statement again, false runs it anew.
        bool delivered_pages = false;
    };
    std::optional<Kept> kept;
    run.state.queries.results.read(query_id, [&](const QueryState& state) {
        kept = Kept{state.request, state.columns, state.first_page_had_rows, state.keeps_delivered_pages};
    });
    if (!kept) return fail(ErrorCode::Engine, "query not found or already finished");
    // A result with columns but no rows passes and gives a file without rows, such as a CSV with
    // its header line; a statement that returned no columns either is refused.
    if (!kept->had_rows && kept->columns.empty()) return std::unexpected(no_rows());
    if (request.format == ExportFormat::sql)
        return fail(ErrorCode::Syntax, "sql export from query_id requires table source (use type=table)");

    const fs::path path(request.path);
    if (auto made = create_parent_folders(path); !made) return made;
    auto file = StagedFile::create(path);
    if (!file) return failed(file);
    // A query result always starts with its header line, and every row of it is written: the row limit is
    // a table export's.
    ExportOptions options = run.options;
    options.csv_header = true;
    options.max_rows = std::nullopt;
    // PageSink takes its limit from the run it is given, so the calls below must pass `whole`;
    // with `run` the table row limit would apply again.
    const ExportRun whole{run.state, run.job, options};
    // The engine kind and the empty table name are mere fillers: they are for the SQL writer, and
    // the SQL format was refused above.
    auto writer = make_rows_writer(request.format, *file, options, EngineKind::sqlite, {});

    if (!kept->had_rows) {
        if (auto begun = writer->begin(kept->columns); !begun) return begun;
        if (auto ended = writer->end(); !ended) return ended;
    } else if (kept->delivered_pages) {
        if (auto begun = writer->begin(kept->columns); !begun) return begun;
        if (auto written = write_delivered_pages(whole, query_id, *writer, request.format); !written)
            return written;
    } else {
        // A statement that only reads runs again, for whole values and for every row however many the grid
        // was allowed.
        ExecuteRequest again = kept->request;
        again.max_rows_total = std::nullopt;
        again.max_rows_page = kExportPageRows;
        // This branch does not call begin or end itself because stream_statement does both;
        // write_delivered_pages does only the end.
        if (auto streamed = stream_statement(whole, again, *writer, request.format); !streamed)
            return streamed;
    }
    if (auto committed = file->commit(); !committed) return committed;
    run.progress("done", writer->rows(), 0, std::nullopt, "query export");
    return {};
}

Status run_export(const ExportRun& run, const ExportStartRequest& request) {
    return std::visit(
        [&](const auto& source) -> Status {
            using S = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<S, ExportQuerySource>) {
                return export_query_result(run, request, source.query_id);
            } else if constexpr (std::is_same_v<S, ExportTableSource>) {
                return export_table_file(run,
                                         TableTarget{request.connection_id, source.database, source.schema,
                                                     source.table, source.filter},
                                         request.format, fs::path(request.path));
            } else {
                // Takes whatever the two tests above leave over, so a new kind of source needs its
                // own branch before this one.
                return export_tables(run, request, source);
            }
        },
        request.source);
}

}  // namespace

Status check_export_target(AppState& state, const ExportStartRequest& request) {
    if (auto valid = validate_output_path(request.path, "export"); !valid) return valid;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is treated as a folder. A path that
    // cannot be examined counts as not existing.
    const bool exists = ::stat(request.path.c_str(), &st) == 0;
    const auto* tables = std::get_if<ExportTablesSource>(&request.source);
    // A folder bundle may go into an existing folder, so it gets its own rules and leaves before
    // the tests meant for a single file.
    if (tables && tables->bundle == ExportBundle::folder) {
        if (exists && S_ISREG(st.st_mode))
            return fail(ErrorCode::Syntax, "A file with that name exists; a folder bundle needs a folder");
        if (exists && S_ISDIR(st.st_mode) && !request.overwrite) {
            UniqueDir listing(::opendir(request.path.c_str()));
            bool has_entries = false;
            while (listing && !has_entries) {
                const dirent* entry = ::readdir(listing.get());
                if (entry == nullptr) break;
                const std::string_view name = entry->d_name;
                // Even an empty folder lists "." and "..", so these do not count; the loop stops
                // at the first other name.
                has_entries = name != "." && name != "..";
            }
            if (has_entries) {
                AppError error =
                    make_error(ErrorCode::Syntax, fmt::format("A folder named {} already has files in it",
                                                              output_file_name(request.path).value_or("")));
                // The code lets a caller tell this case from the other Syntax errors, as it is the
                // one here that `overwrite` would lift.
                error.engine_code = "file_exists";
                return std::unexpected(std::move(error));
            }
        }
        return {};
    }
    // Comes before the overwrite test, because permission to overwrite a file does not extend to a
    // folder.
    if (exists && S_ISDIR(st.st_mode))
        return fail(ErrorCode::Syntax, "That path is a folder. Give the export a file name.");
    if (auto refused = refuse_existing_target(request.path, request.overwrite, "The export"); !refused)
        return refused;
    // Applied whatever `overwrite` says: a database file that is open must not be replaced by an
    // export.
    return refuse_open_database_file(state, request.path, "The export");
}

JobFinished run_export_job(AppState& state, const ExportStartRequest& request, const JobHandle& job) {
    const ExportRun run{state, job, request.options};
    Status outcome;
    // A standard exception becomes an Internal error, so that the job still ends with a
    // JobFinished record.
    try {
        outcome = run_export(run, request);
    } catch (const std::exception& e) {
        outcome = fail(ErrorCode::Internal, e.what());
    }
    // Whatever stopped once the job was cancelled (its statement answers "query cancelled") is the cancel.
    if (!outcome && run.cancelled()) outcome = std::unexpected(job_cancelled(JobKind::export_));
    return JobFinished{job.job_id, outcome.has_value(), request.path,
                       outcome ? std::nullopt : std::optional<AppError>(std::move(outcome.error()))};
}

}  // namespace vennart
