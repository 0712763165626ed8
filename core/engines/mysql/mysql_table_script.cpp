// The statements that rebuild a MySQL table for a script: the server's own CREATE TABLE text (full column
// types, defaults, AUTO_INCREMENT and its next value, checks, keys and indexes of every kind), its foreign
// keys moved to ALTER TABLE statements that run once every table is in, its triggers, and views.
#include <fmt/format.h>

#include "core/engines/dialect.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "core/engines/table_scripts.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

std::string literal(std::string_view text) {
    return "'" + sql_string_literal(EngineKind::mysql, text) + "'";
}

// The object's database as a value: the named one, else the reader's current one.
std::string database_of(const ScriptObject& object) {
    return object.schema ? literal(*object.schema) : std::string("DATABASE()");
}

std::string name_of(const ScriptObject& object) {
    return object.name_schema ? mysql_qualified_name(object.schema, object.name)
                              : quote_ident(EngineKind::mysql, object.name);
}

// The end of the backquoted name that starts at `at`, just past its closing backquote; npos when the text
// holds no complete name there.
std::size_t backquoted_end(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '`') return std::string_view::npos;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != '`') continue;
        if (i + 1 < text.size() && text[i + 1] == '`') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::string_view::npos;
}

// A definition line of SHOW CREATE TABLE that is a foreign key: "CONSTRAINT `name` FOREIGN KEY …".
bool is_foreign_key_line(std::string_view line) {
    constexpr std::string_view kConstraint = "CONSTRAINT ";
    if (!line.starts_with(kConstraint)) return false;
    const std::size_t end = backquoted_end(line, kConstraint.size());
    return end != std::string_view::npos && line.substr(end).starts_with(" FOREIGN KEY ");
}

// SHOW CREATE VIEW without its DEFINER clause: the view becomes the restoring user's, as a person restoring
// the script may not act for another account.
std::string without_definer(std::string_view text) {
    constexpr std::string_view kDefiner = " DEFINER=";
    const std::size_t at = text.find(kDefiner);
    const std::size_t view = text.find(" VIEW ");
    if (at == std::string_view::npos || (view != std::string_view::npos && at > view))
        return std::string(text);
    std::size_t end = at + kDefiner.size();
    // `user`@`host`, or a word such as CURRENT_USER.
    if (const std::size_t user = backquoted_end(text, end); user != std::string_view::npos) {
        end = user < text.size() && text[user] == '@' ? backquoted_end(text, user + 1) : user;
    } else {
        end = text.find(' ', end);
    }
    if (end == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, at)) + std::string(text.substr(end));
}

// The second column of a SHOW CREATE answer.
Result<std::string> shown_text(SnapshotReader& reader, const std::string& sql, const std::string& name,
                               const CancellationToken& cancel) {
    auto rows = read_catalogue(reader, sql, cancel);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty() || rows->front().size() < 2 || !rows->front()[1])
        return fail(ErrorCode::Engine, fmt::format("{} returned no row for {}", sql.substr(0, 16), name));
    return *rows->front()[1];
}

}  // namespace

Result<TableScript> mysql_read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                            const CancellationToken& cancel) {
    auto created = shown_text(reader, "SHOW CREATE TABLE " + mysql_qualified_name(table.schema, table.name),
                              table.name, cancel);
    if (!created) return std::unexpected(std::move(created.error()));
    const std::string name = name_of(table);
    TableScript script;

    // One definition a line, between the "CREATE TABLE `t` (" line and the ") ENGINE=…" line.
    std::vector<std::string_view> lines;
    for (std::string_view rest = *created; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const std::string head = "CREATE TABLE " + quote_ident(EngineKind::mysql, table.name) + " (";
    if (lines.size() < 2 || lines.front() != head || !lines.back().starts_with(")"))
        return fail(ErrorCode::Engine,
                    fmt::format("SHOW CREATE TABLE answered an unexpected text for {}", table.name));
    std::vector<std::string> definitions;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string_view line = trim_unicode(lines[i]);
        if (line.ends_with(',')) line.remove_suffix(1);
        if (is_foreign_key_line(line)) {
            script.foreign_keys.push_back(fmt::format("ALTER TABLE {} ADD {};", name, line));
        } else {
            definitions.emplace_back(line);
        }
    }
    script.create.push_back(create_table_statement(name, definitions, lines.back()));

    auto generated = read_catalogue(
        reader,
        fmt::format(
            "SELECT column_name FROM information_schema.columns WHERE table_schema = {} AND table_name = "
            "{} AND generation_expression IS NOT NULL AND generation_expression <> '' ORDER BY "
            "ordinal_position",
            database_of(table), literal(table.name)),
        cancel);
    if (!generated) return std::unexpected(std::move(generated.error()));
    for (const auto& row : *generated)
        if (row.at(0)) script.generated.push_back(*row.at(0));

    auto triggers = read_catalogue(
        reader,
        fmt::format(
            "SELECT trigger_name, action_timing, event_manipulation, action_statement FROM "
            "information_schema.triggers WHERE event_object_schema = {} AND event_object_table = {} ORDER "
            "BY action_order, trigger_name",
            database_of(table), literal(table.name)),
        cancel);
    if (!triggers) return std::unexpected(std::move(triggers.error()));
    for (const auto& row : *triggers) {
        const std::string body = row.at(3).value_or("");
        std::string statement = fmt::format("CREATE TRIGGER {} {} {} ON {} FOR EACH ROW {}",
                                            quote_ident(EngineKind::mysql, row.at(0).value_or("")),
                                            row.at(1).value_or(""), row.at(2).value_or(""), name, body);
        // A body of several statements is read whole only between other delimiters, as the mariadb client
        // and the SQL import both understand.
        if (body.find(';') != std::string::npos) {
            statement = "DELIMITER ;;\n" + statement + ";;\nDELIMITER ;";
        } else {
            statement += ";";
        }
        script.after_rows.push_back(std::move(statement));
    }
    return script;
}

Result<std::string> mysql_read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                           const CancellationToken& cancel) {
    auto shown = shown_text(reader, "SHOW CREATE VIEW " + mysql_qualified_name(view.schema, view.name),
                            view.name, cancel);
    if (!shown) return std::unexpected(std::move(shown.error()));
    std::string text = without_definer(*shown);
    if (view.name_schema) {
        const std::string bare = " VIEW " + quote_ident(EngineKind::mysql, view.name) + " AS ";
        if (const std::size_t at = text.find(bare); at != std::string::npos)
            text.replace(at, bare.size(), " VIEW " + name_of(view) + " AS ");
    }
    return text + ";";
}

}  // namespace vennart
