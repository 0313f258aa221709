/*
 * Polls a condition against a steady-clock deadline, sleeping one millisecond between checks, and
 * tells whether an interval has not yet passed since a start point; the condition is evaluated at
 * least once, so even a zero timeout checks it.
 */
#include "testing/wait.h"

#include <thread>

namespace testkit {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool still_within(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds interval) {
    return std::chrono::steady_clock::now() - start < interval;
}

}  // namespace testkit
