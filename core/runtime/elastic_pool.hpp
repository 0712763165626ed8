// A pool for work that blocks for as long as a database, the network or the keyring takes: a thread is
// started when work arrives and no thread is free, up to a cap, and ends after it has idled a while. A
// hundred slow queries thus each have a thread of their own, without a hundred threads waiting from
// start-up on; work beyond the cap waits in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vennart {

class ElasticPool {
  public:
    ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_limit);
    // Shuts down.
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Runs `job` on a pool thread. After `shutdown` the job is destroyed without running.
    void post(std::function<void()> job);

    // True on a thread of this pool.
    bool running_in_this_thread() const;

    // Destroys the jobs still waiting, lets the running ones end and joins every thread. Must not be
    // called from a pool thread.
    void shutdown();

    // Threads alive now, busy or idle.
    std::size_t thread_count() const;

  private:
    void work();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_limit_;
    // Guards every member below.
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_ended_;
    std::deque<std::function<void()>> jobs_;
    // Threads waiting for a job.
    std::size_t idle_ = 0;
    bool stopped_ = false;
    std::map<std::thread::id, std::thread> live_;
    // Threads that have ended and are still to be joined (a thread cannot join itself).
    std::vector<std::thread> ended_;
};

}  // namespace vennart
