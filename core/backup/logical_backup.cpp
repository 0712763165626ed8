#include "core/backup/logical_backup.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "core/conn/open_connections.hpp"
#include "core/engines/dialect.hpp"
#include "core/engines/table_scripts.hpp"
#include "core/export/rows_writers.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"

namespace vennart {

namespace {

constexpr std::uint32_t kPageRows = 1000;
// A page is also cut at this size, so that rows of large values do not pile up a thousand at a time.
constexpr std::size_t kPageBytes = 8 * 1024 * 1024;
constexpr std::string_view kHeader = "-- Vennart logical_sql backup\n";
// SQLite checks a row's foreign keys as it is inserted, so rows of a table that references itself, or of
// tables that reference each other, could not be restored in any order. The checks are switched off for
// the script's body where it runs statement by statement, and deferred to the commit where it runs in one
// transaction (in which switching them off has no effect); connections of this program have them on.
constexpr std::string_view kSqliteChecksOff = "PRAGMA foreign_keys = OFF;\nPRAGMA defer_foreign_keys = ON;\n";
constexpr std::string_view kSqliteChecksOn = "PRAGMA foreign_keys = ON;\n";

std::optional<std::string_view> schema_of(const TableRef& table) {
    if (!table.schema) return std::nullopt;
    return std::string_view(*table.schema);
}

std::string qualified(EngineKind kind, const TableRef& table) {
    return qualify_table(kind, schema_of(table), table.table);
}

bool is_view(const std::string& kind) {
    return equals_ignore_ascii_case(kind, "view");
}

struct Listed {
    std::vector<TableRef> tables;
    std::vector<TableRef> views;
};

Result<Listed> tables_of(DatabaseEngine& engine, const BackupStartRequest& request) {
    if (request.tables) return Listed{.tables = *request.tables, .views = {}};
    auto tree = engine.schema_tree({});
    if (!tree) return std::unexpected(std::move(tree.error()));
    Listed listed;
    for (const auto& database : tree->databases)
        for (const auto& schema : database.schemas)
            for (const auto& entry : schema.tables)
                (is_view(entry.kind) ? listed.views : listed.tables)
                    .push_back(
                        TableRef{.database = database.name, .schema = entry.schema, .table = entry.name});
    return listed;
}

std::string statements_text(const std::vector<std::string>& statements) {
    std::string out;
    for (const auto& statement : statements) out += statement + "\n";
    return out;
}

// SQLite checks a row's foreign keys as it is inserted: referenced tables go first where the keys allow,
// the given order kept otherwise.
std::vector<std::size_t> insertion_order(EngineKind kind, const std::vector<TableRef>& tables,
                                         const std::vector<TableDetails>& details) {
    std::vector<std::size_t> order;
    std::vector<bool> placed(tables.size(), false);
    if (sql_dialect(kind).checks_keys_per_row() && details.size() == tables.size()) {
        const auto waits_for_another = [&](std::size_t i) {
            for (const auto& key : details[i].foreign_keys)
                for (std::size_t j = 0; j < tables.size(); ++j)
                    if (j != i && !placed[j] && tables[j].table == key.ref_table) return true;
            return false;
        };
        for (bool progress = true; progress;) {
            progress = false;
            for (std::size_t i = 0; i < tables.size(); ++i) {
                if (placed[i] || waits_for_another(i)) continue;
                placed[i] = true;
                order.push_back(i);
                progress = true;
            }
        }
    }
    for (std::size_t i = 0; i < tables.size(); ++i)
        if (!placed[i]) order.push_back(i);
    return order;
}

// On MySQL a schema is a database: a backup of one database's tables names them (and the tables their
// foreign keys reference there) without it, so that the script restores into any database.
std::optional<std::string> database_left_out(EngineKind kind, const Listed& listed) {
    if (!sql_dialect(kind).database_is_schema()) return std::nullopt;
    std::optional<std::string> database;
    for (const auto* refs : {&listed.tables, &listed.views})
        for (const auto& table : *refs) {
            if (!table.schema || (database && table.schema != database)) return std::nullopt;
            database = table.schema;
        }
    return database;
}

class ScriptWriter {
  public:
    ScriptWriter(AppState& state, const BackupStartRequest& request, const JobHandle& job, StagedFile& out,
                 EngineHandle engine)
        : state_(state),
          request_(request),
          job_(job),
          out_(out),
          engine_(std::move(engine)),
          kind_(engine_->kind()) {}

