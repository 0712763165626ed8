/*
 * Drives a libpq connection by sending a command and then polling: next_result waits on the socket
 * and a wake-up descriptor until a result, a fired token or a failure comes. The run and prepare
 * methods read up to the null that ends a command, because libpq takes the next command only after
 * it. Failures become a PgFailure first and then an AppError through map_pg_error, which trusts
 * the SQLSTATE before the text. PgPipeline reads through the same next_result and counts its open
 * syncs, so that its destructor knows how many groups are still unread.
 */
#include "core/engines/postgres/pg_client.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <spdlog/spdlog.h>

#include "core/engines/contract.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

std::optional<std::string> result_field(const PGresult* result, int field) {
    const char* value = PQresultErrorField(result, field);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string trim_trailing_newlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

std::shared_ptr<spdlog::logger> pg_log() {
    return spdlog::default_logger()->clone("qorvex_core::postgres");
}

}  // namespace

PgFailure pg_result_failure(const PGresult* result) {
    if (result == nullptr) return PgFailure{.message = "postgres: no result (out of memory)"};
    PgFailure failure;
    failure.sqlstate = result_field(result, PG_DIAG_SQLSTATE);
    auto primary = result_field(result, PG_DIAG_MESSAGE_PRIMARY);
    if (!primary) return PgFailure{.message = trim_trailing_newlines(PQresultErrorMessage(result))};
    failure.message = std::move(*primary);
    if (auto detail = result_field(result, PG_DIAG_MESSAGE_DETAIL)) failure.message += "\nDETAIL: " + *detail;
    failure.hint = result_field(result, PG_DIAG_MESSAGE_HINT);
    return failure;
}

PgFailure pg_connection_failure(const PGconn* conn) {
    return PgFailure{.message =
                         trim_trailing_newlines(conn != nullptr ? PQerrorMessage(conn) : "no connection")};
}

// Exact codes are tested before the class prefixes they fall under: 42501 starts with '4' and
// would otherwise come out as Syntax. So 42P01 gives Syntax, 28P01 gives Auth and 23505 falls
// through to Engine. Among server codes a fired token changes only 57014; another error arriving
// at that moment is still reported as itself.
AppError map_pg_error(const PgFailure& failure, bool cancel_fired) {
    const auto with_report = [&](ErrorCode code) {
        AppError error = make_error(code, failure.message);
        error.engine_code = failure.sqlstate;
        error.hint = failure.hint;
        return error;
    };
    if (failure.sqlstate) {
        // The server's class decides; words inside a message (a key value, a column name) never do.
        const std::string& state = *failure.sqlstate;
        if (state == "57014") return cancel_fired ? query_cancelled() : with_report(ErrorCode::Timeout);
        if (state == "55P03" || state == "25P03") return with_report(ErrorCode::Timeout);
        if (state == "42501") return with_report(ErrorCode::Permission);
        if (state.starts_with('4')) return with_report(ErrorCode::Syntax);
        if (state.starts_with("28")) return with_report(ErrorCode::Auth);
        return with_report(ErrorCode::Engine);
    }
    // Without a SQLSTATE a fired token explains the failure before any word is looked at. The
    // order of the word tests matters: text with both "timed out" and "authentication" is a
    // Timeout, not an Auth failure.
    if (cancel_fired) return query_cancelled();
    const std::string lower = ascii_lowercase(failure.message);
    if (contains(lower, "syntax")) return with_report(ErrorCode::Syntax);
    if (contains(lower, "permission") || contains(lower, "denied")) return with_report(ErrorCode::Permission);
    if (contains(lower, "timeout") || contains(lower, "timed out")) return with_report(ErrorCode::Timeout);
    if (contains(lower, "auth") || contains(lower, "password")) return with_report(ErrorCode::Auth);
    return with_report(ErrorCode::Engine);
}

// The descriptor is never read back, so once the callback has written to it each later poll
// returns at once, even if the token fired before that poll began. Without a token fd_ stays -1
// and next_result polls the socket alone.
PgWait::PgWait(const CancellationToken* cancel) : cancel_(cancel) {
    if (cancel_ == nullptr) return;
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) return;
    registration_ = cancel_->on_cancel([fd = fd_] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
    });
}

PgWait::~PgWait() {
    // The callback may be running on another thread: unregistering waits for it, then the descriptor goes.
    registration_.reset();
    if (fd_ >= 0) ::close(fd_);
}

// libpq keeps this raw pointer as its callback argument, so the client must stay at one address;
// the deleted copy operations, which also rule out moves, see to that.
PgClient::PgClient(PgConnPtr conn) : conn_(std::move(conn)) {
    PQsetNoticeReceiver(conn_.get(), &PgClient::on_notice, this);
}

