/*
 * Carries out structure edits on a PostgreSQL table: creating and dropping it, and changing its
 * columns, indexes and constraints. Requests that come down to one statement have their SQL built
 * here or by the dialect, and run_structure_statement sends it and clears origins_. Altering a
 * column takes more work: it reads the current key and default from the catalogue, collects the
 * statements the request needs, and runs them in order inside one transaction. Checks come before
 * the first change is sent, so a refused request leaves the table as it was.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/engines/postgres/pg_engine.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/statement_builders.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// An absent schema means public, whatever the session's search path holds. A schema that is
// present but empty is not replaced.
std::string qualified(const std::optional<std::string>& schema, std::string_view table) {
    return fmt::format("{}.{}", quote_double(schema.value_or("public")), quote_double(table));
}

}  // namespace

// The statement's result is dropped; the caller gets only success or the server's error.
Status PgEngine::run_structure_statement(const std::string& sql) {
    auto done = with_primary([&](PgClient& client) -> Status {
        auto result = client.run_params(sql, {});
        if (!result) return std::unexpected(std::move(result.error()));
        return {};
    });
    // Cleared after a failure too: an error does not prove that the server changed nothing, for
    // example when the connection drops before the reply.
    origins_->clear();
    return done;
}

// Without CASCADE: a table that other objects depend on is refused by the server (2BP01), whose
// detail names them, rather than taking them along unseen.
Status PgEngine::drop_table(const std::optional<std::string>& schema, const std::string& table) {
    // With IF EXISTS a table that is already gone counts as success. A view of that name is still
    // an error.
    return run_structure_statement(fmt::format("DROP TABLE IF EXISTS {}", qualified(schema, table)));
}

// The dialect writes the SQL and may refuse the request, in which case nothing is sent. The other
// methods that take their SQL from the dialect follow the same steps.
Status PgEngine::drop_column(const DropColumnRequest& request) {
    auto sql = postgres_dialect().drop_column_sql(request);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status PgEngine::drop_index(const DropIndexRequest& request) {
    auto sql = postgres_dialect().drop_index_sql(request);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status PgEngine::drop_constraint(const DropConstraintRequest& request) {
    auto sql = postgres_dialect().drop_constraint_sql(request);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

// Names and types are checked while the text is put together, so an error in the last column still
// stops the request before the server sees it. For table t, an integer key id and a NOT NULL
// column note with a blank type give columns "id" integer and "note" text NOT NULL, then PRIMARY
// KEY ("id").
Status PgEngine::create_table(const CreateTableRequest& request) {
    // PostgreSQL itself accepts a table without columns, so this refusal has to be made here.
    if (request.columns.empty()) return std::unexpected(create_table_without_columns());
    auto schema = validate_identifier(request.schema.value_or("public"));
    if (!schema) return std::unexpected(std::move(schema.error()));
    auto table = validate_identifier(request.table);
    if (!table) return std::unexpected(std::move(table.error()));
    std::vector<std::string> items;
    std::vector<std::string> keys;
    for (const CreateTableColumn& column : request.columns) {
        auto name = validate_identifier(column.name);
        if (!name) return std::unexpected(std::move(name.error()));
        // A type that is missing or only white space becomes text.
        std::string type = "text";
        if (!trim_unicode(column.type_name).empty()) {
            auto checked = validate_type_name(column.type_name);
            if (!checked) return std::unexpected(std::move(checked.error()));
            type = std::move(*checked);
        }
        items.push_back(
            fmt::format("{} {}{}", quote_double(*name), type, column.not_null ? " NOT NULL" : ""));
        if (column.primary_key) keys.push_back(quote_double(*name));
    }
    // The key is one clause for the table, because PostgreSQL refuses a second PRIMARY KEY written
    // beside a column. Flagged columns a and b give PRIMARY KEY ("a", "b"), in request order; with
    // none flagged the clause is left out.
    if (!keys.empty()) items.push_back(fmt::format("PRIMARY KEY ({})", fmt::join(keys, ", ")));
    return run_structure_statement(fmt::format("CREATE TABLE {}.{} ({})", quote_double(*schema),
                                               quote_double(*table), fmt::join(items, ", ")));
}

Status PgEngine::add_column(const AddColumnRequest& request) {
    auto sql = postgres_dialect().add_column_sql(request);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status PgEngine::create_index(const CreateIndexRequest& request) {
    auto sql = postgres_dialect().create_index_sql(request);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status PgEngine::add_foreign_key(const AddForeignKeyRequest& request) {
    auto sql = postgres_dialect().add_foreign_key_sql(request);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

// Fields absent from the request leave that side of the column alone.
Status PgEngine::alter_column(const AlterColumnRequest& request) {
    auto column = validate_identifier(request.name);
    if (!column) return std::unexpected(std::move(column.error()));
    // Kept unquoted for the catalogue queries, which compare it as a plain value; t holds the
    // quoted form for the ALTER statements.
    const std::string schema = request.schema.value_or("public");
    const std::string t = qualified(schema, request.table);
    const std::string c = quote_double(*column);
    return with_primary([&](PgClient& client) -> Status {
        enum class KeyAction { none, add, drop };
        KeyAction key_action = KeyAction::none;
        std::string key_constraint;
        if (request.primary_key) {
            auto details = pg_describe_table(client, schema, request.table);
            if (!details) return std::unexpected(std::move(details.error()));
            const ColumnDetail* found = nullptr;
            std::size_t keys = 0;
            for (const ColumnDetail& d : details->columns) {
                if (ascii_lowercase(d.name) == ascii_lowercase(*column)) found = &d;
                if (d.primary_key) ++keys;
            }
            if (found == nullptr) return fail(ErrorCode::Syntax, "column not found");
            // Only a difference leads to action, so repeating the current state is accepted even
            // for a column of a composite key.
            if (found->primary_key != *request.primary_key) {
                if (*request.primary_key) {
                    // The column is not in the key here, so the keys counted belong to other
                    // columns, and adding this one would mean a composite key.
                    if (keys >= 1) {
                        return fail(ErrorCode::Syntax,
                                    "table already has a primary key — change PK in SQL for composite keys");
                    }
                    key_action = KeyAction::add;
                } else {
                    // The count includes this column. From two on, dropping the constraint would
                    // take the key away from the other columns as well.
                    if (keys >= 2) {
                        return fail(ErrorCode::Syntax,
                                    "composite primary keys cannot be edited from the structure pane");
                    }
                    // The name is looked up because a key constraint can have been named freely or
                    // renamed.
                    auto name = client.run_params(
                        "SELECT c.conname FROM pg_constraint c JOIN pg_class t ON c.conrelid = t.oid JOIN "
                        "pg_namespace n ON n.oid = t.relnamespace WHERE c.contype = 'p' AND n.nspname = $1 "
                        "AND "
                        "t.relname = $2",
                        {schema, request.table});
                    if (!name) return std::unexpected(std::move(name.error()));
                    if (PQntuples(name->get()) != 1) {
                        return fail(ErrorCode::Engine,
                                    "the primary-key constraint of the table was not found");
                    }
                    key_constraint = PQgetvalue(name->get(), 0, 0);
                    key_action = KeyAction::drop;
                }
            }
        }
        // Read before the change, because the type change below drops the default and has to write
        // it again from this text.
        std::optional<std::string> current_default;
        if (request.type_name) {
            auto found = client.run_params(
                "SELECT column_default FROM information_schema.columns WHERE table_schema = $1 AND "
                "table_name = $2 "
                "AND column_name = $3",
                {schema, request.table, *column});
            if (!found) return std::unexpected(std::move(found.error()));
            if (PQntuples(found->get()) > 0 && PQgetisnull(found->get(), 0, 0) == 0) {
                const std::string_view text = trim_unicode(PQgetvalue(found->get(), 0, 0));
                if (!text.empty()) current_default = std::string(text);
            }
        }

        std::vector<std::string> statements;
        if (request.type_name) {
            auto type = validate_type_name(*request.type_name);
            if (!type) return std::unexpected(std::move(type.error()));
            // PostgreSQL converts a default apart from the rows, without the USING expression, and
            // refuses the type change when it has no automatic cast for it. Dropping the default
            // first avoids that.
            if (current_default)
                statements.push_back(fmt::format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT", t, c));
            // The explicit cast allows conversions that PostgreSQL does not make by itself, such
            // as text to integer. One row that cannot be converted fails the statement.
            statements.push_back(
                fmt::format("ALTER TABLE {} ALTER COLUMN {} TYPE {} USING {}::{}", t, c, *type, c, *type));
            // A new default in the same request takes the old one's place further down, so the old
            // one is not restored.
            if (current_default && !request.default_value) {
                // Returning here is harmless to the column, since the DROP DEFAULT above is only
                // in the list and has not run.
                auto again = check_default_len(*current_default, ScriptRules::postgres);
                if (!again) {
                    return fail(
                        ErrorCode::Syntax,
                        "This column's default cannot be re-created safely when its type changes; set a new "
                        "default in the same edit or change it with SQL instead.");
                }
                statements.push_back(
                    fmt::format("ALTER TABLE {} ALTER COLUMN {} SET DEFAULT {}", t, c, *again));
            }
        }
        // SET NOT NULL fails when a row already holds a null; a default set in the same request
        // does not fill such rows.
        if (request.nullable) {
            statements.push_back(fmt::format("ALTER TABLE {} ALTER COLUMN {} {} NOT NULL", t, c,
                                             *request.nullable ? "DROP" : "SET"));
        }
        if (request.default_value) {
            // An empty default removes the existing one, while an absent default changes nothing.
            auto checked = check_default_len(*request.default_value, ScriptRules::postgres);
            if (!checked) return std::unexpected(std::move(checked.error()));
            statements.push_back(
                checked->empty()
                    ? fmt::format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT", t, c)
                    : fmt::format("ALTER TABLE {} ALTER COLUMN {} SET DEFAULT {}", t, c, *checked));
        }
        // Comes after the type change, so the key's index is built on the new type.
        if (key_action == KeyAction::add)
            statements.push_back(fmt::format("ALTER TABLE {} ADD PRIMARY KEY ({})", t, c));
        if (key_action == KeyAction::drop) {
            statements.push_back(
                fmt::format("ALTER TABLE {} DROP CONSTRAINT {}", t, quote_double(key_constraint)));
        }
        if (statements.empty()) return {};

        // Inside a transaction that is already open, COMMIT here would end it early along with the
        // caller's earlier work, so its end is left to whoever began it.
        const bool own_transaction = !client.in_transaction_block();
        if (own_transaction) {
            if (auto begun = client.run_simple("BEGIN"); !begun) return begun;
        }
        // PostgreSQL rolls back structure changes like row changes, so a failed cast also brings
        // back the default dropped before it.
        for (const std::string& sql : statements) {
            auto done = client.run_params(sql, {});
            if (!done) {
                // The rollback's own result is ignored so that the caller sees the error that
                // caused it.
                if (own_transaction) (void)client.run_simple("ROLLBACK");
                return std::unexpected(std::move(done.error()));
            }
        }
        if (own_transaction) {
            if (auto committed = client.run_simple("COMMIT"); !committed) {
                (void)client.run_simple("ROLLBACK");
                return committed;
            }
        }
        return {};
    });
}

}  // namespace vennart
