#pragma once

/**
 * @file synchronisation.h
 * @brief Blocking hand-over points between threads: a count-down latch and a
 *        one-shot flag.
 *
 * Both are safe to use from any number of threads at once. Neither can be
 * reset: once a latch has reached zero, or a flag has been signalled, every
 * later wait returns at once. Where the waiting thread and the signalling
 * threads may outlive each other, hold the object through shared ownership
 * (`std::make_shared`) so it lives until the last of them lets go.
 */

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace common::synchronisation {

/** A count-down latch: wait() blocks until count_down() has been called as
 *  many times as the count it was constructed with. */
class Latch {
public:
    /** A latch that opens after @p count calls of count_down(); a count of 0
     *  makes a latch that is open from the start. */
    explicit Latch(uint64_t count);

    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    /** Decrements the count; when it reaches 0, wakes every waiter. Does
     *  nothing once the count is 0. Never blocks beyond the internal mutex. */
    void count_down();

    /** Blocks the calling thread until the count is 0; returns at once if it
     *  already is. */
    void wait();

    /** As wait(), for at most @p timeout; returns whether the count is 0. */
    bool wait_for(std::chrono::milliseconds timeout);

private:
    uint64_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_reached_zero;
};

/** A one-shot signal: wait() blocks until signal() has been called once.
 *  Signalling again has no effect. */
class Flag {
public:
    Flag() = default;

    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

    /** Marks the flag signalled and wakes every waiter. Idempotent. */
    void signal();

    /** Blocks the calling thread until the flag has been signalled; returns at
     *  once if it already has. */
    void wait();

    /** As wait(), for at most @p timeout; returns whether the flag has been
     *  signalled. */
    bool wait_for(std::chrono::milliseconds timeout);

    /** Whether the flag has been signalled; never blocks beyond the internal mutex. */
    bool is_signalled();

private:
    Latch m_latch{1};
};

}  // namespace common::synchronisation