    Status run() {
        auto listed = tables_of(*engine_, request_);
        if (!listed) return std::unexpected(std::move(listed.error()));
        left_out_ = database_left_out(kind_, *listed);

        // One snapshot for the whole script: the statements and the rows are read in the same picture.
        if (!listed->tables.empty() || (request_.include_schema && !listed->views.empty())) {
            if (auto live = not_cancelled(); !live) return live;
            auto reader = engine_->open_snapshot_reader(job_.token);
            if (!reader) return std::unexpected(std::move(reader.error()));
            reader_ = std::move(*reader);
        }

        // The tables with their descriptions (foreign keys decide SQLite's order, columns what is read) and,
        // with the schema, their scripts; views named among the tables are written as views.
        std::vector<TableDetails> details;
        std::vector<TableScript> scripts;
        std::vector<std::string> views;
        for (const auto& table : listed->tables) {
            if (auto live = not_cancelled(); !live) return live;
            auto described = engine_->columns(table.schema, table.table);
            if (!described) return std::unexpected(std::move(described.error()));
            if (is_view(described->table.kind)) {
                if (!request_.include_schema) continue;
                auto view = view_statement(table);
                if (!view) return std::unexpected(std::move(view.error()));
                views.push_back(std::move(*view));
                continue;
            }
            if (left_out_)
                for (auto& key : described->foreign_keys)
                    if (key.ref_schema == left_out_) key.ref_schema.reset();
            TableScript script;
            if (request_.include_schema) {
                auto read = read_table_script(*reader_, kind_, script_object(table), job_.token);
                if (!read) return std::unexpected(std::move(read.error()));
                script = std::move(*read);
            }
            tables_.push_back(table);
            details.push_back(std::move(*described));
            scripts.push_back(std::move(script));
        }
        if (request_.include_schema) {
            for (const auto& view : listed->views) {
                if (auto live = not_cancelled(); !live) return live;
                auto statement = view_statement(view);
                if (!statement) return std::unexpected(std::move(statement.error()));
                views.push_back(std::move(*statement));
            }
        }

        const bool checks_off =
            sql_dialect(kind_).checks_keys_per_row() && request_.include_data && !tables_.empty();
        if (auto written = out_.write(std::string(kHeader) + required_extensions_comment(scripts)); !written)
            return written;
        if (checks_off)
            if (auto written = out_.write(kSqliteChecksOff); !written) return written;
        const std::vector<std::size_t> order = insertion_order(kind_, tables_, details);
        if (request_.include_schema)
            for (std::size_t i : order)
                if (auto written = out_.write(statements_text(scripts[i].create) + "\n"); !written)
                    return written;
        if (request_.include_data && !tables_.empty()) {
            for (std::size_t i : order)
                if (auto copied = write_rows(*reader_, tables_[i], details[i], scripts[i]); !copied)
                    return copied;
        }
        if (request_.include_schema) {
            std::string tail;
            for (std::size_t i : order) tail += statements_text(scripts[i].after_rows);
            tail += "\n";
            for (std::size_t i : order) tail += statements_text(scripts[i].foreign_keys);
            if (!views.empty()) tail += "\n" + statements_text(views);
            if (auto written = out_.write(tail); !written) return written;
        }
        if (checks_off)
            if (auto written = out_.write(kSqliteChecksOn); !written) return written;
        return {};
    }

    std::uint64_t rows_done() const { return rows_done_; }

  private:
    // The table as the script names it.
    TableRef as_written(TableRef table) const {
        if (left_out_ && table.schema == left_out_) table.schema.reset();
        return table;
    }

    ScriptObject script_object(const TableRef& table) const {
        return ScriptObject{
            .schema = table.schema,
            .name = table.table,
            .name_schema = sql_dialect(kind_).scripts_name_schema() && as_written(table).schema.has_value()};
    }

    Result<std::string> view_statement(const TableRef& view) const {
        return read_view_script(*reader_, kind_, script_object(view), job_.token);
    }

    Status not_cancelled() const {
        if (job_.cancelled()) return std::unexpected(job_cancelled(JobKind::backup));
        return {};
    }

    // The table's rows, without the columns the server computes (it refuses values for them).
    Status write_rows(SnapshotReader& reader, const TableRef& table, const TableDetails& details,
                      const TableScript& script) {
        if (auto live = not_cancelled(); !live) return live;
        QueryOptions options;
        options.page_bytes = kPageBytes;
        const std::string columns = script_row_columns(kind_, details, script);
        auto cursor = reader.query(fmt::format("SELECT {} FROM {}", columns, qualified(kind_, table)),
                                   options, job_.token);
        if (!cursor) return std::unexpected(std::move(cursor.error()));
        auto rows = make_sql_rows_writer(out_, kind_, qualified(kind_, as_written(table)));
        if (auto begun = rows->begin((*cursor)->columns()); !begun) return begun;
        for (std::uint32_t page_index = 1;; ++page_index) {
            auto page = (*cursor)->next_page(page_index, kPageRows, job_.token);
            if (!page) return std::unexpected(std::move(page.error()));
            for (RowView row : page->rows)
                if (auto written = rows->write_row(row); !written) return written;
            rows_done_ += page->rows.size();
            if (page->exhausted) break;
        }
        if (auto ended = rows->end(); !ended) return ended;
        if (auto written = out_.write("\n"); !written) return written;
        job_.report(JobProgress{.job_id = job_.job_id,
                                .kind = JobKind::backup,
                                .phase = "data",
                                .rows_done = rows_done_,
                                .bytes_done = 0,
                                .total_hint = tables_.size(),
                                .message = table.table});
        return {};
    }

    AppState& state_;
    const BackupStartRequest& request_;
    const JobHandle& job_;
    StagedFile& out_;
    EngineHandle engine_;
    EngineKind kind_;
    std::unique_ptr<SnapshotReader> reader_;
    std::vector<TableRef> tables_;
    std::optional<std::string> left_out_;
    std::uint64_t rows_done_ = 0;
};

}  // namespace

Result<std::uint64_t> write_logical_sql_backup(AppState& state, const BackupStartRequest& request,
                                               const JobHandle& job, StagedFile& out) {
    auto engine = get_open_connection(state, request.connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    ScriptWriter writer(state, request, job, out, std::move(*engine));
    if (auto written = writer.run(); !written) return std::unexpected(std::move(written.error()));
    return writer.rows_done();
}

}  // namespace vennart
