// The dedicated connection of the next statement outside a transaction, opened before it is asked for.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/engines/mysql/mysql_connect.hpp"

namespace vennart {

// Every streamed statement runs on a connection of its own; opening one costs a TCP, TLS and login round
// (tens of milliseconds with TLS, most of it the client library reading the system's trusted roots). This
// keeps one such connection open ahead: take() hands it over, or opens one at once when none is ready or the
// waiting one no longer answers, and starts opening the next. The first take() opens its own.
class MysqlSpareConnection {
  public:
    MysqlSpareConnection(std::shared_ptr<const MysqlOptions> opts, bool allow_cleartext_fallback);
    MysqlSpareConnection(const MysqlSpareConnection&) = delete;
    MysqlSpareConnection& operator=(const MysqlSpareConnection&) = delete;
    // Waits for an opening under way (at most the connect deadline) and closes the spare.
    ~MysqlSpareConnection();

    Result<MysqlOpened> take();

  private:
    void open_next();

    const std::shared_ptr<const MysqlOptions> opts_;
    const bool allow_cleartext_fallback_;
    std::mutex mutex_;
    std::optional<Result<MysqlOpened>> ready_;  // guarded by mutex_; written by the opener
    std::thread opener_;                        // guarded by mutex_; at most one at a time
    bool closing_ = false;                      // guarded by mutex_
};

}  // namespace vennart
