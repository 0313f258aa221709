/*
 * Runs the interruptible wait loop shared by the engine's waiting calls.
 */
#include "trellan/interruption_check.h"

namespace trellan {

bool wait_unless_interrupted(const std::function<bool(std::chrono::milliseconds)>& done_within,
                             const InterruptionCheck& check) {
    while (!done_within(std::chrono::milliseconds::zero())) {
        if (check()) {
            return false;
        }
        // Its result is discarded: the zero-time poll at the loop head decides whether to stop.
        done_within(INTERRUPTION_CHECK_INTERVAL);
    }
    return true;
}

}  // namespace trellan
