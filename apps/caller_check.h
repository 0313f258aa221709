#pragma once

/**
 * @file caller_check.h
 * @brief Internal to libtrellan: the caller's interruption check as one
 *        waiting call hands it to the engine.
 */

#include <exception>

#include "apps/trellan.h"
#include "trellan/interruption_check.h"

namespace apps {

/**
 * Wraps the check of Trellan::set_interruption_check() for one call: an
 * exception the check throws must not leave the engine in the middle of a
 * wait, so it counts as "stop" and is kept, to be thrown again once the
 * engine has given up (rethrow_if_thrown()). Lives on the caller's stack for
 * the one call.
 */
class CallerCheck {
public:
    explicit CallerCheck(Trellan::InterruptionCheck check);
    CallerCheck(const CallerCheck&) = delete;
    CallerCheck& operator=(const CallerCheck&) = delete;

    /** What the engine asks; empty when the caller set no check. */
    const trellan::InterruptionCheck& for_engine() const;
    /** Throws again what the check threw, if it threw. */
    void rethrow_if_thrown() const;

private:
    /** Asks the caller's check, keeping what it throws. */
    bool ask();

    const Trellan::InterruptionCheck m_check;
    std::exception_ptr m_thrown;
    trellan::InterruptionCheck m_for_engine;
};

}  // namespace apps
