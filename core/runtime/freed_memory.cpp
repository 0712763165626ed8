#include "core/runtime/freed_memory.hpp"

#include <malloc.h>

#include <cstdlib>

namespace vennart {

bool release_freed_memory(std::uint64_t freed_bytes) {
    if (freed_bytes < kTrimAfterBytes) return false;
    malloc_trim(0);
    return true;
}

void limit_allocator_arenas() {
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
    // A thread that finds its arena busy gets one of its own, up to eight per core, and each arena keeps a
    // heap top and free memory of its own that handing back cannot take: a hundred results read at once
    // left the process 40 MiB larger once everything was freed, against 13 MiB with four. Four keep
    // contention low for the few threads that allocate at once (result readers, the IPC host's workers).
    mallopt(M_ARENA_MAX, 4);
}

}  // namespace vennart
