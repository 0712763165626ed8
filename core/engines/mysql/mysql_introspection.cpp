/*
 * Reads what a MySQL or MariaDB server holds, mostly from information_schema, and turns the rows
 * into the engine's structures: the tree of databases and tables, one table's details, and the
 * foreign key links of a database. The public methods do their queries inside with_shared, which
 * locks the shared connection and may run the whole lambda a second time when the link is lost, so
 * each lambda builds its result from nothing. Only the tree read has a time budget: a timer
 * cancels a token, and a kill switch holding the same token stops the running statement in the
 * server. Composite keys arrive as one row per column, and the loops fold them into one entry,
 * relying on the ORDER BY of each query for the column order.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <unordered_map>

#include "core/engines/dialect.hpp"
#include "core/engines/mysql/mysql_engine.hpp"
#include "core/engines/mysql/mysql_kill.hpp"
#include "core/runtime/clock.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Covers one whole run of the tree read, all its queries together, not each query.
constexpr std::chrono::seconds kIntrospectBudget{15};

AppError introspect_timed_out() {
    return make_error(ErrorCode::Timeout, "introspect timed out");
}

// SUB_PART: how many leading characters (bytes of a binary column) of the column the index holds; NULL when
// it holds the whole column.
std::optional<std::uint32_t> prefix_length(const std::optional<std::string>& sub_part) {
    // from_chars reads digits without locale or exceptions. The whole text must be a number: "10"
    // gives 10, while "10x" stops before the end and gives none, as do "0" and a value too large
    // for 32 bits.
    std::uint32_t length = 0;
    if (!sub_part) return std::nullopt;
    const char* end = sub_part->data() + sub_part->size();
    const auto [at, ec] = std::from_chars(sub_part->data(), end, length);
    if (ec != std::errc() || at != end || length == 0) return std::nullopt;
    return length;
}

// INDEX_TYPE: the word CREATE … INDEX needs for an index that is not an ordinary one; none for BTREE,
// HASH and anything else.
std::optional<std::string> special_index_kind(const std::string& index_type) {
    // Returns the spelling of this list, not the server's, so callers get upper case whatever the
    // server wrote.
    for (const char* kind : {"FULLTEXT", "SPATIAL"})
        if (equals_ignore_ascii_case(index_type, kind)) return kind;
    return std::nullopt;
}

// EXTRA of a column whose values the server computes: "VIRTUAL GENERATED" or "STORED GENERATED" (MySQL,
// MariaDB), "VIRTUAL" or "PERSISTENT" (older MariaDB); MySQL's "DEFAULT_GENERATED" is an ordinary column
// with an expression as its default.
bool is_generated_extra(const std::string& extra) {
    // Searching for "GENERATED" alone would also match "DEFAULT_GENERATED" and mark an ordinary
    // column as computed; none of the three words below occurs in it.
    const std::string upper = ascii_uppercase(extra);
    return upper.find("VIRTUAL") != std::string::npos ||
           upper.find("STORED GENERATED") != std::string::npos ||
           upper.find("PERSISTENT") != std::string::npos;
}

AppError database_required() {
    return make_error(ErrorCode::Syntax, "database/schema is required for MySQL");
}

// Fires a token once the budget has passed, unless stopped first.
class BudgetTimer {
  public:
    // The thread keeps its own copy of the token but reaches the mutex, condition and flag through
    // `this`, so the object must outlive the thread.
    BudgetTimer(CancellationToken token, std::chrono::milliseconds budget)
        : thread_([this, token = std::move(token), budget] {
              std::unique_lock lock(mutex_);
              // With a predicate, wait_for returns the predicate's last value, so the token is
              // cancelled only if the budget ran out with done_ still false. The predicate also
              // covers spurious wakeups and a stop that came before the wait began.
              if (!done_cv_.wait_for(lock, budget, [this] { return done_; })) token.cancel();
          }) {}
    // A copy or move would leave the running thread pointing at the old object.
    BudgetTimer(const BudgetTimer&) = delete;
    BudgetTimer& operator=(const BudgetTimer&) = delete;
    ~BudgetTimer() {
        {
            // Set under the lock so that the thread cannot test the flag, miss the notification
            // and then sleep out the rest of the budget.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        // Waits for the thread to leave, including a cancel already under way, before the members
        // it uses are destroyed. Without the join, destroying a joinable std::thread ends the
        // program.
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;   // guarded by mutex_
    std::thread thread_;  // last: started once the rest is ready
};

// Merges SQL NULL with the empty string, so it suits only fields where the two mean the same; a
// column's default is copied as an optional instead.
std::string text_or_empty(const std::optional<std::string>& value) {
    return value.value_or(std::string());
}

// "BASE TABLE", an empty type and any unknown word all count as a table.
std::string table_kind(std::string_view type) {
    const std::string lower = ascii_lowercase(type);
    return lower == "view" || lower == "system view" ? "view" : "table";
}

// The ON DELETE and ON UPDATE rules of the table's foreign keys, by constraint name.
Status read_foreign_key_actions(MysqlClient& client, const std::vector<std::optional<std::string>>& binds,
                                TableDetails& details) {
    // The foreign keys must already be in `details`: this only adds rules to entries it finds
    // there, and a table without any costs no query.
    if (details.foreign_keys.empty()) return {};
    auto rules = client.query_bound(
        "SELECT constraint_name, delete_rule, update_rule FROM information_schema.referential_constraints "
        "WHERE constraint_schema = ? AND table_name = ?",
        binds);
    if (!rules) return std::unexpected(std::move(rules.error()));
    for (const auto& row : *rules) {
        auto found =
            std::ranges::find(details.foreign_keys, text_or_empty(row.at(0)), &ForeignKeyDetail::name);
        // A rule whose constraint was not among the keys read earlier is skipped, since the two
        // queries run one after the other and the table may change between them.
        if (found == details.foreign_keys.end()) continue;
        found->on_delete = row.at(1);
        found->on_update = row.at(2);
    }
    return {};
}

}  // namespace

// Settles the list of databases first, taking the engine's own, else the session's current one,
// else all that the server lists except system ones. It then reads the tables of each. One failed
// database fails the whole call, so a partial tree is not returned.
Result<SchemaSnapshot> MysqlEngine::schema_tree(const SchemaTreeOptions& /*options*/) {
    return with_shared(
        [&](MysqlClient& client) -> Result<SchemaSnapshot> {
            // Shared by the kill switch and the timer. It is local to the lambda, so a second run
            // after a lost link starts with a fresh token and a full 15 seconds.
            CancellationToken expired;
            // A statement still running when the budget passes is stopped in the server, which leaves the
            // shared connection usable.
            MysqlKillSwitch kill(opts_, allow_cleartext_fallback_, client.thread_id(), expired);
            BudgetTimer timer(expired, kIntrospectBudget);
            // Tested before a query's own error is looked at: a statement stopped by the kill
            // switch fails too, and the caller should see Timeout rather than that error.
            const auto over = [&] { return expired.is_cancelled(); };

            std::vector<std::string> databases;
            // A name of blanks only counts as no name and falls through to the session's database.
            if (database_ && !trim_unicode(*database_).empty()) {
                databases.emplace_back(trim_unicode(*database_));
            } else {
                // The session may have a current database even when the engine was given none, for
                // example after a USE statement. The server answers NULL when none is selected.
                auto current = client.query_text("SELECT DATABASE()");
                if (over()) return std::unexpected(introspect_timed_out());
                // A failed read is no answer: an empty tree would show a database without tables.
                if (!current) return std::unexpected(std::move(current.error()));
                if (!current->empty() && !current->front().empty() && current->front().front() &&
                    !trim_unicode(*current->front().front()).empty()) {
                    databases.emplace_back(trim_unicode(*current->front().front()));
                } else {
                    auto listed = client.query_text("SHOW DATABASES");
                    // The second way is tried only while time remains; after the budget its answer
                    // would be thrown away.
                    if (!listed && !over()) {
                        listed = client.query_text(
                            "SELECT schema_name FROM information_schema.schemata ORDER BY schema_name");
                    }
                    if (over()) return std::unexpected(introspect_timed_out());
                    if (!listed) return std::unexpected(std::move(listed.error()));
                    for (const auto& row : *listed) {
                        // System schemas are left out only of this listing. One that is named by
                        // the engine or current in the session is still shown.
                        if (row.empty() || !row.front() || is_mysql_system_schema(*row.front())) continue;
                        databases.push_back(*row.front());
                    }
                    // std::unique drops only neighbouring duplicates, so the sort must come first:
                    // {b, a, b} becomes {a, b, b}, then {a, b}.
                    std::sort(databases.begin(), databases.end());
                    databases.erase(std::unique(databases.begin(), databases.end()), databases.end());
                }
            }

            SchemaSnapshot snapshot;
            for (const std::string& database : databases) {
                auto tables = client.query_bound(
                    "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = ? "
                    "ORDER BY table_type, table_name",
                    {database});
                // An empty answer is checked a second way as well as a failed one. The name is
                // quoted into the text there because a bound parameter cannot stand for an
                // identifier. If both ways fail, the error returned is that of the second.
                if ((!tables || tables->empty()) && !over()) {
                    auto shown = client.query_text("SHOW FULL TABLES FROM " +
                                                   quote_ident(EngineKind::mysql, database));
                    // An empty list read without error stands when the second way is refused.
                    if (shown || !tables) tables = std::move(shown);
                }
                if (over()) return std::unexpected(introspect_timed_out());
                if (!tables) return std::unexpected(std::move(tables.error()));
                SchemaEntry schema{.name = database, .tables = {}};
                {
                    for (const auto& row : *tables) {
                        if (row.empty()) continue;
                        // MySQL has no level between database and table, so the database name
                        // fills both fields, and each database entry gets a single schema of the
                        // same name.
                        schema.tables.push_back(
                            TableEntry{.name = text_or_empty(row[0]),
                                       .schema = database,
                                       .database = database,
                                       .kind = table_kind(row.size() > 1 ? text_or_empty(row[1]) : "")});
                    }
                }
                snapshot.databases.push_back(DatabaseEntry{.name = database, .schemas = {std::move(schema)}});
            }
            kill.stop();
            // Time may have run out since the last check in the loop; a snapshot finished too late
            // is dropped in favour of Timeout.
            if (over()) return std::unexpected(introspect_timed_out());
            snapshot.fetched_at_ms = now_epoch_ms();
            return snapshot;
        },
        Retry::reads);
}

