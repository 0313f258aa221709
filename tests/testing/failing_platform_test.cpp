// The test kit's failures on purpose: the tests that rely on them to reach a
// failure path are only as good as these.

#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "testing/failing_allocations.h"
#include "testing/failing_thread_starts.h"

namespace {

// Allocates through operator new, which the compiler may not elide.
void allocate_one() {
    auto memory = std::make_unique<volatile int>(1);
    (void)*memory;
}

// With AfterAllocations{2}, two allocations succeed and every later one throws while the object
// lives. With the second argument true, only one allocation fails, and allocation then works
// again.
TEST(FailingAllocations, CountedAllocationsFailAfterTheOnesAllowed) {
    {
        testkit::FailingAllocations no_memory(testkit::AfterAllocations{2});
        allocate_one();
        allocate_one();
        EXPECT_THROW(allocate_one(), std::bad_alloc);
        EXPECT_THROW(allocate_one(), std::bad_alloc);
        EXPECT_EQ(no_memory.failures(), 2u);
    }
    {
        testkit::FailingAllocations one_failure(testkit::AfterAllocations{1}, true);
        allocate_one();
        EXPECT_THROW(allocate_one(), std::bad_alloc);
        allocate_one();
        EXPECT_EQ(one_failure.failures(), 1u);
    }
    // Both objects are gone by here, so allocation succeeds again.
    allocate_one();
}

TEST(FailingAllocations, ArmingAThreadLastsItsLifeAndLeavesOtherThreadsAlone) {
    bool failed_on_armed_thread = false;
    std::thread armed([&] {
        // With 0 allowed, the first allocation on this thread fails. Arming ends with the thread,
        // so the main thread's later allocation still works.
        testkit::FailingAllocations::arm_this_thread(testkit::AfterAllocations{0});
        try {
            allocate_one();
        } catch (const std::bad_alloc&) {
            failed_on_armed_thread = true;
        }
    });
    armed.join();
    EXPECT_TRUE(failed_on_armed_thread);
    allocate_one();
}

TEST(FailingThreadStarts, StartsFailWithTheSystemsErrorOnceTheAllowedOnesHaveStarted) {
    // Allows one start from this thread. The thread started inside that one does not use up the
    // allowance.
    testkit::FailingThreadStarts no_threads(1);
    std::thread allowed([] {
        // Threads started elsewhere are not counted.
        std::thread([] {}).join();
    });
    allowed.join();
    try {
        std::thread refused([] {});
        refused.join();
        FAIL() << "the thread started";
    } catch (const std::system_error& error) {
        // A refused start throws system_error with resource_unavailable_try_again, as a real
        // failed thread creation would.
        EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_EQ(no_threads.failures(), 1u);
}

TEST(FailingThreadStarts, ThreadsStartAgainOnceDisarmed) {
    { testkit::FailingThreadStarts no_threads(0); }
    std::thread([] {}).join();
}

}  // namespace
