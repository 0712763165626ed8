#include <fmt/format.h>
#include <fmt/ranges.h>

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
    return make_error(ErrorCode::Permission, "Cannot write a sibling database inside the current transaction");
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
        auto literal = pg_sql_literal(i < request.pk_values.size() ? request.pk_values[i] : CellValue::null());
        if (!literal) return std::unexpected(std::move(literal.error()));
        terms.push_back(fmt::format("{} = {}", quote_double(request.pk_columns[i]), *literal));
    }
    auto value = pg_sql_literal(request.value);
    if (!value) return std::unexpected(std::move(value.error()));
    return UpdatePreview{.sql = fmt::format("UPDATE {} SET {} = {} WHERE {}", qualified(request.schema, request.table),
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

class PgPreparedInsert final : public PreparedInsert {
  public:
    PgPreparedInsert(PgEngine& engine, std::string sql, std::size_t width)
        : engine_(engine),
          name_(fmt::format("vennart_insert_{}", ++serial)),
          sql_(std::move(sql)),
          width_(width) {}

    // The statement is the session's: it is deallocated so that the session is left as it was found.
    ~PgPreparedInsert() override {
        if (!prepared_) return;
        try {
            engine_.with_primary([&](PgClient& client) { return client.run_simple("DEALLOCATE " + name_); });
        } catch (const std::exception&) {
            // The session keeps an unused statement.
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
    std::optional<AppError> write_row(PgClient& client, const Row& row) {
        if (row.size() != width_) return insert_length_mismatch();
        auto params = text_params(row);
        if (!params) return std::move(params.error());
        if (!prepared_) {
            if (auto made = client.prepare(name_, sql_); !made) return std::move(made.error());
            prepared_ = true;
        }
        if (auto ran = client.run_prepared(name_, *params); !ran) return std::move(ran.error());
        return std::nullopt;
    }

    RowsWritten write(PgClient& client, std::span<const Row> rows) {
        struct Batch {
            PgPreparedInsert& insert;
            PgClient& client;
            bool in_transaction() const { return client.in_transaction_block(); }
            Status begin() const { return client.run_simple("BEGIN"); }
            Status commit() const { return client.run_simple("COMMIT"); }
            std::optional<AppError> write_row(const Row& row) const { return insert.write_row(client, row); }
            // A refusal aborts the whole transaction.
            bool kept_after_refusal() const {
                (void)client.run_simple("ROLLBACK");
                return false;
            }
            void abandon() const {
                if (client.in_transaction_block()) (void)client.run_simple("ROLLBACK");
            }
        } batch{*this, client};
        return write_insert_batch(batch, rows);
    }

    static inline std::atomic<std::uint64_t> serial{0};

    PgEngine& engine_;
    const std::string name_;
    const std::string sql_;
    const std::size_t width_;
    bool prepared_ = false;  // guarded by the primary connection's lock
};

std::unique_ptr<PreparedInsert> PgEngine::prepare_insert(const InsertRowRequest& target) {
    // Another database of the server is written through a connection of its own per row.
    if (!is_own_database(target.database)) return DatabaseEngine::prepare_insert(target);
    return std::make_unique<PgPreparedInsert>(*this, insert_statement(target), target.columns.size());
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
                (void)client.run_simple(nested ? "ROLLBACK TO SAVEPOINT vennart_delete_rows; RELEASE SAVEPOINT "
                                                 "vennart_delete_rows"
                                               : "ROLLBACK");
                return std::unexpected(std::move(result.error()));
            }
            total += affected(result->get());
        }
        if (auto closed = client.run_simple(nested ? "RELEASE SAVEPOINT vennart_delete_rows" : "COMMIT"); !closed) {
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
