// Running many statements through one engine at once in a test, watching the server's sessions meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_results.hpp"

namespace vennart::test {

struct AtOnce {
    std::vector<Result<Collected>> outcomes;
    // The largest count of sessions seen while they ran.
    std::size_t most_sessions = 0;
};

// Runs `statements` copies of `sql` at once, each read to its end, while another thread samples
// `count_sessions` every 20 ms.
inline AtOnce run_at_once(DatabaseEngine& engine, const std::string& sql, std::size_t statements,
                          const std::function<std::size_t()>& count_sessions) {
    AtOnce out;
    std::atomic<bool> running{true};
    std::thread watch([&] {
        while (running) {
            out.most_sessions = std::max(out.most_sessions, count_sessions());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::future<Result<Collected>>> all;
    for (std::size_t i = 0; i < statements; ++i) {
        all.push_back(std::async(std::launch::async, [&] { return collect(engine, sql); }));
    }
    for (auto& one : all) out.outcomes.push_back(one.get());
    running = false;
    watch.join();
    return out;
}

}  // namespace vennart::test
