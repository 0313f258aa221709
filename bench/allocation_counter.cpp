/*
 * Replaces the global operator new and delete so that each call to this operator new bumps two
 * relaxed atomic counters, which allocations_so_far() reads from any thread. The memory comes from
 * malloc and goes back to free.
 */
#include "bench/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocation_count{0};
std::atomic<uint64_t> allocated_bytes{0};

void* counted_allocation(size_t size) noexcept {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    // A zero-byte request asks malloc for one byte, so it still gets a distinct pointer.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace bench {

AllocationTally allocations_so_far() {
    return {allocation_count.load(std::memory_order_relaxed), allocated_bytes.load(std::memory_order_relaxed)};
}

}  // namespace bench

// The array and nothrow forms of libstdc++ call these two.
void* operator new(size_t size) {
    if (void* memory = counted_allocation(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
