/*
 * Tests the synchronisation primitives Latch and Flag. A Latch opens once its count has been
 * counted down to zero, after which wait returns at once and further count-downs change nothing. A
 * Flag opens on its first signal and releases every waiter. The timed waits return whether the
 * primitive was open, false when the time runs out and true as soon as it opens.
 */
#include "common/synchronisation.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using common::synchronisation::Flag;
using common::synchronisation::Latch;

TEST(Latch, ZeroCountIsOpenFromTheStartAndStaysOpen) {
    Latch latch(0);
    latch.wait();
    latch.count_down();  // at 0 it does nothing
    latch.wait();
}

TEST(Latch, WaitReturnsOnlyAfterEveryCountDown) {
    constexpr int counters = 3;
    Latch latch(counters);
    std::atomic<int> counted{0};
    std::vector<std::thread> waiters;
    // Four waiters wait on three counters; -1 marks a waiter that never stored its value.
    std::vector<int> seen(4, -1);
    for (auto& value : seen) {
        waiters.emplace_back([&] {
            latch.wait();
            // Each counter increments before counting down, so reading 3 shows the waiter was
            // released only after the last count-down.
            value = counted.load();
        });
    }
    std::vector<std::thread> counting;
    for (int i = 0; i < counters; ++i) {
        counting.emplace_back([&] {
            ++counted;
            latch.count_down();
        });
    }
    for (auto& thread : counting) {
        thread.join();
    }
    for (auto& thread : waiters) {
        thread.join();
    }
    for (int value : seen) {
        EXPECT_EQ(value, counters) << "every waiter is released, and only after the last count-down";
    }
}

TEST(Flag, ReleasesEveryWaiterOnceAndASecondSignalDoesNothing) {
    Flag flag;
    std::atomic<int> signalled{0};
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            flag.wait();
            // signalled is set before signal, so any waiter released by it must see 1.
            EXPECT_EQ(signalled.load(), 1);
            ++released;
        });
    }
    signalled = 1;
    flag.signal();
    // The flag stays signalled; a second signal releases nothing more and does not fail.
    flag.signal();
    for (auto& thread : waiters) {
        thread.join();
    }
    EXPECT_EQ(released.load(), 3);
    flag.wait();  // already signalled: returns at once
}

TEST(TimedWaits, AnswerWhetherOpenAtTheTimeOutOrAsSoonAsOpened) {
    using std::chrono::milliseconds;
    Latch latch(1);
    Flag flag;
    // Neither is open yet, so both time out and return false.
    EXPECT_FALSE(latch.wait_for(milliseconds(10)));
    EXPECT_FALSE(flag.wait_for(milliseconds(10)));
    EXPECT_FALSE(flag.is_signalled());

    std::thread opener([&] {
        latch.count_down();
        flag.signal();
    });
    // Long enough never to pass on a loaded machine: they return when opened.
    EXPECT_TRUE(latch.wait_for(milliseconds(60'000)));
    EXPECT_TRUE(flag.wait_for(milliseconds(60'000)));
    opener.join();
    EXPECT_TRUE(flag.is_signalled());
    // A zero timeout on an open latch returns true at once.
    EXPECT_TRUE(latch.wait_for(milliseconds::zero()));
}

}  // namespace
