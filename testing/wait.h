#pragma once

// Waiting for what must happen, without assuming how soon a loaded machine
// gets there.

#include <chrono>
#include <functional>

namespace testkit {

/// Polls @p condition every millisecond; false when @p timeout passes first.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace testkit