// Takes no lock itself, so a caller using the shared connection must already be inside
// with_shared. It must not call describe_table from there, as client_mutex_ is not recursive. A
// name that matches nothing yields details without columns, not an error.
Result<TableDetails> MysqlEngine::describe_on(MysqlClient& client, const std::string& database,
                                              const std::string& table) {
    // Every query below, and the one for the foreign key rules, has its two placeholders in this
    // order: schema, then table.
    const std::vector<std::optional<std::string>> binds = {database, table};
    TableDetails details;
    details.table = TableEntry{.name = table, .schema = database, .database = database, .kind = "table"};

    auto columns = client.query_bound(
        "SELECT column_name, column_type, is_nullable, column_default, column_key, extra FROM "
        "information_schema.columns "
        "WHERE table_schema = ? AND table_name = ? ORDER BY ordinal_position",
        binds);
    if (!columns) return std::unexpected(std::move(columns.error()));
    // Fields are read by position, so the numbers here must follow the SELECT list when it
    // changes.
    for (const auto& row : *columns) {
        ColumnDetail column;
        column.name = text_or_empty(row.at(0));
        column.type_name = text_or_empty(row.at(1));
        column.type_kind = mysql_type_kind_of_column_type(column.type_name);
        column.nullable = equals_ignore_ascii_case(text_or_empty(row.at(2)), "yes");
        column.default_value = row.at(3);
        // MariaDB writes a nullable column's missing default as the word NULL (and quotes text defaults,
        // so a text default NULL reads 'NULL'); MySQL leaves the field NULL.
        if (flavor_ == "mariadb" && column.default_value &&
            equals_ignore_ascii_case(*column.default_value, "null")) {
            column.default_value.reset();
        }
        // Each column of a composite primary key carries PRI, so several columns can have this
        // flag.
        column.primary_key = equals_ignore_ascii_case(text_or_empty(row.at(4)), "pri");
        column.generated = is_generated_extra(text_or_empty(row.at(5)));
        details.columns.push_back(std::move(column));
    }

    auto indexes = client.query_bound(
        "SELECT index_name, non_unique, column_name, sub_part, index_type FROM information_schema.statistics "
        "WHERE table_schema = ? AND table_name = ? ORDER BY index_name, seq_in_index",
        binds);
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    // Holds positions rather than pointers, because push_back may move the entries of
    // details.indexes.
    std::unordered_map<std::string, std::size_t> index_at;
    for (const auto& row : *indexes) {
        const std::string name = text_or_empty(row.at(0));
        // The size before the push is the new entry's position. With PRIMARY on (a, b) and ix on
        // (c), the rows give 0 as new, 0 as found, then 1 as new.
        auto [it, added] = index_at.try_emplace(name, details.indexes.size());
        if (added) {
            details.indexes.push_back(
                IndexDetail{.name = name, .unique = text_or_empty(row.at(1)) == "0", .columns = {}});
            details.indexes.back().kind = special_index_kind(text_or_empty(row.at(4)));
        }
        IndexDetail& index = details.indexes[it->second];
        index.columns.push_back(text_or_empty(row.at(2)));
        if (const auto prefix = prefix_length(row.at(3))) {
            // The list grows only when a prefix turns up, and skipped places become none. For (a,
            // b(10)) it ends as {none, 10}; for (a(5), b) it stays {5}, shorter than the columns,
            // so a missing place means the whole column.
            index.prefix_lengths.resize(index.columns.size());
            index.prefix_lengths.back() = prefix;
        }
    }

    auto keys = client.query_bound(
        "SELECT kcu.constraint_name, kcu.column_name, kcu.referenced_table_schema, "
        "kcu.referenced_table_name, "
        "kcu.referenced_column_name FROM information_schema.key_column_usage kcu WHERE kcu.table_schema = ? "
        "AND "
        "kcu.table_name = ? AND kcu.referenced_table_name IS NOT NULL ORDER BY kcu.constraint_name, "
        "kcu.ordinal_position",
        binds);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const auto& row : *keys) {
        const std::string name = text_or_empty(row.at(0));
        // Primary and unique keys appear in key_column_usage too; the query drops them by asking
        // for a referenced table, so each name here is a foreign key.
        auto found = std::ranges::find(details.foreign_keys, name, &ForeignKeyDetail::name);
        if (found == details.foreign_keys.end()) {
            details.foreign_keys.push_back(ForeignKeyDetail{.name = name,
                                                            .columns = {},
                                                            .ref_schema = text_or_empty(row.at(2)),
                                                            .ref_table = text_or_empty(row.at(3)),
                                                            .ref_columns = {}});
            // push_back may have moved the storage, so the iterator is taken anew.
            found = details.foreign_keys.end() - 1;
        }
        // Both lists grow together, once per row, so the same position in each names a matching
        // pair of columns.
        found->columns.push_back(text_or_empty(row.at(1)));
        found->ref_columns.push_back(text_or_empty(row.at(4)));
    }
    if (auto actions = read_foreign_key_actions(client, binds, details); !actions)
        return std::unexpected(std::move(actions.error()));

    auto kind = client.query_bound(
        "SELECT CASE WHEN table_type = 'VIEW' THEN 'view' ELSE 'table' END FROM information_schema.tables "
        "WHERE table_schema = ? AND table_name = ?",
        binds);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Without a row the kind stays "table", as set at the start.
    if (!kind->empty() && !kind->front().empty() && kind->front().front())
        details.table.kind = *kind->front().front();
    return details;
}

