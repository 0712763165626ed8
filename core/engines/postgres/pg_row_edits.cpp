#include <poll.h>

#include <cerrno>
#include <deque>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/engines/insert_batch.hpp"
#include "core/engines/postgres/pg_engine.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/statement_builders.hpp"

namespace vennart {

namespace {

std::string qualified(const std::optional<std::string>& schema, std::string_view table) {
    return fmt::format("{}.{}", quote_double(schema.value_or("public")), quote_double(table));
}

Result<std::vector<std::optional<std::string>>> text_params(std::span<const CellValue> values) {
    std::vector<std::optional<std::string>> params;
    params.reserve(values.size());
    for (const CellValue& value : values) {
        auto param = pg_text_param(value);
        if (!param) return std::unexpected(std::move(param.error()));
        params.push_back(std::move(*param));
    }
    return params;
}

std::uint64_t affected(const PGresult* result) {
    const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
    return tuples != nullptr && *tuples != '\0' ? std::strtoull(tuples, nullptr, 10) : 0;
}

// The INSERT of the request's table and columns with one parameter per column.
std::string insert_statement(const InsertRowRequest& request) {
    const std::string table = qualified(request.schema, request.table);
    if (request.columns.empty()) return fmt::format("INSERT INTO {} DEFAULT VALUES", table);
    std::vector<std::string> names;
    std::vector<std::string> placeholders;
    for (std::size_t i = 0; i < request.columns.size(); ++i) {
        names.push_back(quote_double(request.columns[i]));
        placeholders.push_back(fmt::format("${}", i + 1));
    }
    return fmt::format("INSERT INTO {} ({}) VALUES ({})", table, fmt::join(names, ", "),
                       fmt::join(placeholders, ", "));
}

AppError sibling_write_refused() {
    return make_error(ErrorCode::Permission,
                      "Cannot write a sibling database inside the current transaction");
}

// The one-cell UPDATE: prepared once so that the server names every parameter's type, then run with each
// value sent as text and cast to that type.
Result<std::uint64_t> run_update(PgClient& client, PgTypeCache& types, const ApplyUpdateRequest& request) {
    auto plain = build_update_sql(EngineKind::postgres, request, "public", std::nullopt);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto params = text_params(plain->binds);
    if (!params) return std::unexpected(std::move(params.error()));
    PgResult prepared(PQprepare(client.get(), "", plain->sql.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        return std::unexpected(map_pg_error(pg_result_failure(prepared.get()), false));
    }
    PgResult description(PQdescribePrepared(client.get(), ""));
    if (PQresultStatus(description.get()) != PGRES_COMMAND_OK) {
        return std::unexpected(map_pg_error(pg_result_failure(description.get()), false));
    }
    if (static_cast<std::size_t>(PQnparams(description.get())) != plain->binds.size()) {
        return fail(ErrorCode::Internal, "Update parameter count mismatch");
    }
    std::vector<Oid> oids;
    for (int i = 0; i < PQnparams(description.get()); ++i) oids.push_back(PQparamtype(description.get(), i));
    types.learn(client, oids);
    std::vector<std::string> casts;
    for (Oid oid : oids) {
        const PgTypeInfo info = types.info(client, oid);
        casts.push_back(fmt::format("{}.{}", quote_double(info.schema), quote_double(info.name)));
    }
    auto typed = build_update_sql(EngineKind::postgres, request, "public", casts);
    if (!typed) return std::unexpected(std::move(typed.error()));
    auto result = client.run_params(typed->sql, *params);
    if (!result) return std::unexpected(std::move(result.error()));
    return affected(result->get());
}

}  // namespace

Result<UpdatePreview> PgEngine::preview_update(const ApplyUpdateRequest& request) {
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < request.pk_columns.size(); ++i) {
        auto literal =
            pg_sql_literal(i < request.pk_values.size() ? request.pk_values[i] : CellValue::null());
        if (!literal) return std::unexpected(std::move(literal.error()));
        terms.push_back(fmt::format("{} = {}", quote_double(request.pk_columns[i]), *literal));
    }
    auto value = pg_sql_literal(request.value);
    if (!value) return std::unexpected(std::move(value.error()));
    return UpdatePreview{
        .sql = fmt::format("UPDATE {} SET {} = {} WHERE {}", qualified(request.schema, request.table),
                           quote_double(request.column), *value, fmt::join(terms, " AND ")),
        .preview_rows_affected_hint = 1};
}

Result<std::uint64_t> PgEngine::apply_update(const ApplyUpdateRequest& request) {
    if (is_own_database(request.database)) {
        return with_primary([&](PgClient& client) { return run_update(client, *types_, request); });
    }
    if (in_transaction()) {
        return fail(ErrorCode::Permission, "Cannot edit a sibling database inside the current transaction");
    }
    auto sibling = open_sibling(request.database, kPgSessionTimeoutMs);
    if (!sibling) return std::unexpected(std::move(sibling.error()));
    return run_update(**sibling, *types_, request);
}

Result<std::uint64_t> PgEngine::insert_row(const InsertRowRequest& request) {
    if (request.columns.size() != request.values.size()) {
        return std::unexpected(insert_length_mismatch());
    }
    auto params = text_params(request.values);
    if (!params) return std::unexpected(std::move(params.error()));
    const std::string sql = insert_statement(request);
    // Values travel as parameters that the server reads with each column's type, never spliced into the text.
    const auto run = [&](PgClient& client) -> Result<std::uint64_t> {
        auto result = client.run_params(sql, *params);
        if (!result) return std::unexpected(std::move(result.error()));
        return affected(result->get());
    };
    if (is_own_database(request.database)) return with_primary(run);
    if (in_transaction()) return std::unexpected(sibling_write_refused());
    auto sibling = open_sibling(request.database, kPgSessionTimeoutMs);
    if (!sibling) return std::unexpected(std::move(sibling.error()));
    return run(**sibling);
}

namespace {

// Rows per statement: enough that a statement's own cost is a small share of its rows', within the protocol's
// 65535 parameters.
constexpr std::size_t kRowsPerStatement = 256;
constexpr std::size_t kMaxParams = 65535;
// Rows sent ahead of the last answer read: enough to keep the server busy while the answer travels, few
// enough that little is sent in vain after a refusal. A run starts with one statement on the wire and adds
// one as each comes back, so that a run refused at once has sent little.
constexpr std::size_t kRowsInFlight = 1024;

// The parameters of rows as libpq takes them: text, or null for NULL. Texts of the cells are pointed at;
// only booleans and binary values are made anew.
class PgRowParams {
  public:
    Status add(std::span<const Row> rows, std::size_t width) {
        values_.clear();
        made_.clear();
        for (const Row& row : rows) {
            if (row.size() != width) return std::unexpected(insert_length_mismatch());
            for (const CellValue& cell : row) {
                switch (cell.kind) {
                    case CellKind::Null:
                        values_.push_back(nullptr);
                        break;
                    case CellKind::Number:
                    case CellKind::Text:
                    case CellKind::Time:
                    case CellKind::Json:
                        values_.push_back(cell.text.c_str());
                        break;
                    default: {
                        auto param = pg_text_param(cell);
                        if (!param) return std::unexpected(std::move(param.error()));
                        // A deque keeps its elements where they are as it grows.
                        made_.push_back(std::move(**param));
                        values_.push_back(made_.back().c_str());
                    }
                }
            }
        }
        return {};
    }
    int count() const { return static_cast<int>(values_.size()); }
    const char* const* data() const { return values_.data(); }

