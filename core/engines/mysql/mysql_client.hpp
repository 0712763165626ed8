// One MariaDB Connector/C connection and the statements every MySQL operation shares: plain statements
// whose results are drained, prepared statements with text parameters read into text rows, and the
// server's transaction status.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mysql.h>

#include "core/engines/mysql/mysql_values.hpp"
#include "core/model/app_error.hpp"

namespace vennart {

struct MysqlClose {
    void operator()(MYSQL* conn) const noexcept { mysql_close(conn); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlClose>;

struct MysqlStmtClose {
    void operator()(MYSQL_STMT* stmt) const noexcept { mysql_stmt_close(stmt); }
};
using MysqlStmtPtr = std::unique_ptr<MYSQL_STMT, MysqlStmtClose>;

struct MysqlResultFree {
    void operator()(MYSQL_RES* result) const noexcept { mysql_free_result(result); }
};
using MysqlResultPtr = std::unique_ptr<MYSQL_RES, MysqlResultFree>;

using MysqlTextRow = std::vector<std::optional<std::string>>;

// Used by one thread at a time (the shared one under the engine's lock).
class MysqlClient {
  public:
    explicit MysqlClient(MysqlPtr conn) : conn_(std::move(conn)) {}

    MYSQL* get() const { return conn_.get(); }
    // The server's id of this connection's thread, as KILL QUERY names it.
    unsigned long thread_id() const { return mysql_thread_id(conn_.get()); }
    // Whether the server said, with its last answer, that a transaction is open.
    bool in_transaction() const;
    // Whether the server has closed this idle connection: between commands it sends nothing unasked, so
    // anything to read (its farewell error packet, the end of the stream) says the session is gone.
    bool closed_by_server() const;

    // Sends the text as one plain statement and reads and drops every result it answers; the affected-row
    // count is that of the first result.
    Result<std::uint64_t> run_plain(const std::string& sql);
    // A plain statement's first result as text rows; later results are dropped.
    Result<std::vector<MysqlTextRow>> query_text(const std::string& sql);
    // A prepared statement with text parameters (absent: NULL); its first result as text rows.
    Result<std::vector<MysqlTextRow>> query_bound(const std::string& sql,
                                                  const std::vector<std::optional<std::string>>& params);
    // Reads and drops the results after the current one (whose rows the caller has read), so the connection
    // can take the next command.
    void drain();
    // An orderly COM_QUIT and close.
    void close() { conn_.reset(); }

  private:
    MysqlPtr conn_;
};

// A failure after which the session is gone: the library could not reach the server (no error packet), or
// the server said it killed the connection.
bool mysql_link_lost(const AppError& error);

// Reads and drops what a prepared statement still has to answer (rows of its current result and every
// further result), so its connection can take the next command.
void mysql_stmt_drain(MYSQL_STMT* stmt);
// The same for the results after the current one, whose rows the caller has read or freed.
void mysql_stmt_skip_results(MYSQL_STMT* stmt);

}  // namespace vennart
