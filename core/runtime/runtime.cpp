#include "core/runtime/runtime.hpp"

#include <algorithm>
#include <chrono>

namespace vennart {

namespace {

// A blocking-pool thread that has idled this long ends; the next waiting call starts a new one.
constexpr std::chrono::seconds kBlockingIdleLimit{60};

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads, std::size_t quick_threads)
    : guard_(boost::asio::make_work_guard(io_)),
      blocking_(blocking_threads, kBlockingIdleLimit),
      quick_(quick_threads) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) t.join();
    blocking_.shutdown();
    quick_.stop();
    quick_.join();
}

std::size_t Runtime::default_workers() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

}  // namespace vennart
