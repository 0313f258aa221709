// Reconnection: a server that forgets the client mid-stream gets the whole
// handshake again and every read resent; a server that stays silent is
// retried until the reconnection limit has passed, unless the client is
// interrupted.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "testing/reads.h"
#include "testing/status_changes.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "trellan/client.h"

namespace {

using engine_test::error_text;
using engine_test::is_called;
using engine_test::take_completed;
using engine_test::test_connection_info;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testkit::engine_read_ptr;
using testkit::engine_reads;
using testkit::tags_of;
using testkit::wait_until;
using trellan::ClientStatus;
using trellan::PassReadResult;

// Against a silent server: attempts of four polls of this follow each other quickly.
constexpr uint32_t short_timeout_ms = 50;

TEST(ClientReconnection, AForgottenClientConnectsAgainAndResendsInFlightThenQueuedReads) {
    test_server::TestBasecallServer server;
    // Two units come back; the server forgets the client at the third pull.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::normal(), 2);
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::forget_client(), 1);
    testkit::StatusChanges statuses;
    trellan::Client client(1000, 100, 10, false, nullptr);
    client.get_connection_state().register_change_handler(testkit::engine_handler(statuses));
    client.connect(server.address(), 2000, 10, test_connection_info());
    ASSERT_EQ(client.get_connected_info().client_uid, "client-1");

    // Units, in order: raw 1, raw 2, batch 3+4, batch 5+6, batch 7+8. Each
    // pass pushes one unit and pulls once, so 3 and 4 are in flight when the
    // server forgets the client, and the last two batches are still queued.
    interfaces::ReadList list =
            engine_reads({{1, 1500}, {2, 2200}, {3, 400}, {4, 400}, {5, 400}, {6, 400}, {7, 400}, {8, 400}});
    ASSERT_EQ(client.pass_reads(list, 0), PassReadResult::success);
    ASSERT_TRUE(wait_until([&] { return client.num_completed_reads() == 8; }));
    const interfaces::ReadList out = take_completed(client);
    std::vector<std::string> tags = tags_of(out);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const auto& read) { return is_called(*read); }));

    EXPECT_EQ(server.read_tags_sent("client-1"), (std::vector<uint32_t>{1, 2, 3, 4}));
    // Resent as raw-block units under the new identifier, the reads in flight first.
    EXPECT_EQ(server.read_tags_sent("client-2"), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8}));
    const auto requests = server.requests();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const auto& request) {
        return request.client_id == "client-2" && request.type == MessageType::PASS_READ_BATCH;
    }));
    EXPECT_EQ(client.get_connected_info().client_uid, "client-2");

    // The whole handshake ran again.
    const std::vector<std::string> names = server.request_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "LOAD_CONFIG"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "GET_CONFIGS"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "CONNECT"), 2);
    // Changes reach the handler on the notifier thread, possibly after the reads.
    const auto connected_twice = [&] {
        const std::vector<std::string> changes = statuses.changes();
        return std::count(changes.begin(), changes.end(), "connecting>connected") >= 2;
    };
    EXPECT_TRUE(wait_until(connected_twice));
    const std::vector<std::string> changes = statuses.changes();
    EXPECT_NE(std::find(changes.begin(), changes.end(), "connected>preparing_connection"), changes.end());
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "connecting>connected"), 2);
    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);
}

