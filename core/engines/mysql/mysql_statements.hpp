// What the MySQL engine reads from a statement's text before running it, and the names and literals it
// writes into generated statements.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/model/cell_value.hpp"

namespace vennart {

// Whether a user statement is read as rows: by its first word, after leading white space, upper-cased;
// the two paths know different words (a transaction's statement runs on the shared connection).
bool mysql_returns_rows_streaming(std::string_view sql);
bool mysql_returns_rows_in_transaction(std::string_view sql);
// Whether the server can read the statement's rows through a read-only cursor: a query (SELECT, WITH,
// VALUES). Other statements that answer rows (SHOW, EXPLAIN, DESCRIBE) have none, and EXPLAIN asked for one
// leaves the client library out of step with the server.
bool mysql_reads_through_cursor(std::string_view sql);

// Statements the server ends an open transaction for (DDL, account and lock statements, BEGIN, …), by
// their first words after white space and comments.
bool mysql_commits_implicitly(std::string_view sql);

// "finish the transaction before changing structure" (`Syntax`).
AppError finish_transaction_first();

// The quoted table, preceded by the quoted database and a dot when the database is present and not empty.
std::string mysql_qualified_name(const std::optional<std::string>& database, std::string_view table);

// The literal of a value in an UPDATE shown to the user (Bytes as X'…', undecodable as X'').
std::string mysql_cell_literal(const CellValue& value);

// A text inside '…' for the session's sql_mode: without NO_BACKSLASH_ESCAPES a backslash is doubled too.
std::string mysql_escape_string_literal(std::string_view text, bool no_backslash_escapes);

}  // namespace vennart
