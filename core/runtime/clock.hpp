// The two clocks the back end reads: the wall clock for points in time that travel (`started_at_ms`,
// `fetched_at_ms`, cache ages) and the monotonic clock for durations.
#pragma once

#include <chrono>
#include <cstdint>

namespace vennart {

// Wall-clock milliseconds since 1970; 0 before it.
std::uint64_t now_epoch_ms();

// Whole milliseconds since `start` on the monotonic clock; 0 when the clock reads earlier.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace vennart
