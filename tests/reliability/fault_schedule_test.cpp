// Several clients share one server that, on a seeded schedule, forgets its
// clients (a restart), stays silent past the query time-out, answers
// NOT_READY, loses reads, and sends unreadable frames, replies of the wrong
// kind and forged called reads, in the read exchange and in the handshakes
// of reconnections. Every read a client accepted comes back exactly once,
// finish() returns, and the process survives.

#include "testing/fault_schedule.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver_fleet.h"
#include "malformed_replies.h"

namespace {

using ipc_tools::MessageType;
using test_server::Behaviour;

constexpr int clients = 4;
constexpr size_t reads_per_client = 500;

std::vector<Behaviour> times(int count, const Behaviour& behaviour) {
    return std::vector<Behaviour>(count, behaviour);
}

// For requests of @p type, every fault of @p menus once, in a seeded order,
// each after a run of normal replies.
void schedule_each_once(test_server::TestBasecallServer& server, std::mt19937& rng, MessageType type, uint32_t max_run,
                        const std::vector<std::vector<Behaviour>>& menus) {
    std::vector<Behaviour> faults;
    for (const auto& menu : menus) {
        faults.insert(faults.end(), menu.begin(), menu.end());
    }
    std::shuffle(faults.begin(), faults.end(), rng);
    testkit::schedule_fault_sequence(server, rng, type, max_run, faults);
}

// Faults per request type, mostly in the read exchange, where they meet reads
// in flight; the runs are short enough that a run uses them all up. A silent
// reply costs its client four query time-outs, so there are few of them.
void schedule_server_faults(test_server::TestBasecallServer& server, std::mt19937& rng) {
    const auto unreadable = reliability::unreadable_replies(rng, 2);
    const auto wrong_kinds = reliability::wrong_kind_replies();
    schedule_each_once(server, rng, MessageType::GET_FIRST_CALLED_BLOCK, 30,
                       {times(6, Behaviour::forget_client()),
                        times(6, Behaviour::lose_reads()),
                        times(3, Behaviour::reply(MessageType::NONE_PENDING)),
                        {Behaviour::not_ready()},
                        times(2, Behaviour::silent()),
                        unreadable,
                        wrong_kinds,
                        reliability::forged_called_reads(2)});
    schedule_each_once(server, rng, MessageType::PASS_FIRST_RAW_BLOCK, 40,
                       {times(8, Behaviour::not_ready()),
                        times(3, Behaviour::forget_client()),
                        {Behaviour::silent()},
                        unreadable,
                        wrong_kinds});
    schedule_each_once(server, rng, MessageType::PASS_READ_BATCH, 30,
                       {times(6, Behaviour::not_ready()), times(2, Behaviour::forget_client()), wrong_kinds});
    schedule_each_once(server, rng, MessageType::PASS_NEXT_RAW_BLOCK, 60,
                       {times(2, Behaviour::not_ready()), times(4, Behaviour::forget_client())});
    schedule_each_once(server, rng, MessageType::GET_NEXT_CALLED_BLOCK, 40,
                       {{Behaviour::forget_client(), Behaviour::silent()}, unreadable});
    // The handshakes of reconnections meet faults too.
    schedule_each_once(server, rng, MessageType::HEARTBEAT_PING, 8, {{Behaviour::silent()}, unreadable});
    schedule_each_once(server, rng, MessageType::CONNECT, 6,
                       {{Behaviour::silent(), Behaviour::forget_client(),
                         Behaviour::reply(MessageType::CONNECTED, ">client_uid=>server_version=1>minimap_version=1"),
                         Behaviour::reply(MessageType::SUCCESS), Behaviour::reply(MessageType::NOT_READY)},
                        {unreadable.begin(), unreadable.begin() + 3}});
}

TEST(FaultSchedule, EveryAcceptedReadOfEveryClientComesBackExactlyOnce) {
    const uint32_t seed = 20270311;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    test_server::TestBasecallServer server(testkit::long_run_server_options());
    schedule_server_faults(server, rng);

    reliability::DriverSettings settings;
    settings.address = server.address();
    settings.seed = seed;
    settings.reads_to_pass = reads_per_client;
    reliability::DriverFleet drivers = reliability::start_drivers(settings, clients);
    const reliability::FleetTotals totals = reliability::join_and_check(drivers);

    RecordProperty("connections", std::to_string(totals.connections));
    RecordProperty("recoveries", std::to_string(totals.recoveries));
    RecordProperty("called", std::to_string(totals.called));
    RecordProperty("called_by_forged_reply", std::to_string(totals.called_by_forged_reply));
    RecordProperty("sub_reads", std::to_string(totals.sub_reads));
    RecordProperty("returned_uncalled", std::to_string(totals.uncalled));
    // The schedule did bite: the engine reconnected by itself after
    // forgotten clients and silences, the drivers started new connections
    // after replies that end one, sendable reads came back uncalled and
    // forged replies reached reads in flight; still, a good part of the
    // reads were called.
    EXPECT_GT(totals.connections, clients + totals.recoveries);
    EXPECT_GT(totals.recoveries, 0u);
    EXPECT_GT(totals.uncalled, totals.too_short_to_send);
    EXPECT_GT(totals.called_by_forged_reply, 0u);
    EXPECT_GT(totals.called, totals.accepted / 4);
}

}  // namespace
