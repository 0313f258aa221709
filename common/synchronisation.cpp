/*
 * Implements the latch as a mutex-guarded counter with one condition variable, and the flag as a
 * latch of count one, so every flag call forwards to it.
 */
#include "common/synchronisation.h"

namespace common::synchronisation {

Latch::Latch(uint64_t count) : m_count(count) {}

void Latch::count_down() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps the unsigned count from wrapping from 0 to its maximum, which would close an open
    // latch.
    if (m_count == 0) {
        return;
    }
    --m_count;
    if (m_count == 0) {
        m_reached_zero.notify_all();
    }
}

void Latch::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate form re-checks the count after spurious wake-ups.
    m_reached_zero.wait(lock, [this] { return m_count == 0; });
}

bool Latch::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeout <= std::chrono::milliseconds::zero()) {
        // Asked often (every request of a connection): no wait, no system call.
        return m_count == 0;
    }
    // Returns the predicate's final value, so an open latch is reported even when the timeout
    // expires.
    return m_reached_zero.wait_for(lock, timeout, [this] { return m_count == 0; });
}

void Flag::signal() {
    m_latch.count_down();
}

void Flag::wait() {
    m_latch.wait();
}

bool Flag::wait_for(std::chrono::milliseconds timeout) {
    return m_latch.wait_for(timeout);
}

bool Flag::is_signalled() {
    // A zero timeout takes the non-blocking branch of Latch::wait_for().
    return m_latch.wait_for(std::chrono::milliseconds::zero());
}

}  // namespace common::synchronisation
