// The async run time: worker threads that run an io_context (tasks, timers, sockets), a blocking pool for
// work that waits on databases, the network, files or the keyring, and a small pool for work that only
// looks at state in memory, which never queues behind the waiting kind.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/runtime/elastic_pool.hpp"

namespace vennart {

class Runtime {
public:
    // The blocking pool starts a thread for each waiting call up to `blocking_threads`, enough for every
    // query a user can have running at once.
    explicit Runtime(std::size_t workers = default_workers(), std::size_t blocking_threads = 256,
                     std::size_t quick_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    ElasticPool& blocking() { return blocking_; }
    boost::asio::thread_pool& quick() { return quick_; }

    // Runs `f` on a worker thread.
    template <class F>
    void spawn(F&& f) {
        boost::asio::post(io_, std::forward<F>(f));
    }

    // Stops the workers and the pools and joins every thread.
    void shutdown();

    static std::size_t default_workers();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    ElasticPool blocking_;
    boost::asio::thread_pool quick_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

}  // namespace vennart