TEST(ClientReconnection, ASilentServerIsRetriedUntilTheReconnectionLimit) {
    for (const int limit_s : {0, 1}) {
        SCOPED_TRACE(limit_s);
        test_server::TestBasecallServer server;
        server.add_rule(MessageType::HEARTBEAT_PING, Behaviour::silent());
        testkit::StatusChanges statuses;
        trellan::Client client(1000, 100, 10, false, nullptr);
        client.get_connection_state().register_change_handler(testkit::engine_handler(statuses));
        client.set_reconnect_timeout(std::chrono::seconds(limit_s));

        const auto start = std::chrono::steady_clock::now();
        client.connect(server.address(), short_timeout_ms, 10, test_connection_info());
        // Attempts last about four query time-outs each, so returning after the
        // limit, not after the first attempt, shows that they went on.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(limit_s));

        EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::error);
        EXPECT_EQ(error_text(client), "[timed_out] Failed to establish connection with address: " + server.endpoint());
        // Each attempt starts again at preparing_connection; the last ends in error.
        ASSERT_TRUE(wait_until([&] {
            const auto changes = statuses.changes();
            return !changes.empty() && changes.back() == "preparing_connection>error";
        }));
        const std::vector<std::string> changes = statuses.changes();
        EXPECT_EQ(changes.front(), "disconnected>preparing_connection");
        const long attempts =
                1 + std::count(changes.begin(), changes.end(), "preparing_connection>preparing_connection");
        EXPECT_EQ(static_cast<long>(changes.size()), attempts + 1) << ::testing::PrintToString(changes);
        if (limit_s == 0) {
            EXPECT_EQ(attempts, 1);
        }
        // Each attempt sends one ping; one still on its way when its attempt
        // gives up may never reach the server.
        const auto pings = server.requests(MessageType::HEARTBEAT_PING);
        EXPECT_LE(static_cast<long>(pings.size()), attempts);
        EXPECT_TRUE(std::all_of(pings.begin(), pings.end(), [](const auto& ping) { return ping.client_id == "0"; }));
        EXPECT_EQ(server.request_names(), std::vector<std::string>{}) << "nothing but pings, no DISCONNECT";
    }
}

TEST(ClientReconnection, DisconnectWhileRetryingReturnsOnceTheDeadlineHasPassed) {
    test_server::TestBasecallServer server;
    trellan::Client client(1000, 100, 10, false, nullptr);
    client.set_reconnect_timeout(std::chrono::seconds(1));
    client.connect(server.address(), testkit::REPLY_TIMEOUT_MS, 10, test_connection_info());
    ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);

    // The server falls silent at the next pull and never answers again.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::silent());
    server.add_rule(MessageType::HEARTBEAT_PING, Behaviour::silent());
    // The exchange cannot end before the read is passed, and the deadline
    // counts from its end.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.pass_read(*engine_read_ptr(1, 500), 0), PassReadResult::success);
    ASSERT_TRUE(wait_until([&] { return client.get_connection_state().get_status() != ClientStatus::connected; }));

    client.disconnect();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
    EXPECT_TRUE(server.requests(MessageType::DISCONNECT).empty()) << "no DISCONNECT after a time-out";

    const interfaces::ReadList out = take_completed(client);
    EXPECT_EQ(tags_of(out), (std::vector<std::string>{"1"}));
    EXPECT_FALSE(is_called(*out.front()));
}

// Another thread interrupts a client whose server has fallen silent while
// disconnect(), which takes no check, waits for the worker.
TEST(ClientReconnection, AnInterruptedClientGivesUpRetryingAtOnceAndEndsDisconnected) {
    // Polls this long: an attempt, and the reconnection limit, would take minutes.
    constexpr uint32_t long_timeout_ms = 30'000;
    test_server::TestBasecallServer server;
    testkit::StatusChanges statuses;
    trellan::Client client(1000, 100, 10, false, nullptr);
    client.get_connection_state().register_change_handler(testkit::engine_handler(statuses));
    client.connect(server.address(), long_timeout_ms, 10, test_connection_info());
    ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::silent());
    ASSERT_EQ(client.pass_read(*engine_read_ptr(1, 500), 0), PassReadResult::success);
    ASSERT_TRUE(wait_until([&] { return !server.requests(MessageType::GET_FIRST_CALLED_BLOCK).empty(); }));

    std::thread interrupter([&client] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.interrupt();
        client.interrupt();  // idempotent
    });
    const size_t pings = server.requests(MessageType::HEARTBEAT_PING).size();
    const auto start = std::chrono::steady_clock::now();
    client.disconnect();
    interrupter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(long_timeout_ms));

    EXPECT_EQ(client.get_connection_state().get_status(), ClientStatus::disconnected);
    const interfaces::ReadList out = take_completed(client);
    EXPECT_EQ(tags_of(out), (std::vector<std::string>{"1"}));
    EXPECT_FALSE(is_called(*out.front()));
    // No further attempt, no DISCONNECT, and no error on the way.
    EXPECT_EQ(server.requests(MessageType::HEARTBEAT_PING).size(), pings);
    EXPECT_TRUE(server.requests(MessageType::DISCONNECT).empty());
    ASSERT_TRUE(wait_until([&] {
        const auto changes = statuses.changes();
        return !changes.empty() && changes.back() == "connected>disconnected";
    }));
    const auto changes = statuses.changes();
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "disconnected>preparing_connection"), 1);
}

}  // namespace