void PgClient::on_notice(void* self, const PGresult* result) {
    auto* client = static_cast<PgClient*>(self);
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (primary == nullptr) {
        client->notices_.push_back(trim_trailing_newlines(PQresultErrorMessage(result)));
        return;
    }
    client->notices_.push_back(severity != nullptr ? fmt::format("{}: {}", severity, primary) : primary);
}

std::vector<std::string> PgClient::take_notices() {
    return std::exchange(notices_, {});
}

bool PgClient::in_transaction_block() const {
    const PGTransactionStatusType status = PQtransactionStatus(conn_.get());
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

// Ask this only between commands: while one is running, its ordinary answer would be taken for the
// server's farewell. The zero timeout makes poll return at once, and a poll error (-1) counts as
// closed just like waiting input (1).
bool PgClient::closed_by_server() const {
    PGconn* conn = conn_.get();
    if (PQstatus(conn) == CONNECTION_BAD) return true;
    pollfd watched{.fd = PQsocket(conn), .events = POLLIN, .revents = 0};
    if (watched.fd < 0) return true;
    // Between our commands the server speaks only to end the session (its FATAL message, then the end of
    // the stream), which the library sees only once it reads further.
    return ::poll(&watched, 1, 0) != 0;
}

// PQcancel delivers the request over a connection of its own and does not tell whether the command
// stopped. The flag is set before the first step that can fail, so cancel_sent() may be true
// though no request got out.
void PgClient::send_cancel() {
    cancel_sent_ = true;
    PgCancelPtr cancel(PQgetCancel(conn_.get()));
    if (!cancel) return;
    char error[256] = {};
    if (PQcancel(cancel.get(), error, sizeof error) == 0) {
        pg_log()->warn("postgres cancel_query failed: {}", trim_trailing_newlines(error));
    }
}

// Each round checks the token, then what libpq already holds, and only then waits. PQgetResult is
// called only when PQisBusy is 0, since it would otherwise block where the token could not wake
// it.
Result<PgResult> PgClient::next_result(PgWait& wait) {
    PGconn* conn = conn_.get();
    for (;;) {
        // A fired token wins over a result that is already there.
        if (wait.fired()) {
            // The request goes out only while the command is unfinished; sent to an idle session,
            // it could hit a later command instead.
            if (PQisBusy(conn) != 0 || PQtransactionStatus(conn) == PQTRANS_ACTIVE) send_cancel();
            return std::unexpected(query_cancelled());
        }
        if (PQisBusy(conn) == 0) return PgResult(PQgetResult(conn));
        pollfd fds[2] = {{.fd = PQsocket(conn), .events = POLLIN, .revents = 0},
                         {.fd = wait.fd(), .events = POLLIN, .revents = 0}};
        const int n = ::poll(fds, wait.fd() >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) return std::unexpected(wait.error(PgFailure{.message = "poll failed"}));
        // Also reached after EINTR or a wake-up by the token, when there may be nothing to read,
        // which is no error. Without this read the socket would stay readable and poll would keep
        // returning at once.
        if (PQconsumeInput(conn) == 0) return std::unexpected(wait.error(pg_connection_failure(conn)));
    }
}

// PQgetResult may block here, and no token is watched. A COPY has to be finished by hand, because
// libpq keeps answering the COPY status until the data phase is over: an upload is ended with an
// error text, which makes the server fail it, and a download is read to its end.
void PgClient::drain() {
    while (PgResult result{PQgetResult(conn_.get())}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COPY_IN) PQputCopyEnd(conn_.get(), "not supported");
        if (status == PGRES_COPY_OUT) {
            char* buffer = nullptr;
            while (PQgetCopyData(conn_.get(), &buffer, 0) > 0) PQfreemem(buffer);
        }
        if (PQstatus(conn_.get()) == CONNECTION_BAD) return;
    }
}

// Reading goes on to the null after a statement's error, while a lost connection returns at once.
// Text with no statement in it gives PGRES_EMPTY_QUERY, which counts as success.
Status PgClient::run_simple(const std::string& sql) {
    if (PQsendQuery(conn_.get(), sql.c_str()) == 0) {
        return std::unexpected(map_pg_error(pg_connection_failure(conn_.get()), false));
    }
    PgWait wait(nullptr);
    std::optional<AppError> first;
    for (;;) {
        auto result = next_result(wait);
        if (!result) return std::unexpected(std::move(result.error()));
        if (!*result) break;
        const ExecStatusType status = PQresultStatus(result->get());
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
            drain();
            if (!first)
                first = make_error(ErrorCode::Engine, "COPY from or to the client is not supported here");
            break;
        }
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY &&
            !first) {
            first = map_pg_error(pg_result_failure(result->get()), false);
        }
    }
    if (first) return std::unexpected(std::move(*first));
    return {};
}

