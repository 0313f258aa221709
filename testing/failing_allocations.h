#pragma once

// Memory that runs out on purpose, to show how code meets std::bad_alloc.
// A program that uses this gets its global operator new and delete from
// here (malloc and free underneath); only a thread that arms it sees
// allocations fail.

#include <cstddef>
#include <cstdint>

namespace testkit {

/** Allocations counted instead of sized: this many succeed before the
 *  failures start. */
struct AfterAllocations {
    uint64_t count;
    /** Whether allocations made inside libzmq fail too. libzmq ends the
     *  process, or stops working, when one of its own fails: on a thread
     *  that calls it, false tries only the code that meets std::bad_alloc. */
    bool inside_libzmq_too = true;
};

/**
 * While alive, allocations through operator new on the constructing thread
 * fail with std::bad_alloc (the nothrow forms return null): every one of at
 * least @p min_bytes bytes, or every one after the first @p after.count of
 * any size; only the first failing one with @p once. Other threads allocate
 * as usual. One at a time per thread.
 */
class FailingAllocations {
public:
    explicit FailingAllocations(size_t min_bytes, bool once = false);
    explicit FailingAllocations(AfterAllocations after, bool once = false);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    /// How many allocations have failed so far.
    uint64_t failures() const;

    /**
     * As the constructor with @p after, for the rest of the calling thread's
     * life: for a thread the test does not run itself, armed from a hook the
     * code under test calls on it first.
     */
    static void arm_this_thread(AfterAllocations after, bool once = false);
};

}  // namespace testkit
