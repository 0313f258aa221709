#pragma once

/**
 * @file interruption_interval.h
 * @brief How soon a wait of the client notices that its caller gave up.
 */

#include <chrono>

namespace ipc_tools {

/** No wait lasts longer than this before it looks whether it was
 *  interrupted: the broker's poll slice, and the interval at which the
 *  engine's waiting calls ask the caller's interruption check. */
inline constexpr std::chrono::milliseconds INTERRUPTION_CHECK_INTERVAL{100};

}  // namespace ipc_tools