  private:
    std::vector<const char*> values_;
    std::deque<std::string> made_;
};

// Sends what libpq holds and reads what arrives meanwhile, until everything is sent and, with
// `want_result`, a result can be taken without waiting. Answers false when the connection failed.
bool pg_pump(PGconn* conn, bool want_result) {
    for (;;) {
        const int flushed = PQflush(conn);
        if (flushed < 0) return false;
        if (flushed == 0 && (!want_result || PQisBusy(conn) == 0)) return true;
        pollfd watched{.fd = PQsocket(conn),
                       .events = static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)),
                       .revents = 0};
        if (::poll(&watched, 1, -1) < 0 && errno != EINTR) return false;
        if ((watched.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(conn) == 0) return false;
    }
}

}  // namespace

// Statements of many rows, sent in libpq's pipeline mode so that the next one is on the wire while the server
// answers the one before.
class PgPreparedInsert final : public PreparedInsert {
  public:
    PgPreparedInsert(PgEngine& engine, const InsertRowRequest& target)
        : engine_(engine),
          name_(fmt::format("vennart_insert_{}", ++serial)),
          table_(qualified(target.schema, target.table)),
          width_(target.columns.size()) {
        for (const std::string& column : target.columns) {
            columns_ += (columns_.empty() ? "" : ", ") + quote_double(column);
        }
    }

