/*
 * Cancels a running MySQL statement by sending KILL QUERY over a second connection. The token's
 * callback only starts a thread, so the canceller does not wait for the connect. That thread and
 * stop() share a mutex and a flag, which settle whether the KILL still goes out.
 */
#include "core/engines/mysql/mysql_kill.hpp"

#include <pthread.h>

#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vennart {

namespace {

std::shared_ptr<spdlog::logger> mysql_log() {
    return spdlog::default_logger()->clone("qorvex_core::mysql");
}

}  // namespace

MysqlKillSwitch::MysqlKillSwitch(std::shared_ptr<const MysqlOptions> opts, bool allow_cleartext_fallback,
                                 unsigned long thread_id, const CancellationToken& token)
    : opts_(std::move(opts)), allow_cleartext_fallback_(allow_cleartext_fallback), thread_id_(thread_id) {
    registration_ = token.on_cancel([this] { fire(); });
}

MysqlKillSwitch::~MysqlKillSwitch() {
    stop();
}

void MysqlKillSwitch::fire() {
    std::lock_guard lock(mutex_);
    // Assigning over a joinable std::thread would terminate the process.
    if (stopped_ || killer_.joinable()) return;
    try {
        killer_ = std::thread([this] { kill(); });
    } catch (const std::system_error& e) {
        mysql_log()->warn("mysql cancel side-conn failed: {}", e.what());
    }
}

void MysqlKillSwitch::kill() {
    pthread_setname_np(pthread_self(), "qorvex-my-kill");
    auto side = mysql_connect(*opts_, allow_cleartext_fallback_);
    if (!side) {
        mysql_log()->warn("mysql cancel side-conn failed: {}", side.error().message);
        return;
    }
    {
        // Held while KILL is sent, so that stop() cannot return between the look and the send.
        std::lock_guard lock(mutex_);
        // stop() may have run during the connect; a KILL now could hit the connection's next
        // statement.
        if (stopped_) return;
        const std::string sql = fmt::format("KILL QUERY {}", thread_id_);
        MYSQL* conn = side->client->get();
        if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
            mysql_log()->warn("mysql KILL QUERY failed: {}", mysql_error(conn));
        }
    }
    side->client->close();
}

void MysqlKillSwitch::stop() {
    // Done before locking: it waits for a running fire(), which needs the mutex.
    registration_.reset();
    std::thread killer;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        killer = std::move(killer_);
    }
    // Joined unlocked, since kill() takes the mutex; a repeated stop() finds nothing to join.
    if (killer.joinable()) killer.join();
}

}  // namespace vennart
