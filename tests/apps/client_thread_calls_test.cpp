// What the client's own threads may call on it, as apps/trellan.h promises:
// the state-change handler (on the notifier thread) the getters,
// no_more_data(), get_internal_state(), finish() and disconnect(), also while
// the client is being destroyed; the thread-start callback (on the worker
// thread) no_more_data() and get_internal_state().

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/trellan.h"
#include "testing/api_forms.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"

namespace {

using apps::ConnectionStatus;
using apps::PassReadResult;
using apps::Read;
using apps::Result;
using apps::Trellan;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testing::HasSubstr;
using testkit::wait_until;

class ClientThreadCalls : public ::testing::Test {
protected:
    std::unique_ptr<Trellan> make_client() {
        auto client = std::make_unique<Trellan>(server.address(), "dna_test", "", false);
        vorn::data_wrappers::v2::Metadata params;
        params.insert("query_timeout", uint32_t{250});
        EXPECT_EQ(client->set_params(params), Result::success);
        return client;
    }

    test_server::TestBasecallServer server;
};

TEST_F(ClientThreadCalls, TheHandlerMayEndTheConnectionItReports) {
    for (const bool by_finish : {true, false}) {
        SCOPED_TRACE(by_finish ? "finish" : "disconnect");
        const auto client = make_client();
        Trellan* const self = client.get();
        std::atomic<bool> go{false};
        std::atomic<bool> done{false};
        std::string state;
        Result ended = Result::failed;
        ASSERT_EQ(client->set_state_change_handler([&, self](ConnectionStatus, ConnectionStatus now, std::string) {
            if (now != ConnectionStatus::connected) {
                return;
            }
            // Held until connect() has returned, so that its result does not
            // depend on how soon this ends the connection.
            wait_until([&] { return go.load(); });
            self->no_more_data();
            state = self->get_internal_state();
            ended = by_finish ? self->finish(0) : self->disconnect();
            done = true;
        }),
                  Result::success);
        ASSERT_EQ(client->connect(), Result::success);
        go = true;
        ASSERT_TRUE(wait_until([&] { return done.load(); }));
        EXPECT_EQ(ended, Result::success);
        EXPECT_THAT(state, HasSubstr("\"status\": \"connected\""));
        EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    }
}

// The last changes of a connection are delivered while the client is
// destroyed; a handler that asks the getters then finds it disconnected.
TEST_F(ClientThreadCalls, TheHandlerMayAskTheGettersWhileTheClientIsDestroyed) {
    for (int round = 0; round < 3; ++round) {
        auto client = make_client();
        Trellan* const self = client.get();
        std::vector<ConnectionStatus> seen;
        ASSERT_EQ(client->set_state_change_handler([&, self](ConnectionStatus, ConnectionStatus, std::string) {
            seen.push_back(self->get_status());
            self->get_error_message();
            self->num_completed_reads();
            self->get_internal_state();
        }),
                  Result::success);
        ASSERT_EQ(client->connect(), Result::success);
        client.reset();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), ConnectionStatus::disconnected) << "round " << round;
    }
}

// A handler call under way when the client is destroyed may hold the engine
// client it asked for; destruction waits for that call, so the engine client
// is never destroyed on its own notifier thread and no call outlives this object.
TEST_F(ClientThreadCalls, DestructionWaitsForAHandlerCallUnderWay) {
    // Nothing comes back, so a finish() in the handler waits out its time-out.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING));
    auto client = make_client();
    Trellan* const self = client.get();
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    ASSERT_EQ(client->set_state_change_handler([&, self](ConnectionStatus, ConnectionStatus now, std::string) {
        if (now != ConnectionStatus::connected) {
            return;
        }
        wait_until([&] { return go.load(); });
        self->finish(1);
        done = true;
    }),
              Result::success);
    ASSERT_EQ(client->connect(), Result::success);
    Read read = testkit::api_read(1, 1000);
    ASSERT_EQ(client->pass_read(read, 0), PassReadResult::success);
    go = true;
    // finish() has taken the engine client, and holds it until it gives up,
    // once the end of the input reaches the server.
    ASSERT_TRUE(wait_until([&] { return !server.requests(MessageType::NO_MORE_DATA).empty(); }));
    client.reset();
    EXPECT_TRUE(done);
}

Trellan* started_client = nullptr;
std::string state_at_start;
ConnectionStatus status_at_start = ConnectionStatus::error;

void on_worker_start() {
    status_at_start = started_client->get_status();
    started_client->no_more_data();
    state_at_start = started_client->get_internal_state();
}

TEST_F(ClientThreadCalls, TheThreadStartCallbackMayAskForTheStateAndEndTheInput) {
    const auto client = make_client();
    started_client = client.get();
    ASSERT_EQ(client->set_callback_function(&on_worker_start), Result::success);
    ASSERT_EQ(client->connect(), Result::success);
    EXPECT_EQ(status_at_start, ConnectionStatus::disconnected) << "before the first handshake";
    EXPECT_THAT(state_at_start, HasSubstr("\"Trellan\""));
    EXPECT_EQ(client->finish(0), Result::success);
    started_client = nullptr;
}

}  // namespace
