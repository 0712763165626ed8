#include "core/engines/postgres/pg_session_pool.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "core/model/engine_errors.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

// Brings a session whose statement is over back to how it was opened. DISCARD ALL, not a reset of what the
// statement is known to have changed: any statement can change its session (a function that calls
// set_config, creates a temporary table or takes an advisory lock), and one round trip after the result is
// out costs less than guessing. The defaults the session was opened with are login options, which RESET
// returns to.
bool reset_session(PgClient& client, bool already_reset) {
    PGconn* conn = client.get();
    // A session that was asked to cancel may still receive that cancel during its next statement.
    if (client.cancel_sent() || PQstatus(conn) != CONNECTION_OK || PQisBusy(conn) != 0 ||
        PQpipelineStatus(conn) != PQ_PIPELINE_OFF)
        return false;
    const PGTransactionStatusType status = PQtransactionStatus(conn);
    if (already_reset && status == PQTRANS_IDLE) {
        client.take_notices();
        return true;
    }
    if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) {
        // An open cursor's transaction of a result dropped before its end: what it did goes, as it went
        // when the session was closed.
        if (!client.run_simple("ROLLBACK")) return false;
    }
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) return false;
    if (!client.run_simple("DISCARD ALL")) return false;
    client.take_notices();
    return PQtransactionStatus(conn) == PQTRANS_IDLE;
}

}  // namespace

PgSessionLease::~PgSessionLease() {
    if (!pool_) return;
    client_.reset();
    pool_->forget_one();
}

void PgSessionLease::settle(bool sound) {
    if (!pool_ || !client_) return;
    if (sound && reset_session(*client_, reset_)) {
        auto pool = std::move(pool_);
        pool->give_back(key_, std::move(client_));
        return;
    }
    // A statement still running (the row cap, a reader that went away) is stopped in the server too, before
    // its connection closes.
    if (PQtransactionStatus(client_->get()) == PQTRANS_ACTIVE) client_->send_cancel();
}

PgSessionPool::PgSessionPool(PgConfig config, std::size_t limit)
    : config_(std::move(config)), limit_(limit) {}

PgSessionPool::~PgSessionPool() {
    close();
}

void PgSessionPool::close() {
    std::vector<std::unique_ptr<PgClient>> closing;
    std::thread reaper;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& [key, sessions] : idle_) {
            for (Idle& idle : sessions) closing.push_back(std::move(idle.client));
            open_ -= sessions.size();
        }
        idle_.clear();
        reaper = std::move(reaper_);
    }
    changed_.notify_all();
    if (reaper.joinable()) reaper.join();
}

Result<PgSessionLease> PgSessionPool::acquire(const std::optional<std::string>& database,
                                              const CancellationToken& cancel) {
    const std::string key = database.value_or("");
    // Registered before the lock is taken: a token that has already fired runs the callback at once.
    CancellationRegistration wake = cancel.on_cancel([this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    // Closed once the lock is released (declared before it).
    std::vector<std::unique_ptr<PgClient>> closing;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
            if (closed_) return fail(ErrorCode::Engine, "the connection is closed");
            auto found = idle_.find(key);
            while (found != idle_.end() && !found->second.empty()) {
                std::unique_ptr<PgClient> client = std::move(found->second.back().client);
                found->second.pop_back();
                // The server may have ended it while it waited (a restart, an administrator).
                if (!client->closed_by_server())
                    return PgSessionLease(shared_from_this(), key, std::move(client), true);
                closing.push_back(std::move(client));
                --open_;
            }
            if (open_ < limit_) {
                ++open_;
                break;
            }
            // The oldest idle session of another database gives up its place.
            std::vector<Idle>* oldest = nullptr;
            for (auto& [other, sessions] : idle_) {
                if (!sessions.empty() &&
                    (oldest == nullptr || sessions.front().since < oldest->front().since))
                    oldest = &sessions;
            }
            if (oldest != nullptr) {
                closing.push_back(std::move(oldest->front().client));
                oldest->erase(oldest->begin());
                --open_;
                continue;
            }
            const auto freed = [&] {
                const auto same = idle_.find(key);
                return closed_ || open_ < limit_ || (same != idle_.end() && !same->second.empty()) ||
                       std::ranges::any_of(idle_, [](const auto& entry) { return !entry.second.empty(); });
            };
            if (!wait_unless_cancelled(lock, changed_, cancel, freed))
                return std::unexpected(query_cancelled());
        }
    }
    auto opened = open_pg_client(config_, database, kPgSessionTimeoutMs);
    if (!opened) {
        forget_one();
        return std::unexpected(std::move(opened.error()));
    }
    return PgSessionLease(shared_from_this(), key, std::move(opened->client), false);
}

void PgSessionPool::forget_one() {
    {
        std::lock_guard lock(mutex_);
        --open_;
    }
    changed_.notify_all();
}

void PgSessionPool::give_back(const std::string& key, std::unique_ptr<PgClient> client) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            idle_[key].push_back(Idle{.client = std::move(client), .since = Clock::now()});
            if (!reaper_.joinable()) {
                try {
                    reaper_ = std::thread([this] { close_expired(); });
                } catch (const std::system_error&) {
                    // Without it idle sessions last until the connection closes or a statement replaces them.
                }
            }
        } else {
            --open_;
        }
    }
    changed_.notify_all();
    // A session that came back after the pool closed is closed here, outside the lock.
}

void PgSessionPool::close_expired() {
    pthread_setname_np(pthread_self(), "qorvex-pg-idle");
    std::unique_lock lock(mutex_);
    while (!closed_) {
        std::vector<std::unique_ptr<PgClient>> expired;
        std::optional<Clock::time_point> next;
        const Clock::time_point now = Clock::now();
        for (auto& [key, sessions] : idle_) {
            while (!sessions.empty() && now - sessions.front().since >= kIdleLifetime) {
                expired.push_back(std::move(sessions.front().client));
                sessions.erase(sessions.begin());
                --open_;
            }
            if (!sessions.empty() && (!next || sessions.front().since + kIdleLifetime < *next))
                next = sessions.front().since + kIdleLifetime;
        }
        if (!expired.empty()) {
            lock.unlock();
            changed_.notify_all();
            expired.clear();
            lock.lock();
            continue;
        }
        if (next) {
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock);
        }
    }
}

}  // namespace vennart
