#pragma once

// Counts the allocations made through operator new, on every thread, in a
// benchmark executable that links allocation_counter.cpp (which replaces the
// global operator new and delete). Allocations made with malloc directly, as
// libzmq does for its frames, are not counted.

#include <cstdint>

namespace bench {

struct AllocationTally {
    uint64_t count = 0;
    uint64_t bytes = 0;
};

/// The allocations made so far in this process.
AllocationTally allocations_so_far();

}  // namespace bench
