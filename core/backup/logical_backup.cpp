#include "core/backup/logical_backup.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/conn/open_connections.hpp"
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

std::string column_list(EngineKind kind, const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += quote_ident(kind, name);
    }
    return out;
}

// An index's columns, each followed by the length of its leading part where the index holds only that part
// (MySQL refuses an index over a TEXT or BLOB column without one). A SQLite index key that names no column
// of the table is an expression (`lower(name)`), written as the index's own CREATE INDEX text writes it.
std::string index_column_list(EngineKind kind, const IndexDetail& index,
                              const std::vector<ColumnDetail>& table_columns) {
    std::string out;
    for (std::size_t i = 0; i < index.columns.size(); ++i) {
        if (i > 0) out += ", ";
        const bool expression =
            kind == EngineKind::sqlite &&
            std::ranges::find(table_columns, index.columns[i], &ColumnDetail::name) == table_columns.end();
        out += expression ? index.columns[i] : quote_ident(kind, index.columns[i]);
        if (i < index.prefix_lengths.size() && index.prefix_lengths[i])
            out += fmt::format("({})", *index.prefix_lengths[i]);
    }
    return out;
}

std::vector<std::string> primary_key_of(const TableDetails& details) {
    std::vector<std::string> key;
    for (const auto& column : details.columns)
        if (column.primary_key) key.push_back(column.name);
    return key;
}

// Only the engine's own words are written: the action comes from the catalogue, and the script never
// carries text it cannot vouch for.
std::optional<std::string_view> known_action(const std::optional<std::string>& action) {
    static constexpr std::array<std::string_view, 4> kWritten = {"CASCADE", "SET NULL", "SET DEFAULT",
                                                                 "RESTRICT"};
    if (!action) return std::nullopt;
    const std::string upper = ascii_uppercase(*action);
    for (std::string_view word : kWritten)
        if (upper == word) return word;
    return std::nullopt;
}

std::string foreign_key_clause(EngineKind kind, const ForeignKeyDetail& key) {
    const std::optional<std::string_view> ref_schema =
        key.ref_schema ? std::optional<std::string_view>(*key.ref_schema) : std::nullopt;
    std::string out =
        fmt::format("FOREIGN KEY ({}) REFERENCES {} ({})", column_list(kind, key.columns),
                    qualify_table(kind, ref_schema, key.ref_table), column_list(kind, key.ref_columns));
    if (auto action = known_action(key.on_delete)) out += fmt::format(" ON DELETE {}", *action);
    if (auto action = known_action(key.on_update)) out += fmt::format(" ON UPDATE {}", *action);
    return out;
}

// SQLite reserves names starting with "sqlite_" (its automatic indexes of UNIQUE constraints among them).
std::string index_name(EngineKind kind, const std::string& name) {
    if (kind == EngineKind::sqlite && ascii_lowercase(name).starts_with("sqlite_")) return name.substr(7);
    return name;
}

bool is_view(const std::string& kind) {
    return equals_ignore_ascii_case(kind, "view");
}

Result<std::vector<TableRef>> tables_of(DatabaseEngine& engine, const BackupStartRequest& request) {
    if (request.tables) return *request.tables;
    auto tree = engine.schema_tree({});
    if (!tree) return std::unexpected(std::move(tree.error()));
    std::vector<TableRef> tables;
    for (const auto& database : tree->databases)
        for (const auto& schema : database.schemas)
            for (const auto& entry : schema.tables)
                if (!is_view(entry.kind))
                    tables.push_back(
                        TableRef{.database = database.name, .schema = entry.schema, .table = entry.name});
    return tables;
}

