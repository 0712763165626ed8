/*
 * Runs statements on one connection and leaves it ready for the next. The protocol allows no new
 * command while results are unread, so the successful paths read every result to its end,
 * including those behind the first one. `query_text` and `query_bound` copy the first result into
 * strings, with nullopt for NULL, while `run_plain` discards rows and answers a count. The
 * `mysql_stmt_` functions at the end do the same clearing for prepared statements.
 */
#include "core/engines/mysql/mysql_client.hpp"

#include <poll.h>

#include <cstring>

namespace vennart {

namespace {

AppError last_error(MYSQL* conn) {
    return mysql_error_to_engine_error(mysql_failure(conn));
}

std::vector<MysqlTextRow> text_rows(MYSQL_RES* result) {
    std::vector<MysqlTextRow> rows;
    const unsigned int count = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        MysqlTextRow out;
        out.reserve(count);
        for (unsigned int i = 0; i < count; ++i) {
            if (row[i] == nullptr) {
                out.emplace_back(std::nullopt);
            } else {
                // Built with the length, since a value may contain zero bytes.
                out.emplace_back(std::string(row[i], lengths[i]));
            }
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

}  // namespace

bool mysql_link_lost(const AppError& error) {
    // 1927: ER_CONNECTION_KILLED, MariaDB's farewell to a session it ends.
    return !error.engine_code || *error.engine_code == "1927";
}

// Meant for an idle connection: with no command pending the server has nothing to send, so
// readable data is either its farewell or the end of the stream. The timeout of 0 makes it answer
// at once, and a failing poll also counts as closed.
bool MysqlClient::closed_by_server() const {
    const my_socket fd = mysql_get_socket(conn_.get());
    if (fd == MARIADB_INVALID_SOCKET) return true;
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&watched, 1, 0) != 0;
}

// Reads the status flags the server sent with its last answer, so it costs no round trip. If they
// cannot be read the answer is false.
bool MysqlClient::in_transaction() const {
    unsigned int status = 0;
    if (mariadb_get_infov(conn_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

void MysqlClient::drain() {
    MYSQL* conn = conn_.get();
    while (mysql_more_results(conn)) {
        // Nonzero means either no further result or an error; both end the reading, and the error
        // is not reported.
        if (mysql_next_result(conn) != 0) return;
        if (MYSQL_RES* pending = mysql_use_result(conn)) mysql_free_result(pending);
    }
}

// Sends `sql`, which may hold several statements, and answers the affected rows of the first
// alone: 0 if that one returned rows. An error in a later statement is returned even though the
// earlier ones have already run.
Result<std::uint64_t> MysqlClient::run_plain(const std::string& sql) {
    MYSQL* conn = conn_.get();
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) return std::unexpected(last_error(conn));
    std::uint64_t affected = 0;
    bool first = true;
    for (;;) {
        if (MYSQL_RES* rows = mysql_use_result(conn)) {
            // Dropping a result reads what is left of it.
            mysql_free_result(rows);
        } else if (mysql_field_count(conn) != 0) {
            // No result although columns were announced means that fetching it failed; without
            // columns the statement simply returns no rows.
            return std::unexpected(last_error(conn));
        } else if (first) {
            const my_ulonglong count = mysql_affected_rows(conn);
            affected = count == static_cast<my_ulonglong>(-1) ? 0 : count;
        }
        first = false;
        const int next = mysql_next_result(conn);
        // -1 says that was the last result, 0 that another is ready, and a positive value that the
        // next statement failed.
        if (next == -1) return affected;
        if (next > 0) return std::unexpected(last_error(conn));
    }
}

Result<std::vector<MysqlTextRow>> MysqlClient::query_text(const std::string& sql) {
    MYSQL* conn = conn_.get();
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) return std::unexpected(last_error(conn));
    MysqlResultPtr result(mysql_store_result(conn));
    if (!result && mysql_field_count(conn) != 0) return std::unexpected(last_error(conn));
    std::vector<MysqlTextRow> rows;
    if (result) rows = text_rows(result.get());
    result.reset();
    drain();
    return rows;
}

Result<std::vector<MysqlTextRow>> MysqlClient::query_bound(
    const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    MysqlStmtPtr stmt(mysql_stmt_init(conn_.get()));
    if (!stmt) return std::unexpected(last_error(conn_.get()));
    // Once the statement exists, its errors are kept on its own handle, not on the connection.
    const auto stmt_error = [&] {
        return std::unexpected(mysql_error_to_engine_error(mysql_stmt_failure(stmt.get())));
    };
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return stmt_error();
    // Has to live until the execute below, because binding stores pointers to the values rather
    // than copies.
    MysqlParams binds = MysqlParams::from_texts(params);
    if (binds.size() > 0 && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) return stmt_error();
    if (mysql_stmt_execute(stmt.get()) != 0) return stmt_error();
    std::vector<MysqlTextRow> rows;
    MysqlResultPtr metadata(mysql_stmt_result_metadata(stmt.get()));
    if (metadata) {
        my_bool update_max = 1;
        // Must be set before the result is stored: only then does storing fill in each column's
        // `max_length`, from which the buffers are sized.
        mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
        if (mysql_stmt_store_result(stmt.get()) != 0) return stmt_error();
        const unsigned int count = mysql_num_fields(metadata.get());
        const MYSQL_FIELD* fields = mysql_fetch_fields(metadata.get());
        std::vector<MYSQL_BIND> bind(count);
        std::vector<std::string> buffers(count);
        std::vector<unsigned long> lengths(count);
        std::vector<my_bool> nulls(count);
        for (unsigned int i = 0; i < count; ++i) {
            std::memset(&bind[i], 0, sizeof bind[i]);
            // The longest value plus one byte, and at least 65: a maximum of 10 gives 65, one of
            // 300 gives 301. The vectors may not be resized after this loop, as `bind` points into
            // them.
            buffers[i].resize(std::max<unsigned long>(fields[i].max_length, 64) + 1);
            bind[i].buffer_type = MYSQL_TYPE_STRING;
            bind[i].buffer = buffers[i].data();
            bind[i].buffer_length = static_cast<unsigned long>(buffers[i].size());
            bind[i].length = &lengths[i];
            bind[i].is_null = &nulls[i];
        }
        if (count > 0 && mysql_stmt_bind_result(stmt.get(), bind.data()) != 0) return stmt_error();
        for (;;) {
            const int rc = mysql_stmt_fetch(stmt.get());
            if (rc == MYSQL_NO_DATA) break;
            if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return stmt_error();
            MysqlTextRow row;
            for (unsigned int i = 0; i < count; ++i) {
                if (nulls[i]) {
                    row.emplace_back(std::nullopt);
                } else {
                    // Each fetch overwrites the buffers, so the value is copied out. The length is
                    // the value's full one, and the cap keeps the copy within the buffer when it
                    // was truncated.
                    row.emplace_back(
                        std::string(buffers[i].data(), std::min<std::size_t>(lengths[i], buffers[i].size())));
                }
            }
            rows.push_back(std::move(row));
        }
        mysql_stmt_free_result(stmt.get());
    }
    mysql_stmt_skip_results(stmt.get());
    return rows;
}

void mysql_stmt_skip_results(MYSQL_STMT* stmt) {
    while (mysql_stmt_more_results(stmt)) {
        if (mysql_stmt_next_result(stmt) != 0) return;
        if (mysql_stmt_field_count(stmt) > 0) {
            // Storing reads the result's rows off the connection; freeing drops them.
            mysql_stmt_store_result(stmt);
            mysql_stmt_free_result(stmt);
        }
    }
}

// Clears the current result as well, whereas `mysql_stmt_skip_results` starts with the one after
// it. Zero columns means the statement has no result to read.
void mysql_stmt_drain(MYSQL_STMT* stmt) {
    if (mysql_stmt_field_count(stmt) > 0) {
        mysql_stmt_store_result(stmt);
        mysql_stmt_free_result(stmt);
    }
    mysql_stmt_skip_results(stmt);
}

}  // namespace vennart
