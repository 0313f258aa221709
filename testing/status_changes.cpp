/*
 * Records each change in three parallel vectors under one mutex, so entry i of changes, errors and
 * threads comes from the same call. The getters return copies taken under the lock.
 */
#include "testing/status_changes.h"

#include <pthread.h>

#include <utility>

namespace testkit {

void StatusChanges::record(std::string change, std::string error) {
    char thread_name[16] = {};
    // Fetched before locking; 16 bytes fits the longest thread name Linux allows, terminator
    // included.
    pthread_getname_np(pthread_self(), thread_name, sizeof(thread_name));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changes.push_back(std::move(change));
    m_errors.push_back(std::move(error));
    m_threads.emplace_back(thread_name);
}

std::vector<std::string> StatusChanges::changes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changes;
}

std::vector<std::string> StatusChanges::errors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

std::vector<std::string> StatusChanges::threads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
}

}  // namespace testkit
