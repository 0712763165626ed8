// The statements that rebuild a PostgreSQL table for a script, read from the catalogue: column types with
// their modifiers, defaults with the sequences they draw from, identity, checks, keys, indexes with their
// method, expressions and predicate, triggers with their functions, and views.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/engines/dialect.hpp"
#include "core/engines/table_scripts.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

std::string literal(std::string_view text) {
    return "'" + sql_string_literal(EngineKind::postgres, text) + "'";
}

// Null reads as empty text. Where the two differ in meaning, the callers test row.at(col)
// themselves.
std::string text_at(const CatalogueRow& row, std::size_t col) {
    return row.at(col).value_or("");
}

// The catalogue's definitions name every object with its schema only while the search path is the system
// catalogue alone; under a session's own path they leave out the schemas it holds, and a script run
// elsewhere would then look in the wrong one. The reader's path is put back afterwards, for its row reads.
class CatalogueOnlyPath {
  public:
    // One statement returns the old path and sets the new one. The last argument, true, limits the
    // change to the current transaction, so it also ends when that transaction does.
    static Result<std::string> set(SnapshotReader& reader, const CancellationToken& cancel) {
        auto saved = read_catalogue(
            reader, "SELECT current_setting('search_path'), set_config('search_path', 'pg_catalog', true)",
            cancel);
        if (!saved) return std::unexpected(std::move(saved.error()));
        return text_at(saved->at(0), 0);
    }
    // The saved path is itself a list, such as "$user", public, and goes back whole as one string
    // literal.
    static Status put_back(SnapshotReader& reader, const std::string& saved,
                           const CancellationToken& cancel) {
        auto done = read_catalogue(
            reader, fmt::format("SELECT set_config('search_path', {}, true)", literal(saved)), cancel);
        if (!done) return std::unexpected(std::move(done.error()));
        return {};
    }
};

// The relation's oid (as an oid literal) and kind.
Result<std::pair<std::string, std::string>> find_relation(SnapshotReader& reader, const ScriptObject& object,
                                                          const CancellationToken& cancel) {
    const std::string schema = object.schema.value_or("public");
    auto found =
        read_catalogue(reader,
                       fmt::format("SELECT c.oid::text, c.relkind::text FROM pg_class c JOIN pg_namespace n "
                                   "ON n.oid = c.relnamespace WHERE n.nspname = {} AND c.relname = {}",
                                   literal(schema), literal(object.name)),
                       cancel);
    if (!found) return std::unexpected(std::move(found.error()));
    // A schema holds at most one relation of a given name, so any other size means that none was
    // found.
    if (found->size() != 1)
        return fail(ErrorCode::Engine,
                    fmt::format("relation \"{}\".\"{}\" does not exist", schema, object.name));
    // For oid 16402 and an ordinary table this gives '16402'::oid and r. The first part is pasted
    // into the later queries as it stands.
    return std::pair{literal(text_at(found->front(), 0)) + "::oid", text_at(found->front(), 1)};
}

// Without name_schema the script's own statements leave the schema out, and the table lands
// wherever the search path of the session running the script points.
std::string name_of(const ScriptObject& object) {
    return object.name_schema
               ? qualify_table(EngineKind::postgres, object.schema.value_or("public"), object.name)
               : quote_double(object.name);
}

// A sequence's options as CREATE SEQUENCE and identity columns write them, from columns `at`.. of `row`:
// start, increment, minimum, maximum, cache, cycle.
std::string sequence_options(const CatalogueRow& row, std::size_t at) {
    // The values 1, 1, 1, 2147483647, 1 and f give START WITH 1 INCREMENT BY 1 MINVALUE 1 MAXVALUE
    // 2147483647 CACHE 1 NO CYCLE. All six columns must be filled, since a null would leave a gap
    // in the SQL.
    return fmt::format("START WITH {} INCREMENT BY {} MINVALUE {} MAXVALUE {} CACHE {}{}", text_at(row, at),
                       text_at(row, at + 1), text_at(row, at + 2), text_at(row, at + 3), text_at(row, at + 4),
                       text_at(row, at + 5) == "t" ? " CYCLE" : " NO CYCLE");
}

