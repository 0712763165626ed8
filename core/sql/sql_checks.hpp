// Quoting, qualification and checks for every identifier, literal and user-written fragment that enters
// generated SQL. All routines are pure; refusals are `Syntax` errors with no engine code and no hint.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/sql/sql_script.hpp"

namespace vennart {

// The identifier enclosed in `quote`, the quote character doubled inside. The identifier is taken as it
// is (no trimming, no checks), so a NUL stays inside the quotes: a reader that stops at the NUL is left
// inside an unterminated quoted name and fails rather than reading the rest as SQL.
std::string quote_with(std::string_view identifier, char quote);

// The double-quoted form whatever the engine.
std::string quote_double(std::string_view identifier);

// Table, column, index and constraint names: answers the trimmed name, which callers use from then on.
Result<std::string> validate_identifier(std::string_view name);

// Names an engine quotes as they are (tables, schemas, databases): one holding a NUL is refused ("name
// rejected") before any SQL is made, since the client libraries end a statement's text at its first NUL.
Status refuse_nul_in_names(std::initializer_list<std::string_view> names);

// Each name validated and enclosed in double quotes; the first refusal ends the walk.
Result<std::vector<std::string>> validate_and_quote_names(std::span<const std::string> names);

// Answers the trimmed type text.
Result<std::string> validate_type_name(std::string_view text);

// Type names (label "type name") and default expressions (label "default expression"), read with the
// lexical rules of the engine that will run them (strings, quoted names, dollar quotes, comments), or
// without an engine with the rules they all share.
Status check_sql_fragment(std::string_view text, std::string_view label,
                          std::optional<ScriptRules> rules = std::nullopt);

bool is_disallowed_keyword(std::string_view word);

// A trimmed text that stays unquoted as an SQL number.
bool is_number_literal(std::string_view trimmed);

// The escaped body of a string literal, without the enclosing apostrophes: apostrophes doubled, and
// backslashes too where the engine reads them as escapes.
std::string string_literal_body(std::string_view text, bool backslash_escapes);

}  // namespace vennart
