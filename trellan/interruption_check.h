#pragma once

/**
 * @file interruption_check.h
 * @brief How a call of the engine that waits lets its caller stop it early.
 */

#include <chrono>
#include <functional>

#include "ipc_tools/interruption_interval.h"

namespace trellan {

/**
 * Asked by a waiting call, on the caller's thread and never while the engine
 * holds a lock, whether to give up; true stops the wait. An empty check
 * never stops anything.
 */
using InterruptionCheck = std::function<bool()>;

/** A waiting call asks its check between waits of at most this long. */
using ipc_tools::INTERRUPTION_CHECK_INTERVAL;

/**
 * Waits until @p done_within (which waits up to the time it is given and
 * returns whether the awaited thing has happened) reports it, asking
 * @p check (not empty) before each wait of one interval.
 * @returns true once done; false, without waiting further, when the check
 *          asked to stop first
 */
bool wait_unless_interrupted(const std::function<bool(std::chrono::milliseconds)>& done_within,
                             const InterruptionCheck& check);

}  // namespace trellan