// Sorts what it reads by when it can run: create for sequences, the table and sequence positions,
// after_rows for what should wait until the rows are in, and foreign_keys apart from both. The
// first query that fails ends the reading, and no partial script is returned.
Result<TableScript> read_script(SnapshotReader& reader, const ScriptObject& table,
                                const CancellationToken& cancel) {
    auto relation = find_relation(reader, table, cancel);
    if (!relation) return std::unexpected(std::move(relation.error()));
    const std::string& oid = relation->first;
    const std::string name = name_of(table);
    // The queries are format strings in which {0} stands for the relation's oid, so a literal
    // brace in one of them must be doubled.
    const auto read = [&](const std::string& sql) {
        return read_catalogue(reader, fmt::format(fmt::runtime(sql), oid), cancel);
    };
    TableScript script;

    // Looks at typelem as well as the type itself, so that an array column such as citext[] also
    // brings in the extension of its element type.
    auto extensions = read(
        "SELECT DISTINCT e.extname::text FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid JOIN "
        "pg_depend d ON d.classid = 'pg_type'::regclass AND d.objid IN (t.oid, t.typelem) AND d.deptype = "
        "'e' "
        "JOIN pg_extension e ON e.oid = d.refobjid WHERE a.attrelid = {0} AND a.attnum > 0 AND NOT "
        "a.attisdropped ORDER BY 1");
    if (!extensions) return std::unexpected(std::move(extensions.error()));
    for (const auto& row : *extensions) script.extensions.push_back(text_at(row, 0));

    // Sequences the column defaults draw from (serial columns own theirs), and where each has got to.
    auto sequences = read(
        "SELECT DISTINCT quote_ident(sn.nspname) || '.' || quote_ident(s.relname), format_type(q.seqtypid, "
        "NULL), q.seqstart::text, q.seqincrement::text, q.seqmin::text, q.seqmax::text, q.seqcache::text, "
        "q.seqcycle, pg_sequence_last_value(s.oid)::text, (SELECT quote_ident(a.attname) FROM pg_depend o "
        "JOIN "
        "pg_attribute a ON a.attrelid = o.refobjid AND a.attnum = o.refobjsubid WHERE o.classid = "
        "'pg_class'::regclass AND o.objid = s.oid AND o.deptype = 'a' AND o.refobjid = {0}) FROM pg_attrdef "
        "ad "
        "JOIN pg_depend dep ON dep.classid = 'pg_attrdef'::regclass AND dep.objid = ad.oid AND "
        "dep.refclassid = "
        "'pg_class'::regclass JOIN pg_class s ON s.oid = dep.refobjid AND s.relkind = 'S' JOIN pg_namespace "
        "sn "
        "ON sn.oid = s.relnamespace JOIN pg_sequence q ON q.seqrelid = s.oid WHERE ad.adrelid = {0} ORDER BY "
        "1");
    if (!sequences) return std::unexpected(std::move(sequences.error()));
    // Written before the table because the column defaults name these sequences. Ownership and
    // position follow after the table.
    for (const auto& row : *sequences)
        script.create.push_back(fmt::format("CREATE SEQUENCE IF NOT EXISTS {} AS {} {};", text_at(row, 0),
                                            text_at(row, 1), sequence_options(row, 2)));

    // Column 0 is the name quoted for SQL and column 7 the bare name. Column 6 is null unless the
    // collation differs from the type's own. Columns 8 to 14 describe the sequence behind an
    // identity column and are null for other columns.
    auto columns = read(
        "SELECT quote_ident(a.attname), format_type(a.atttypid, a.atttypmod), a.attnotnull, "
        "pg_get_expr(d.adbin, d.adrelid), a.attidentity::text, a.attgenerated::text, CASE WHEN "
        "a.attcollation "
        "<> 0 AND a.attcollation <> t.typcollation THEN quote_ident(cn.nspname) || '.' || "
        "quote_ident(co.collname) END, a.attname::text, s.seqstart::text, s.seqincrement::text, "
        "s.seqmin::text, s.seqmax::text, s.seqcache::text, s.seqcycle, "
        "pg_sequence_last_value(s.seqrelid)::text FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum LEFT JOIN pg_collation co "
        "ON "
        "co.oid = a.attcollation LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace LEFT JOIN pg_depend "
        "o "
        "ON a.attidentity <> '' AND o.classid = 'pg_class'::regclass AND o.refclassid = 'pg_class'::regclass "
        "AND o.refobjid = a.attrelid AND o.refobjsubid = a.attnum AND o.deptype = 'i' LEFT JOIN pg_sequence "
        "s "
        "ON s.seqrelid = o.objid WHERE a.attrelid = {0} AND a.attnum > 0 AND NOT a.attisdropped ORDER BY "
        "a.attnum");
    if (!columns) return std::unexpected(std::move(columns.error()));
    std::vector<std::string> definitions;
    std::vector<std::string> positions;
    for (const auto& row : *columns) {
        std::string line = text_at(row, 0) + " " + text_at(row, 1);
        if (row.at(6)) line += " COLLATE " + text_at(row, 6);
        const std::string identity = text_at(row, 4);
        if (!identity.empty()) {
            // Given values go in while the rows are loaded; a column that refuses them does so afterwards.
            line += fmt::format(" GENERATED BY DEFAULT AS IDENTITY ({})", sequence_options(row, 8));
            // The catalogue marks GENERATED ALWAYS with a and GENERATED BY DEFAULT with d, so only
            // the first needs changing back.
            if (identity == "a")
                script.after_rows.push_back(fmt::format(
                    "ALTER TABLE {} ALTER COLUMN {} SET GENERATED ALWAYS;", name, text_at(row, 0)));
            // The last value is null while the sequence has not been used, and START WITH is then
            // enough. With setval's true, a last value of 41 makes the next one 42.
            // pg_get_serial_sequence parses its first argument as an SQL name but takes the second
            // literally, hence the quoted table name and the bare column name.
            if (row.at(14))
                positions.push_back(fmt::format(
                    "SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence({}, {}), {}, true);",
                    literal(name), literal(text_at(row, 7)), text_at(row, 14)));
        } else if (!text_at(row, 5).empty()) {
            // The catalogue keeps a generation expression in the same place as a default, so this
            // case must be tested before the plain default or the column would be written with
            // DEFAULT.
            line += fmt::format(" GENERATED ALWAYS AS ({}) STORED", text_at(row, 3));
            // Listed under the bare name, since PostgreSQL refuses given values for such a column
            // when rows are inserted.
            script.generated.push_back(text_at(row, 7));
        } else if (row.at(3)) {
            line += " DEFAULT " + text_at(row, 3);
        }
        if (text_at(row, 2) == "t") line += " NOT NULL";
        definitions.push_back(std::move(line));
    }

    // The primary key sorts first, because false comes before true, and the rest follow by name.
    // With conislocal, constraints that are only inherited from a parent table are left out.
    auto constraints = read(
        "SELECT quote_ident(conname), pg_get_constraintdef(oid), contype::text FROM pg_constraint WHERE "
        "conrelid = {0} AND contype IN ('p', 'u', 'c', 'x', 'f') AND conislocal ORDER BY contype <> 'p', "
        "conname");
    if (!constraints) return std::unexpected(std::move(constraints.error()));
    for (const auto& row : *constraints) {
        const std::string constraint = fmt::format("CONSTRAINT {} {}", text_at(row, 0), text_at(row, 1));
        // A foreign key may name a table that does not exist yet, or rows not loaded yet, so it
        // becomes an ALTER TABLE of its own instead of a part of CREATE TABLE.
        if (text_at(row, 2) == "f") {
            script.foreign_keys.push_back(fmt::format("ALTER TABLE {} ADD {};", name, constraint));
        } else {
            definitions.push_back(constraint);
        }
    }
    script.create.push_back(create_table_statement(name, definitions, ")"));
    for (const auto& row : *sequences) {
        // OWNED BY names a column and so has to wait for the table. Column 9 is null when no
        // column of this table owns the sequence, which then stays independent.
        if (row.at(9))
            script.create.push_back(
                fmt::format("ALTER SEQUENCE {} OWNED BY {}.{};", text_at(row, 0), name, text_at(row, 9)));
        // Moves the sequence past the values already handed out; otherwise new rows would start
        // again from START WITH and could collide with the loaded ones.
        if (row.at(8))
            script.create.push_back(fmt::format("SELECT pg_catalog.setval({}, {}, true);",
                                                literal(text_at(row, 0)), text_at(row, 8)));
    }
    // The sequence of an identity column comes into being with the table, so its position can only
    // be set after CREATE TABLE.
    std::ranges::move(positions, std::back_inserter(script.create));

    // Indexes of keys and of unique or exclusion constraints come with their constraint.
    auto indexes = read(
        "SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid "
        "WHERE "
        "i.indrelid = {0} AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid AND "
        "k.conrelid = i.indrelid AND k.contype IN ('p', 'u', 'x')) ORDER BY ic.relname");
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    // Building an index once over the loaded rows costs less than updating it for each row. The
    // server's definition has no closing semicolon.
    for (const auto& row : *indexes) script.after_rows.push_back(text_at(row, 0) + ";");

    // A trigger's function is written before it, unless the system or an extension provides it.
    auto triggers = read(
        "SELECT CASE WHEN p.pronamespace <> 'pg_catalog'::regnamespace AND NOT EXISTS (SELECT 1 FROM "
        "pg_depend "
        "e WHERE e.classid = 'pg_proc'::regclass AND e.objid = p.oid AND e.deptype = 'e') THEN "
        "pg_get_functiondef(p.oid) END, pg_get_triggerdef(t.oid) FROM pg_trigger t JOIN pg_proc p ON p.oid = "
        "t.tgfoid WHERE t.tgrelid = {0} AND NOT t.tgisinternal ORDER BY t.tgname");
    if (!triggers) return std::unexpected(std::move(triggers.error()));
    for (const auto& row : *triggers) {
        // The server's text ends in a line break, which is trimmed so that the semicolon follows
        // directly. It starts with CREATE OR REPLACE, so a function shared by two triggers can be
        // written twice.
        if (row.at(0)) script.after_rows.push_back(std::string(trim_unicode(text_at(row, 0))) + ";");
        // Coming after the rows, the trigger does not fire for the rows that the script loads.
        script.after_rows.push_back(text_at(row, 1) + ";");
    }
    return script;
}