    // The statements are the session's: they are deallocated so that the session is left as it was found.
    ~PgPreparedInsert() override {
        if (prepared_.empty()) return;
        try {
            engine_.with_primary([&](PgClient& client) {
                for (const std::size_t rows : prepared_)
                    (void)client.run_simple("DEALLOCATE " + name_of(rows));
                return 0;
            });
        } catch (const std::exception&) {
            // The session keeps unused statements.
        }
    }

    RowsWritten insert_rows(std::span<const Row> rows) override {
        try {
            return engine_.with_primary([&](PgClient& client) { return write(client, rows); });
        } catch (const std::exception& e) {
            return RowsWritten{.error = make_error(ErrorCode::Internal, e.what())};
        }
    }

  private:
    std::string name_of(std::size_t rows) const { return fmt::format("{}_{}", name_, rows); }

    std::string sql_of(std::size_t rows) const {
        if (width_ == 0) return fmt::format("INSERT INTO {} DEFAULT VALUES", table_);
        std::string values;
        std::size_t param = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            values += r == 0 ? "(" : ", (";
            for (std::size_t c = 0; c < width_; ++c) {
                values += c == 0 ? "$" : ", $";
                values += std::to_string(++param);
            }
            values += ")";
        }
        return fmt::format("INSERT INTO {} ({}) VALUES {}", table_, columns_, values);
    }

    // Inside the user's transaction a refusal aborts the transaction: there rows go one per statement, so
    // that the refused row is known without a statement to write again.
    std::size_t statement_rows(const PgClient& client) const {
        if (width_ == 0 || client.in_transaction_block()) return 1;
        return std::min(kRowsPerStatement, kMaxParams / width_);
    }

    // One command sent in the pipeline, whose result is still to be read.
    struct Sent {
        enum class What : std::uint8_t { control, prepare, insert } what;
        std::size_t statement = StatementRefused::kTransaction;
        std::size_t rows = 0;
    };

    std::optional<StatementRefused> run(PgClient& client, std::span<const Row> rows,
                                        std::span<const InsertStatement> statements, bool own) {
        PGconn* conn = client.get();
        const std::size_t full = statement_rows(client);
        // An aborted transaction refuses every statement alike: one tells it.
        if (!own && PQtransactionStatus(conn) == PQTRANS_INERROR) statements = statements.first(1);
        if (PQsetnonblocking(conn, 1) != 0 || PQenterPipelineMode(conn) == 0) {
            PQsetnonblocking(conn, 0);
            return StatementRefused{.error = map_pg_error(pg_connection_failure(conn), false)};
        }
        std::deque<Sent> sent;
        std::size_t unread_rows = 0;
        std::size_t confirmed_rows = 0;
        std::optional<StatementRefused> refused;
        bool broken = false;
        std::set<std::size_t> preparing;
        // The connection failed: the oldest command unanswered is the refused one.
        const auto lost = [&] {
            broken = true;
            if (!refused) {
                refused = StatementRefused{.error = map_pg_error(pg_connection_failure(conn), false)};
                if (!sent.empty()) refused->statement = sent.front().statement;
            }
        };
        // Reads the result of the oldest command sent.
        const auto read_one = [&] {
            if (!pg_pump(conn, true)) return lost();
            const Sent front = sent.front();
            sent.pop_front();
            PgResult result(PQgetResult(conn));
            const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
            // Each command's results end with a null one.
            while (PgResult rest{PQgetResult(conn)}) {
            }
            if (front.what == Sent::What::insert) {
                unread_rows -= front.rows;
                if (status == PGRES_COMMAND_OK) confirmed_rows += front.rows;
            }
            if (front.what == Sent::What::prepare) {
                preparing.erase(front.rows);
                if (status == PGRES_COMMAND_OK) prepared_.insert(front.rows);
            }
            if (status == PGRES_COMMAND_OK || status == PGRES_PIPELINE_ABORTED || refused) return;
            refused = StatementRefused{.statement = front.statement,
                                       .error = map_pg_error(pg_result_failure(result.get()), false)};
        };
        // The server holds its answers until a sync or a flush request: each command asks for them, so that
        // they come back while the next ones are sent.
        const auto sent_ok = [&](int queued, Sent what) {
            if (queued == 0 || PQsendFlushRequest(conn) == 0) return lost();
            sent.push_back(what);
            if (!pg_pump(conn, false)) lost();
        };
        PgRowParams params;
        if (own)
            sent_ok(PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0),
                    {Sent::What::control});
        for (std::size_t i = 0; i < statements.size() && !refused && !broken; ++i) {
            const std::size_t count = statements[i].to - statements[i].from;
            const auto these = rows.subspan(statements[i].from, count);
            if (auto made = params.add(these, width_); !made) {
                refused = StatementRefused{.statement = i, .error = made.error()};
                break;
            }
            // Up to the answers of the rows sent before, as far as the window allows.
            const std::size_t window = std::clamp<std::size_t>(confirmed_rows, 1, kRowsInFlight);
            while (!sent.empty() && !refused && !broken && unread_rows > 0 && unread_rows + count > window)
                read_one();
            if (refused || broken) break;
            // The full size and single rows come again and again: they are prepared once per session.
            const bool keep = count == 1 || count == full;
            if (keep && !prepared_.contains(count) && !preparing.contains(count)) {
                const std::string sql = sql_of(count);
                sent_ok(PQsendPrepare(conn, name_of(count).c_str(), sql.c_str(), 0, nullptr),
                        {Sent::What::prepare, i, count});
                preparing.insert(count);
            }
            int queued = 0;
            if (keep) {
                queued = PQsendQueryPrepared(conn, name_of(count).c_str(), params.count(), params.data(),
                                             nullptr, nullptr, 0);
            } else {
                const std::string sql = sql_of(count);
                queued = PQsendQueryParams(conn, sql.c_str(), params.count(), nullptr, params.data(), nullptr,
                                           nullptr, 0);
            }
            unread_rows += count;
            sent_ok(queued, {Sent::What::insert, i, count});
        }
        if (own && !refused && !broken) {
            sent_ok(PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0),
                    {Sent::What::control});
        }
        if (!broken && PQpipelineSync(conn) == 0) lost();
        while (!broken && !sent.empty()) read_one();
        if (!broken) {
            // The end of the pipeline's answers.
            if (!pg_pump(conn, true)) {
                lost();
            } else {
                PgResult sync(PQgetResult(conn));
            }
        }
        PQexitPipelineMode(conn);
        PQsetnonblocking(conn, 0);
        if (refused && own && client.in_transaction_block()) (void)client.run_simple("ROLLBACK");
        return refused;
    }

    RowsWritten write(PgClient& client, std::span<const Row> rows) {
        struct Batch {
            PgPreparedInsert& insert;
            PgClient& client;
            bool in_transaction() const { return client.in_transaction_block(); }
            std::size_t statement_rows(std::span<const Row>) const { return insert.statement_rows(client); }
            std::optional<StatementRefused> run(std::span<const Row> rows,
                                                std::span<const InsertStatement> statements, bool own) const {
                return insert.run(client, rows, statements, own);
            }
            // A refusal aborts the transaction: no run keeps one open.
            Status commit() const { return client.run_simple("COMMIT"); }
            void abandon() const {
                if (client.in_transaction_block()) (void)client.run_simple("ROLLBACK");
            }
        } batch{*this, client};
        return write_insert_batch(batch, pace_, rows);
    }

    static inline std::atomic<std::uint64_t> serial{0};

    PgEngine& engine_;
    const std::string name_;
    const std::string table_;
    std::string columns_;
    const std::size_t width_;
    // Guarded by the primary connection's lock:
    std::set<std::size_t> prepared_;  // row counts of the statements the session holds
    InsertPace pace_;
};