Result<TableDetails> MysqlEngine::describe_table(const std::optional<std::string>& database,
                                                 const std::optional<std::string>& schema,
                                                 const std::string& table) {
    const std::optional<std::string> chosen = chosen_database(database, schema);
    return with_shared(
        [&](MysqlClient& client) -> Result<TableDetails> {
            // Refused before any query, since information_schema must be asked about a definite
            // database.
            if (!chosen) return std::unexpected(database_required());
            return describe_on(client, *chosen, table);
        },
        Retry::reads);
}

Result<TableDetails> MysqlEngine::columns(const std::optional<std::string>& schema,
                                          const std::string& table) {
    // The schema argument acts as the database name here; without it the choice falls to the
    // current database.
    return describe_table(std::nullopt, schema, table);
}

Result<std::vector<ForeignKeyLink>> MysqlEngine::foreign_keys(const std::optional<std::string>& database,
                                                              const std::optional<std::string>& schema) {
    const std::optional<std::string> chosen = chosen_database(database, schema);
    return with_shared(
        [&](MysqlClient& client) -> Result<std::vector<ForeignKeyLink>> {
            if (!chosen) return std::unexpected(database_required());
            // The name is bound twice to find links in both directions, those leaving the database
            // and those pointing into it from others. A link within the database meets both
            // conditions but still comes back once per column.
            auto rows = client.query_bound(
                "SELECT kcu.constraint_name, kcu.table_schema, kcu.table_name, kcu.column_name, "
                "kcu.referenced_table_schema, kcu.referenced_table_name, kcu.referenced_column_name FROM "
                "information_schema.key_column_usage kcu WHERE kcu.referenced_table_name IS NOT NULL AND "
                "(kcu.table_schema = ? OR kcu.referenced_table_schema = ?) ORDER BY kcu.table_schema, "
                "kcu.table_name, "
                "kcu.constraint_name, kcu.ordinal_position",
                {*chosen, *chosen});
            if (!rows) return std::unexpected(std::move(rows.error()));
            std::vector<ForeignKeyLink> links;
            for (const auto& row : *rows) {
                const std::string name = text_or_empty(row.at(0));
                const std::optional<std::string>& from_schema = row.at(1);
                const std::string from_table = text_or_empty(row.at(2));
                // The constraint name alone is not enough, as the rows can span databases: fk_1 of
                // shop.orders and fk_1 of crm.notes, both pointing into shop, must stay two links.
                auto found = std::ranges::find_if(links, [&](const ForeignKeyLink& link) {
                    return link.name == name && link.from_schema == from_schema &&
                           link.from_table == from_table;
                });
                if (found == links.end()) {
                    links.push_back(ForeignKeyLink{.name = name,
                                                   .from_schema = from_schema,
                                                   .from_table = from_table,
                                                   .from_columns = {},
                                                   .to_schema = text_or_empty(row.at(4)),
                                                   .to_table = text_or_empty(row.at(5)),
                                                   .to_columns = {}});
                    found = links.end() - 1;
                }
                // A two-column key sends two rows in ordinal order; the second finds the link made
                // by the first, and the columns stay paired by position.
                found->from_columns.push_back(text_or_empty(row.at(3)));
                found->to_columns.push_back(text_or_empty(row.at(6)));
            }
            return links;
        },
        Retry::reads);
}

}  // namespace vennart
