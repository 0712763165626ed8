#include "core/engines/mysql/mysql_spare_connection.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace vennart {

MysqlSpareConnection::MysqlSpareConnection(std::shared_ptr<const MysqlOptions> opts,
                                           bool allow_cleartext_fallback)
    : opts_(std::move(opts)), allow_cleartext_fallback_(allow_cleartext_fallback) {}

MysqlSpareConnection::~MysqlSpareConnection() {
    std::thread opener;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        opener = std::move(opener_);
    }
    if (opener.joinable()) opener.join();
}

Result<MysqlOpened> MysqlSpareConnection::take() {
    std::thread opener;
    {
        std::lock_guard lock(mutex_);
        opener = std::move(opener_);
    }
    // A connection on its way is nearer than a new one; its outcome is as fresh as a new attempt's.
    const bool waited = opener.joinable();
    if (waited) opener.join();
    std::optional<Result<MysqlOpened>> spare;
    {
        std::lock_guard lock(mutex_);
        spare = std::exchange(ready_, std::nullopt);
    }
    std::optional<Result<MysqlOpened>> out;
    if (spare && *spare) {
        // The server may have closed it while it waited (wait_timeout, a restart).
        if (mysql_ping((*spare)->client->get()) == 0) out = std::move(*spare);
    } else if (spare && waited) {
        out = std::move(*spare);
    }
    if (!out) out = mysql_connect(*opts_, allow_cleartext_fallback_);
    if (*out) {
        std::lock_guard lock(mutex_);
        open_next();
    }
    return std::move(*out);
}

void MysqlSpareConnection::open_next() {
    if (closing_ || opener_.joinable() || ready_) return;
    try {
        opener_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "qorvex-my-spare");
            auto opened = mysql_connect(*opts_, allow_cleartext_fallback_);
            std::lock_guard lock(mutex_);
            ready_ = std::move(opened);
        });
    } catch (const std::system_error&) {
        // Without a thread the next statement opens its own connection.
    }
}

}  // namespace vennart
