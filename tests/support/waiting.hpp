// Waiting for an observable fact in a test: a generous deadline, so that a loaded machine only makes a
// passing test slower, never a failing one.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace vennart::test {

// How long a test waits for something that should happen at once.
inline constexpr std::chrono::seconds kGenerousDeadline{30};

// Polls `pred` until it holds or `within` has passed; answers its last value.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = kGenerousDeadline) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Threads of this process whose name is `name` (Linux keeps at most 15 bytes of it).
inline std::size_t threads_named(std::string_view name) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

}  // namespace vennart::test