// SQLite checks a row's foreign keys as it is inserted: referenced tables go first where the keys allow,
// the given order kept otherwise.
std::vector<std::size_t> insertion_order(EngineKind kind, const std::vector<TableRef>& tables,
                                         const std::vector<TableDetails>& details) {
    std::vector<std::size_t> order;
    std::vector<bool> placed(tables.size(), false);
    if (kind == EngineKind::sqlite && details.size() == tables.size()) {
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
std::optional<std::string> database_left_out(EngineKind kind, const std::vector<TableRef>& tables) {
    if (kind != EngineKind::mysql || tables.empty() || !tables.front().schema) return std::nullopt;
    for (const auto& table : tables)
        if (table.schema != tables.front().schema) return std::nullopt;
    return tables.front().schema;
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
        auto tables = tables_of(*engine_, request_);
        if (!tables) return std::unexpected(std::move(tables.error()));
        tables_ = std::move(*tables);
        left_out_ = database_left_out(kind_, tables_);
        const bool checks_off = kind_ == EngineKind::sqlite && request_.include_data && !tables_.empty();
        if (auto written = out_.write(kHeader); !written) return written;
        if (checks_off)
            if (auto written = out_.write(kSqliteChecksOff); !written) return written;

        std::vector<std::string> indexes;
        std::vector<std::string> foreign_keys;
        std::vector<TableDetails> details;
        if (request_.include_schema) {
            for (const auto& table : tables_) {
                if (auto live = not_cancelled(); !live) return live;
                auto described = engine_->columns(table.schema, table.table);
                if (!described) return std::unexpected(std::move(described.error()));
                if (left_out_)
                    for (auto& key : described->foreign_keys)
                        if (key.ref_schema == left_out_) key.ref_schema.reset();
                details.push_back(std::move(*described));
            }
        }
        const std::vector<std::size_t> order = insertion_order(kind_, tables_, details);
        if (request_.include_schema) {
            for (std::size_t i : order) {
                const TableRef table = as_written(tables_[i]);
                if (auto written = out_.write(logical_create_table(kind_, table, details[i])); !written)
                    return written;
                std::ranges::move(logical_index_statements(kind_, table, details[i]),
                                  std::back_inserter(indexes));
                std::ranges::move(logical_foreign_key_statements(kind_, table, details[i]),
                                  std::back_inserter(foreign_keys));
            }
        }
        if (request_.include_data && !tables_.empty()) {
            auto reader = engine_->open_snapshot_reader(job_.token);
            if (!reader) return std::unexpected(std::move(reader.error()));
            for (std::size_t i : order)
                if (auto copied = write_rows(**reader, tables_[i]); !copied) return copied;
        }
        if (request_.include_schema) {
            std::string tail;
            for (const auto& statement : indexes) tail += statement + "\n";
            tail += "\n";
            for (const auto& statement : foreign_keys) tail += statement + "\n";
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

    Status not_cancelled() const {
        if (state_.jobs->is_cancelled(job_.job_id, job_.token))
            return std::unexpected(job_cancelled(JobKind::backup));
        return {};
    }

    Status write_rows(SnapshotReader& reader, const TableRef& table) {
        if (auto live = not_cancelled(); !live) return live;
        QueryOptions options;
        options.page_bytes = kPageBytes;
        auto cursor =
            reader.query(fmt::format("SELECT * FROM {}", qualified(kind_, table)), options, job_.token);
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
        state_.jobs->set_progress(JobProgress{.job_id = job_.job_id,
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
    std::vector<TableRef> tables_;
    std::optional<std::string> left_out_;
    std::uint64_t rows_done_ = 0;
};

}  // namespace

std::string logical_create_table(EngineKind kind, const TableRef& table, const TableDetails& details) {
    std::vector<std::string> definitions;
    for (const auto& column : details.columns) {
        definitions.push_back(fmt::format("{} {}{}", quote_ident(kind, column.name), column.type_name,
                                          column.nullable ? "" : " NOT NULL"));
    }
    if (const auto key = primary_key_of(details); !key.empty()) {
        // A MySQL key over the leading part of a column is written as its index holds it.
        const auto index = std::ranges::find(details.indexes, "PRIMARY", &IndexDetail::name);
        const bool prefixed = kind == EngineKind::mysql && index != details.indexes.end() &&
                              !index->prefix_lengths.empty() && index->columns.size() == key.size();
        definitions.push_back(
            fmt::format("PRIMARY KEY ({})", prefixed ? index_column_list(kind, *index, details.columns)
                                                     : column_list(kind, key)));
    }
    if (kind == EngineKind::sqlite) {
        for (const auto& key : details.foreign_keys)
            definitions.push_back(
                fmt::format("CONSTRAINT {} {}", quote_ident(kind, key.name), foreign_key_clause(kind, key)));
    }
    std::string out = fmt::format("CREATE TABLE {} (\n", qualified(kind, table));
    for (std::size_t i = 0; i < definitions.size(); ++i)
        out += fmt::format("  {}{}\n", definitions[i], i + 1 < definitions.size() ? "," : "");
    out += ");\n\n";
    return out;
}

std::vector<std::string> logical_index_statements(EngineKind kind, const TableRef& table,
                                                  const TableDetails& details) {
    const auto key = primary_key_of(details);
    std::vector<std::string> out;
    for (const auto& index : details.indexes) {
        const bool over_key =
            index.columns.size() == key.size() && std::ranges::all_of(index.columns, [&](const auto& c) {
                return std::ranges::find(key, c) != key.end();
            });
        if (index.unique && over_key) continue;
        // A MySQL full-text or spatial index is created as one: an ordinary index over a TEXT column is
        // refused without a prefix length.
        const std::string variety = index.unique ? "UNIQUE " : index.kind ? *index.kind + " " : "";
        out.push_back(fmt::format("CREATE {}INDEX {} ON {} ({});", variety,
                                  quote_ident(kind, index_name(kind, index.name)), qualified(kind, table),
                                  index_column_list(kind, index, details.columns)));
    }
    return out;
}

std::vector<std::string> logical_foreign_key_statements(EngineKind kind, const TableRef& table,
                                                        const TableDetails& details) {
    std::vector<std::string> out;
    if (kind == EngineKind::sqlite) return out;
    for (const auto& key : details.foreign_keys) {
        out.push_back(fmt::format("ALTER TABLE {} ADD CONSTRAINT {} {};", qualified(kind, table),
                                  quote_ident(kind, key.name), foreign_key_clause(kind, key)));
    }
    return out;
}

Result<std::uint64_t> write_logical_sql_backup(AppState& state, const BackupStartRequest& request,
                                               const JobHandle& job, StagedFile& out) {
    auto engine = get_open_connection(state, request.connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    ScriptWriter writer(state, request, job, out, std::move(*engine));
    if (auto written = writer.run(); !written) return std::unexpected(std::move(written.error()));
    return writer.rows_done();
}

}  // namespace vennart