Result<std::string> read_view(SnapshotReader& reader, const ScriptObject& view,
                              const CancellationToken& cancel) {
    auto relation = find_relation(reader, view, cancel);
    if (!relation) return std::unexpected(std::move(relation.error()));
    auto definition = read_catalogue(reader, "SELECT pg_get_viewdef(" + relation->first + ")", cancel);
    if (!definition) return std::unexpected(std::move(definition.error()));
    const std::string text = definition->empty() ? std::string() : text_at(definition->front(), 0);
    // This view points into text, which must stay alive and unchanged until the result is
    // formatted. The server ends the query with a semicolon, which has to go because WITH DATA may
    // still follow.
    std::string_view query = trim_unicode(text);
    while (query.ends_with(';')) query = trim_unicode(query.substr(0, query.size() - 1));
    // The query SELECT 1; becomes CREATE VIEW ... AS SELECT 1; for a plain view, and CREATE
    // MATERIALIZED VIEW ... AS SELECT 1 WITH DATA; for kind m. Kinds other than m get the plain
    // form.
    const bool materialized = relation->second == "m";
    return fmt::format("CREATE {}VIEW {} AS\n{}{};", materialized ? "MATERIALIZED " : "", name_of(view),
                       query, materialized ? "\nWITH DATA" : "");
}

