#pragma once

// Several client drivers run side by side, and the promise checked for each:
// it drove without failure, passed what it was asked to, and got every read
// it passed back exactly once.

#include <cstddef>
#include <memory>
#include <vector>

#include "client_driver.h"

namespace reliability {

using DriverFleet = std::vector<std::unique_ptr<ClientDriver>>;

/// Sums over the drivers of a fleet.
struct FleetTotals {
    size_t accepted = 0;
    size_t connections = 0;
    size_t recoveries = 0;
    size_t queue_full_answers = 0;
    /// Drivers whose finish() reported every read called.
    size_t finished_with_success = 0;
    size_t called = 0;
    size_t called_by_forged_reply = 0;
    size_t uncalled = 0;
    size_t too_short_to_send = 0;
    size_t sub_reads = 0;
};

/// @p count drivers of @p settings, started; driver i is named "client<i>"
/// and seeded with the seed of @p settings plus i + 1.
DriverFleet start_drivers(const DriverSettings& settings, int count);

/// Reads accepted so far, over all drivers.
size_t total_accepted(const DriverFleet& drivers);

/// Waits for every driver, checks each one's books (gtest expectations) and
/// sums them.
FleetTotals join_and_check(DriverFleet& drivers);

}  // namespace reliability
