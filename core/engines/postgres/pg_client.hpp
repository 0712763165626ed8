// One libpq connection and the waiting, cancelling and error reading every PostgreSQL operation shares.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "core/model/app_error.hpp"
#include "core/runtime/cancellation.hpp"

namespace vennart {

struct PgConnFinish {
    void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnFinish>;

struct PgResultClear {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultClear>;

struct PgCancelFree {
    void operator()(PGcancel* cancel) const noexcept { PQfreeCancel(cancel); }
};
using PgCancelPtr = std::unique_ptr<PGcancel, PgCancelFree>;

// What the server (or libpq) said about a failure, before it becomes an AppError.
struct PgFailure {
    std::optional<std::string> sqlstate;
    // The primary message, with "\nDETAIL: " and the detail when the server sent one.
    std::string message;
    std::optional<std::string> hint;
};

PgFailure pg_result_failure(const PGresult* result);
// A failure without a server report: the connection's last error text.
PgFailure pg_connection_failure(const PGconn* conn);

// The mapping of statement failures. `cancel_fired` tells whether our own token fired, which alone makes
// the server's 57014 a cancellation rather than a time-out.
AppError map_pg_error(const PgFailure& failure, bool cancel_fired);

// Wakes a wait on the server when a cancellation token fires. One per statement, so that a row-by-row read
// does not register anew for every row. Without a token it never wakes.
class PgWait {
  public:
    explicit PgWait(const CancellationToken* cancel);
    PgWait(const PgWait&) = delete;
    PgWait& operator=(const PgWait&) = delete;
    ~PgWait();

    bool fired() const { return cancel_ != nullptr && cancel_->is_cancelled(); }
    int fd() const { return fd_; }
    // The mapping of a failure seen during this wait.
    AppError error(const PgFailure& failure) const { return map_pg_error(failure, fired()); }

  private:
    const CancellationToken* cancel_;
    int fd_ = -1;
    // Released before the descriptor closes (declared after it).
    CancellationRegistration registration_;
};

// An open connection, used by one thread at a time (the primary one under the engine's lock). Collects the
// server's notices and warnings until they are taken.
class PgClient {
  public:
    explicit PgClient(PgConnPtr conn);
    PgClient(const PgClient&) = delete;
    PgClient& operator=(const PgClient&) = delete;

    PGconn* get() const { return conn_.get(); }
    std::vector<std::string> take_notices();
    // Whether the server's transaction status is inside a transaction block (an aborted one included).
    bool in_transaction_block() const;

    // Waits for the next result of the command sent last; null once the command is complete. A token that
    // fires while the server works sends the server a cancel request and answers "query cancelled"; the
    // connection may then still hold the rest of that command's results (see `drain`).
    Result<PgResult> next_result(PgWait& wait);
    // Reads and drops whatever results are left, so that the connection can take the next command.
    void drain();
    // Asks the server to stop the command in progress; logs a failure.
    void send_cancel();
    // Whether a cancel request was ever sent: the server may act on it during a later command.
    bool cancel_sent() const { return cancel_sent_; }
    // Whether the server has ended this idle connection: input waiting to be read between commands is its
    // farewell or the end of the stream.
    bool closed_by_server() const;

    // Sends the text as one simple-query message and waits for all of its results; the first failure
    // is answered once the rest has been read.
    Status run_simple(const std::string& sql);
    // Runs one statement with text parameters through the extended protocol and answers its result
    // (rows or command status).
    Result<PgResult> run_params(const std::string& sql,
                                const std::vector<std::optional<std::string>>& params);
    // Prepares `sql` as the session's statement `name`, for `run_prepared` to run again and again; it lasts
    // until the session ends or it is deallocated.
    Status prepare(const std::string& name, const std::string& sql);
    Result<PgResult> run_prepared(const std::string& name,
                                  const std::vector<std::optional<std::string>>& params);

  private:
    // The one result of the command sent last, once the command is complete; a failure status becomes
    // the server's error.
    Result<PgResult> command_result();
    static void on_notice(void* self, const PGresult* result);

    PgConnPtr conn_;
    // Filled by libpq's notice callback, which runs inside calls on the thread using the client.
    std::vector<std::string> notices_;
    bool cancel_sent_ = false;
};

// Statements sent one after another without waiting for each answer, for the steps of one statement whose
// answers nothing sent later depends on: they cost one round trip together instead of one each. Answers
// come back in the order sent; a sync closes each group (an error makes the server skip the rest of its
// group). Answers left unread (a failure, a cancel) are read and dropped when it ends; a connection lost
// meanwhile stays in pipeline mode and is not fit for another statement.
class PgPipeline {
  public:
    explicit PgPipeline(PgClient& client);
    PgPipeline(const PgPipeline&) = delete;
    PgPipeline& operator=(const PgPipeline&) = delete;
    ~PgPipeline();

    // Queues a statement without parameters.
    Status send(const char* sql);
    // Checks what a libpq send call answered for a statement queued by hand.
    Status sent(int queued);
    // Ends a group and sends everything queued.
    Status sync();
    // The answer of the next statement queued (whatever its status), with the null that ends it read too.
    Result<PgResult> next(PgWait& wait);
    // Reads and drops the answers up to the end of the next group.
    Status to_sync(PgWait& wait);

  private:
    PgClient& client_;
    bool entered_ = false;
    int open_syncs_ = 0;
};

}  // namespace vennart
