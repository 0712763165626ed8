/*
 * Reads the wall and monotonic clocks in whole milliseconds, answering 0 for negative spans, which
 * the unsigned cast would turn into huge numbers.
 */
#include "core/runtime/clock.hpp"

namespace vennart {

std::uint64_t now_epoch_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < 0) return 0;
    // The cast truncates: 2.9 ms gives 2.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace vennart
