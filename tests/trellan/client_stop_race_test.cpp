// Stopping one engine client from several threads at once. Each stop joins
// the worker or waits for the join under way; none returns before the worker
// has ended, and every read the client took comes back exactly once.

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/synchronisation.h"
#include "engine_test_support.h"
#include "testing/fault_schedule.h"
#include "testing/reads.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "trellan/client.h"

namespace {

using engine_test::take_completed;
using engine_test::test_connection_info;
using ipc_tools::MessageType;
using testkit::engine_reads;
using testkit::tags_of;
using trellan::ClientStatus;
using trellan::PassReadResult;

constexpr uint32_t query_timeout_ms = 2000;

std::vector<std::string> sorted(std::vector<std::string> tags) {
    std::sort(tags.begin(), tags.end());
    return tags;
}

// One round: a connected client given a long read, a batch and a read too
// short to send, then finish_by and disconnect released at the same moment on
// two threads. With @p reads_back_first the reads have all come back before
// the stops, so finish_by goes straight to the join that disconnect is in;
// otherwise some may be queued or in flight, and finish_by polls first.
void race_finish_and_disconnect(const test_server::TestBasecallServer& server, bool reads_back_first) {
    trellan::Client client(1000, 100, 10, false, nullptr);
    client.connect(server.address(), query_timeout_ms, 10, test_connection_info());
    ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);
    interfaces::ReadList list = engine_reads({{1, 1500}, {2, 300}, {3, 400}, {4, 50}});
    ASSERT_EQ(client.pass_reads(list, 0), PassReadResult::success);
    if (reads_back_first) {
        ASSERT_TRUE(testkit::wait_until([&] { return client.num_completed_reads() == 4; }));
    }

    common::synchronisation::Latch start(2);
    std::thread finisher([&] {
        start.count_down();
        start.wait();
        client.finish_by(0);
    });
    start.count_down();
    start.wait();
    client.disconnect();
    finisher.join();

    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
    EXPECT_EQ(client.pass_read(*testkit::engine_read_ptr(5, 500), 0), PassReadResult::not_accepting_reads);
    EXPECT_EQ(sorted(tags_of(take_completed(client))), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(ClientStopRace, FinishRacingDisconnectAlwaysReturnsAndHandsEveryReadBackOnce) {
    test_server::TestBasecallServer server(testkit::long_run_server_options());
    // A round with reads left waits for finish_by's 100 ms poll, so those
    // are one in eight, and rounds run in parallel lanes, each with clients
    // of its own.
    constexpr int lanes = 4;
    constexpr int rounds_per_lane = 250;
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&server] {
            for (int round = 0; round < rounds_per_lane && !::testing::Test::HasFailure(); ++round) {
                race_finish_and_disconnect(server, round % 8 != 0);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

TEST(ClientStopRace, AStopBeforeConnectLeavesTheClientDisconnectedForGood) {
    test_server::TestBasecallServer server;
    for (const bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "finish_by" : "disconnect");
        trellan::Client client(1000, 100, 10, false, nullptr);
        if (finish) {
            EXPECT_TRUE(client.finish_by(0));
        } else {
            client.disconnect();
        }
        client.connect(server.address(), query_timeout_ms, 10, test_connection_info());
        EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
        EXPECT_EQ(client.pass_read(*testkit::engine_read_ptr(1, 500), 0), PassReadResult::not_accepting_reads);
    }
    EXPECT_TRUE(server.requests().empty()) << "no worker started, nothing sent";
}

}  // namespace
