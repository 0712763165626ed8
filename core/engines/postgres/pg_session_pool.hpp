// The server sessions of statements outside a transaction: opened when needed, kept idle for the next
// statement on the same database, never more at once than the connection's bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engines/postgres/pg_client.hpp"
#include "core/engines/postgres/pg_connect.hpp"
#include "core/engines/session_slots.hpp"

namespace vennart {

class PgSessionPool;

// One session taken from the pool for one statement (or one snapshot). Dropped without `give_back` it is
// closed and its place freed.
class PgSessionLease {
  public:
    PgSessionLease(PgSessionLease&&) noexcept = default;
    PgSessionLease& operator=(PgSessionLease&&) = delete;
    PgSessionLease(const PgSessionLease&) = delete;
    PgSessionLease& operator=(const PgSessionLease&) = delete;
    ~PgSessionLease();

    PgClient& client() const { return *client_; }
    // Whether the session served an earlier statement (rather than being opened for this one).
    bool reused() const { return reused_; }
    // Once its statement is over: brings the session back to how it was opened (no transaction, no setting,
    // temporary table, prepared statement, lock or listener left) and hands it back for the next statement.
    // Closes it instead when it is not `sound` (its statement failed in a way that leaves doubt), when that
    // cannot be done, or when a cancel request was sent or the connection failed.
    void settle(bool sound);
    // Says that the statement's last step was DISCARD ALL, sent with its other steps: no reset is needed.
    void note_reset() { reset_ = true; }

  private:
    friend class PgSessionPool;
    PgSessionLease(std::shared_ptr<PgSessionPool> pool, std::string key, std::unique_ptr<PgClient> client,
                   bool reused)
        : pool_(std::move(pool)), key_(std::move(key)), client_(std::move(client)), reused_(reused) {}

    std::shared_ptr<PgSessionPool> pool_;
    std::string key_;
    std::unique_ptr<PgClient> client_;
    bool reused_ = false;
    bool reset_ = false;
};

class PgSessionPool : public std::enable_shared_from_this<PgSessionPool> {
  public:
    // A session idle this long is closed: long enough to serve a person paging or re-running a statement,
    // short enough that an idle connection does not keep a server's slots.
    static constexpr std::chrono::seconds kIdleLifetime{60};

    explicit PgSessionPool(PgConfig config, std::size_t limit = kMaxServerSessions);
    PgSessionPool(const PgSessionPool&) = delete;
    PgSessionPool& operator=(const PgSessionPool&) = delete;
    ~PgSessionPool();

    // A session on `database` (the configuration's own when absent), with the connection's default
    // statement time limit: an idle one, else a new one while there is room (an idle session of another
    // database gives up its place), else the first to come free. "query cancelled" when `cancel` fires
    // while it waits.
    Result<PgSessionLease> acquire(const std::optional<std::string>& database,
                                   const CancellationToken& cancel);
    // Closes the idle sessions now and every leased one when it comes back; no session is opened after.
    void close();

  private:
    friend class PgSessionLease;
    struct Idle {
        std::unique_ptr<PgClient> client;
        std::chrono::steady_clock::time_point since;
    };

    void give_back(const std::string& key, std::unique_ptr<PgClient> client);
    void forget_one();
    void close_expired();

    const PgConfig config_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // By database ("" for the configuration's own), the most recently used last.
    std::map<std::string, std::vector<Idle>> idle_;  // guarded by mutex_
    std::size_t open_ = 0;                           // guarded by mutex_: idle and leased sessions
    bool closed_ = false;                            // guarded by mutex_
    std::thread reaper_;                             // guarded by mutex_; started with the first idle session
};

}  // namespace vennart
