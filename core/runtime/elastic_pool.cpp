/*
 * Runs posted jobs on threads that come and go with demand; the queue, the counts and the thread
 * handles are shared under one mutex. `post` queues a job and wakes an idle thread or starts one,
 * `work` is the loop those threads run, and a thread leaving the loop moves its own handle from
 * `live_` to `ended_`, where a later `post` or `shutdown` picks it up to join it.
 */
#include "core/runtime/elastic_pool.hpp"

#include <utility>

namespace vennart {

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_limit_(idle_limit) {}

ElasticPool::~ElasticPool() {
    shutdown();
}

void ElasticPool::post(std::function<void()> job) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;  // `job` is destroyed on the way out, outside the lock
        jobs_.push_back(std::move(job));
        finished.swap(ended_);
        // A woken thread stays counted in `idle_` until it has the lock back, so the count is
        // weighed against the whole queue: with one idle thread, a second job posted right after
        // the first finds 1 >= 2 false and starts a thread.
        if (idle_ >= jobs_.size()) {
            work_ready_.notify_one();
        } else if (live_.size() < max_threads_) {
            // The new thread first takes the lock, so it finds itself in `live_`.
            std::thread thread([this] { work(); });
            const auto id = thread.get_id();
            live_.emplace(id, std::move(thread));
        }
    }
    for (auto& t : finished) t.join();
}

void ElasticPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty() && !stopped_) {
            ++idle_;
            const bool woken =
                work_ready_.wait_for(lock, idle_limit_, [this] { return !jobs_.empty() || stopped_; });
            --idle_;
            if (!woken) break;
        }
        if (stopped_) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // whatever the job holds is released outside the lock
        lock.lock();
    }
    auto self = live_.find(std::this_thread::get_id());
    // The handle is in `ended_` before `live_` can be seen empty, so `shutdown` finds it there to
    // join.
    ended_.push_back(std::move(self->second));
    live_.erase(self);
    if (live_.empty()) all_ended_.notify_all();
}

bool ElasticPool::running_in_this_thread() const {
    std::lock_guard lock(mutex_);
    return live_.contains(std::this_thread::get_id());
}

std::size_t ElasticPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

void ElasticPool::shutdown() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> finished;
    {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        dropped.swap(jobs_);
        work_ready_.notify_all();
        all_ended_.wait(lock, [this] { return live_.empty(); });
        finished.swap(ended_);
    }
    dropped.clear();
    for (auto& t : finished) t.join();
}

}  // namespace vennart
