// The async run time: worker threads that run an io_context (tasks, timers, sockets) and a separate
// blocking pool for work that waits on databases, files or the keyring.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

namespace vennart {

class Runtime {
public:
    explicit Runtime(std::size_t workers = default_workers(), std::size_t blocking_threads = 32);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool& blocking() { return blocking_; }

    // Runs `f` on a worker thread.
    template <class F>
    void spawn(F&& f) {
        boost::asio::post(io_, std::forward<F>(f));
    }
    // Runs `f` on the blocking pool.
    template <class F>
    void spawn_blocking(F&& f) {
        boost::asio::post(blocking_, std::forward<F>(f));
    }

    // Stops the workers and the pool and joins every thread.
    void shutdown();

    static std::size_t default_workers();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

}  // namespace vennart