// Runs `work` with the catalogue's path, then puts the reader's own back.
template <class T, class F>
Result<T> under_catalogue_path(SnapshotReader& reader, const CancellationToken& cancel, F&& work) {
    // When the path cannot be set, work does not run and there is nothing to put back.
    auto saved = CatalogueOnlyPath::set(reader, cancel);
    if (!saved) return std::unexpected(std::move(saved.error()));
    // A failure in work comes back as a value, so the path is still put back afterwards.
    Result<T> out = work();
    // When both fail, work's error is the one returned. A failed statement makes PostgreSQL refuse
    // the rest of the transaction, so the put-back then fails only as a consequence, and the
    // rollback undoes the path change anyway.
    if (auto back = CatalogueOnlyPath::put_back(reader, *saved, cancel); !back && out)
        return std::unexpected(std::move(back.error()));
    return out;
}

}  // namespace

Result<TableScript> pg_read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                         const CancellationToken& cancel) {
    return under_catalogue_path<TableScript>(reader, cancel,
                                             [&] { return read_script(reader, table, cancel); });
}

// The view's query is read under the catalogue's path too, so the tables it names carry their
// schemas even when name_schema leaves the view's own out.
Result<std::string> pg_read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                        const CancellationToken& cancel) {
    return under_catalogue_path<std::string>(reader, cancel, [&] { return read_view(reader, view, cancel); });
}

}  // namespace vennart