std::unique_ptr<PreparedInsert> PgEngine::prepare_insert(const InsertRowRequest& target) {
    // Another database of the server is written through a connection of its own per row.
    if (!is_own_database(target.database)) return DatabaseEngine::prepare_insert(target);
    return std::make_unique<PgPreparedInsert>(*this, target);
}

Result<std::uint64_t> PgEngine::delete_rows(const DeleteRowsRequest& request) {
    if (request.pk_columns.empty() || request.pk_rows.empty()) {
        return std::unexpected(delete_without_key_rows());
    }
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < request.pk_columns.size(); ++i) {
        terms.push_back(fmt::format("{} = ${}", quote_double(request.pk_columns[i]), i + 1));
    }
    const std::string sql = fmt::format("DELETE FROM {} WHERE {}", qualified(request.schema, request.table),
                                        fmt::join(terms, " AND "));
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (const Row& row : request.pk_rows) {
        std::vector<CellValue> keys;
        for (std::size_t i = 0; i < request.pk_columns.size(); ++i) {
            keys.push_back(i < row.size() ? row[i] : CellValue::null());
        }
        auto params = text_params(keys);
        if (!params) return std::unexpected(std::move(params.error()));
        rows.push_back(std::move(*params));
    }
    // All rows or none: a savepoint inside the user's transaction, a transaction of its own outside one.
    const auto run = [&](PgClient& client) -> Result<std::uint64_t> {
        const bool nested = client.in_transaction_block();
        if (auto opened = client.run_simple(nested ? "SAVEPOINT vennart_delete_rows" : "BEGIN"); !opened) {
            return std::unexpected(std::move(opened.error()));
        }
        std::uint64_t total = 0;
        for (const auto& params : rows) {
            auto result = client.run_params(sql, params);
            if (!result) {
                (void)client.run_simple(nested
                                            ? "ROLLBACK TO SAVEPOINT vennart_delete_rows; RELEASE SAVEPOINT "
                                              "vennart_delete_rows"
                                            : "ROLLBACK");
                return std::unexpected(std::move(result.error()));
            }
            total += affected(result->get());
        }
        if (auto closed = client.run_simple(nested ? "RELEASE SAVEPOINT vennart_delete_rows" : "COMMIT");
            !closed) {
            if (!nested) (void)client.run_simple("ROLLBACK");
            return std::unexpected(std::move(closed.error()));
        }
        return total;
    };
    if (is_own_database(request.database)) return with_primary(run);
    if (in_transaction()) return std::unexpected(sibling_write_refused());
    auto sibling = open_sibling(request.database, kPgSessionTimeoutMs);
    if (!sibling) return std::unexpected(std::move(sibling.error()));
    return run(**sibling);
}

}  // namespace vennart
