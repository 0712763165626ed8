// Stopping a running statement from outside: KILL QUERY sent from a side connection.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "core/engines/mysql/mysql_connect.hpp"
#include "core/runtime/cancellation.hpp"

namespace vennart {

// Watches a token while one statement runs on the connection whose server thread is `thread_id`. When the
// token fires, a thread of its own opens a side connection and sends "KILL QUERY {thread_id}". stop() (also
// run by the destructor) ends the watch: after it returns no KILL is sent, and one already under way has
// been answered, so the statement's connection may take its next command.
class MysqlKillSwitch {
  public:
    MysqlKillSwitch(std::shared_ptr<const MysqlOptions> opts, bool allow_cleartext_fallback,
                    unsigned long thread_id, const CancellationToken& token);
    MysqlKillSwitch(const MysqlKillSwitch&) = delete;
    MysqlKillSwitch& operator=(const MysqlKillSwitch&) = delete;
    ~MysqlKillSwitch();

    void stop();

  private:
    void fire();
    void kill();

    const std::shared_ptr<const MysqlOptions> opts_;
    const bool allow_cleartext_fallback_;
    const unsigned long thread_id_;
    std::mutex mutex_;
    bool stopped_ = false;  // guarded by mutex_
    std::thread killer_;    // guarded by mutex_; started at most once
    // Released first (declared last): unregistering waits for a callback under way.
    CancellationRegistration registration_;
};

}  // namespace vennart
