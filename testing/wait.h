#pragma once

// Waiting for what must happen, without assuming how soon a loaded machine
// gets there.

#include <chrono>
#include <cstdint>
#include <functional>

namespace testkit {

/// A poll time-out for requests to an in-process test server that answers:
/// four polls of it make a request's time-out, long enough for any reply, the
/// first under ThreadSanitizer with every core busy included (a second was
/// not), and short enough that a silence costs four seconds.
constexpr uint32_t REPLY_TIMEOUT_MS = 1000;

/// Polls @p condition every millisecond; false when @p timeout passes first.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// Whether less than @p interval has passed since @p start. What must hold
/// only within an interval is checked only then: a loaded machine can take
/// longer than that to get to the check.
bool still_within(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds interval);

}  // namespace testkit
