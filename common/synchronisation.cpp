#include "common/synchronisation.h"

namespace common::synchronisation {

Latch::Latch(uint64_t count) : m_count(count) {}

void Latch::count_down() {
    std::lock_guard<std::mutex> lock(m_mutex);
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
    m_reached_zero.wait(lock, [this] { return m_count == 0; });
}

void Flag::signal() {
    m_latch.count_down();
}

void Flag::wait() {
    m_latch.wait();
}

}  // namespace common::synchronisation