namespace {

// An empty optional becomes a null pointer, which libpq sends as SQL NULL. The pointers reach into
// params, which has to outlive the send call.
std::vector<const char*> param_pointers(const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    return values;
}

}  // namespace

// Keeps the first result but reads on to the null before judging its status, so that a command the
// server rejected still leaves the connection ready for the next one.
Result<PgResult> PgClient::command_result() {
    PgWait wait(nullptr);
    PgResult answer;
    for (;;) {
        auto result = next_result(wait);
        if (!result) return std::unexpected(std::move(result.error()));
        if (!*result) break;
        if (!answer) answer = std::move(*result);
    }
    if (!answer) return std::unexpected(make_error(ErrorCode::Engine, "postgres answered no result"));
    const ExecStatusType status = PQresultStatus(answer.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        return std::unexpected(map_pg_error(pg_result_failure(answer.get()), false));
    }
    return answer;
}

Result<PgResult> PgClient::run_params(const std::string& sql,
                                      const std::vector<std::optional<std::string>>& params) {
    const auto values = param_pointers(params);
    if (PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0) == 0) {
        return std::unexpected(map_pg_error(pg_connection_failure(conn_.get()), false));
    }
    return command_result();
}

Status PgClient::prepare(const std::string& name, const std::string& sql) {
    if (PQsendPrepare(conn_.get(), name.c_str(), sql.c_str(), 0, nullptr) == 0) {
        return std::unexpected(map_pg_error(pg_connection_failure(conn_.get()), false));
    }
    auto prepared = command_result();
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return {};
}

Result<PgResult> PgClient::run_prepared(const std::string& name,
                                        const std::vector<std::optional<std::string>>& params) {
    const auto values = param_pointers(params);
    if (PQsendQueryPrepared(conn_.get(), name.c_str(), static_cast<int>(values.size()), values.data(),
                            nullptr, nullptr, 0) == 0) {
        return std::unexpected(map_pg_error(pg_connection_failure(conn_.get()), false));
    }
    return command_result();
}

PgPipeline::PgPipeline(PgClient& client) : client_(client) {
    entered_ = PQenterPipelineMode(client_.get()) != 0;
}

PgPipeline::~PgPipeline() {
    if (!entered_) return;
    PGconn* conn = client_.get();
    // What is left after a failure or a cancel the server answers at once (a cancel request went out
    // with the cancel), so that the connection can take its next command; a lost one is left as it is.
    PgWait wait(nullptr);
    // Each successful to_sync takes one off open_syncs_, so two unread groups need two passes.
    // Leaving pipeline mode is tried only at zero, as libpq refuses it while results are pending.
    while (open_syncs_ > 0 && PQstatus(conn) == CONNECTION_OK) {
        if (!to_sync(wait)) break;
    }
    if (open_syncs_ == 0) PQexitPipelineMode(conn);
}

Status PgPipeline::sent(int queued) {
    if (entered_ && queued != 0) return {};
    return std::unexpected(map_pg_error(pg_connection_failure(client_.get()), false));
}

Status PgPipeline::send(const char* sql) {
    return sent(PQsendQueryParams(client_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
}

Status PgPipeline::sync() {
    if (auto done = sent(PQpipelineSync(client_.get())); !done) return done;
    ++open_syncs_;
    return {};
}

// For statements A and B and one sync, the results come as A, null, B, null, sync: two calls read
// the first four and to_sync the last. A null or a sync in place of an answer is an error. A
// statement the server rejected comes back as a value, so the caller has to check its status.
Result<PgResult> PgPipeline::next(PgWait& wait) {
    auto result = client_.next_result(wait);
    if (!result) return std::unexpected(std::move(result.error()));
    if (!*result || PQresultStatus(result->get()) == PGRES_PIPELINE_SYNC) {
        return std::unexpected(wait.error(pg_connection_failure(client_.get())));
    }
    auto end = client_.next_result(wait);
    if (!end) return std::unexpected(std::move(end.error()));
    return std::move(*result);
}

Status PgPipeline::to_sync(PgWait& wait) {
    // Each statement's answers end with a null; two in a row mean nothing more is coming.
    bool after_null = false;
    for (;;) {
        auto result = client_.next_result(wait);
        if (!result) return std::unexpected(std::move(result.error()));
        if (*result && PQresultStatus(result->get()) == PGRES_PIPELINE_SYNC) {
            --open_syncs_;
            return {};
        }
        if (!*result && (after_null || PQstatus(client_.get()) != CONNECTION_OK)) {
            return std::unexpected(wait.error(pg_connection_failure(client_.get())));
        }
        after_null = !*result;
    }
}

}  // namespace vennart
