// Stopping an active object when memory has run out: the destructor of an
// engine client's notifier may run then, and must neither throw nor leave a
// worker running. Its own process, as its allocations fail on request.

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/active_object.h"
#include "testing/failing_allocations.h"

namespace {

TEST(ActiveObjectWithoutMemory, StopsItsWorkersWithoutAllocating) {
    // However many tasks went through the queue before, so that stopping
    // falls at every place of the queue's storage.
    for (int tasks = 0; tasks < 40; ++tasks) {
        SCOPED_TRACE(std::to_string(tasks) + " tasks before");
        std::atomic<int> ran{0};
        auto active_object = std::make_unique<common::ActiveObject>("no_memory", 2u);
        for (int i = 0; i < tasks; ++i) {
            active_object->send([&ran] { ++ran; });
        }
        testkit::FailingAllocations no_memory(testkit::AfterAllocations{0});
        active_object.reset();
        EXPECT_EQ(no_memory.failures(), 0u);
        EXPECT_EQ(ran.load(), tasks) << "what was queued before still ran";
    }
}

}  // namespace
