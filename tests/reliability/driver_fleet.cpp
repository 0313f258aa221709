/*
 * Starts a fleet of client drivers and reports their progress while they run. At the end it joins
 * them one at a time, checks each driver's books with gtest expectations, and adds them to the
 * fleet totals.
 */
#include "driver_fleet.h"

#include <string>

#include <gtest/gtest.h>

namespace reliability {

DriverFleet start_drivers(const DriverSettings& settings, int count) {
    DriverFleet drivers;
    for (int i = 0; i < count; ++i) {
        DriverSettings own = settings;
        own.client_name = "client" + std::to_string(i);
        // The offsets keep each driver's seed distinct and different from the base: a base of 1
        // gives 2, 3, 4 and so on.
        own.seed = settings.seed + 1 + i;
        drivers.push_back(std::make_unique<ClientDriver>(own));
        drivers.back()->start();
    }
    return drivers;
}

size_t total_accepted(const DriverFleet& drivers) {
    size_t total = 0;
    for (const auto& driver : drivers) {
        total += driver->num_accepted();
    }
    return total;
}

FleetTotals join_and_check(DriverFleet& drivers) {
    FleetTotals totals;
    for (auto& driver : drivers) {
        // Joining first makes the ledger and counters final before they are read.
        driver->join();
        EXPECT_EQ(driver->failures(), std::vector<std::string>{});
        const LedgerSummary books = driver->ledger().summary();
        EXPECT_GE(books.accepted, driver->settings().reads_to_pass);
        // Every accepted read must be counted as returned, either called or uncalled.
        EXPECT_EQ(books.called + books.uncalled, books.accepted);
        EXPECT_EQ(books.problems, std::vector<std::string>{});
        totals.accepted += books.accepted;
        totals.connections += driver->connections();
        totals.recoveries += driver->recoveries();
        totals.queue_full_answers += driver->queue_full_answers();
        // This counts drivers, not reads.
        totals.finished_with_success += driver->finish_result() == apps::Result::success ? 1 : 0;
        totals.called += books.called;
        totals.called_by_forged_reply += books.called_by_forged_reply;
        totals.uncalled += books.uncalled;
        totals.too_short_to_send += books.too_short_to_send;
        totals.sub_reads += books.sub_reads;
    }
    return totals;
}

}  // namespace reliability
