#pragma once

// Threads that cannot be started, as at a process's thread limit. A program
// that uses this gets its pthread_create from here (the real one underneath);
// only a thread that arms it sees thread starts fail.

#include <cstdint>

namespace testkit {

/**
 * While alive, threads the constructing thread starts fail to start with
 * EAGAIN (std::thread throws std::system_error "Resource temporarily
 * unavailable") once @p allowed have started. Threads started by other
 * threads start as usual. One at a time per thread.
 */
class FailingThreadStarts {
public:
    explicit FailingThreadStarts(uint64_t allowed);
    ~FailingThreadStarts();
    FailingThreadStarts(const FailingThreadStarts&) = delete;
    FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;

    /// How many thread starts have failed so far.
    uint64_t failures() const;
};

}  // namespace testkit
