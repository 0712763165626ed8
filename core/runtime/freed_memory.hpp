// Handing memory that the program freed back to the system.
#pragma once

#include <cstdint>

namespace vennart {

// Freed memory past which it is handed back. The allocator keeps freed blocks for reuse and returns only the
// top of each heap on its own, so a process that held a few large results would otherwise stay as large as
// its largest moment; below this, handing back costs more (page faults when the memory is used again) than
// it saves.
inline constexpr std::uint64_t kTrimAfterBytes = 8 * 1024 * 1024;

// Hands the free memory of every allocator arena back when `freed_bytes` reach kTrimAfterBytes; answers
// whether it did.
bool release_freed_memory(std::uint64_t freed_bytes);

// Bounds the allocator's arenas (unless MALLOC_ARENA_MAX says otherwise). Call once at start-up, before any
// other thread runs.
void limit_allocator_arenas();

}  // namespace vennart
