// The interruption check against the test basecall server: a check that says
// stop ends a waiting connect(), finish(), disconnect(), pass_read() or
// pass_reads() soon, leaves every accepted read to come back exactly once, and
// the client usable; a check that never says stop changes nothing, and may
// call back into the client while it is asked.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/trellan.h"
#include "client_test_support.h"
#include "common/synchronisation.h"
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
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test_server::Behaviour;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testkit::api_read;
using testkit::api_reads;
using testkit::collected_reads;
using testkit::tags_of;
using testkit::wait_until;
using vorn::data_wrappers::v2::Metadata;

// A reply poll of this long: a wait that ends well within it was cut short.
constexpr uint32_t long_query_timeout_ms = 30'000;
constexpr auto well_within_a_poll = milliseconds(10'000);
// How long the check lets a call wait before it says stop.
constexpr auto wait_before_stop = milliseconds(300);

// The check of these tests: says stop once armed and its delay has passed,
// and notes when it first did and the threads it was asked on.
class Stopper {
public:
    Trellan::InterruptionCheck check() {
        return [this] {
            threads_asked.insert(std::this_thread::get_id());
            if (steady_clock::now() < m_deadline.load()) {
                return false;
            }
            auto none = steady_clock::time_point::max();
            m_stopped_at.compare_exchange_strong(none, steady_clock::now());
            return true;
        };
    }
    void arm(milliseconds delay = wait_before_stop) {
        m_stopped_at = steady_clock::time_point::max();
        m_deadline = steady_clock::now() + delay;
    }
    void disarm() { m_deadline = steady_clock::time_point::max(); }
    // How long the call took to return after the check first said stop; the
    // longest duration when it never did.
    steady_clock::duration since_stop() const {
        const auto stopped_at = m_stopped_at.load();
        return stopped_at == steady_clock::time_point::max() ? steady_clock::duration::max()
                                                             : steady_clock::now() - stopped_at;
    }

    // Written only on the thread that makes the waiting calls.
    std::set<std::thread::id> threads_asked;

private:
    std::atomic<steady_clock::time_point> m_deadline{steady_clock::time_point::max()};
    std::atomic<steady_clock::time_point> m_stopped_at{steady_clock::time_point::max()};
};

Metadata params_with(uint32_t query_timeout_ms, uint64_t max_reads_queued = 20) {
    Metadata params;
    params.insert("query_timeout", query_timeout_ms);
    params.insert("max_reads_queued", max_reads_queued);
    return params;
}

// A client of @p address with the stopper's check and a change handler.
std::unique_ptr<Trellan> client_of(const std::string& address, Stopper& stopper, testkit::StatusChanges& changes,
                                   const Metadata& params) {
    auto client = std::make_unique<Trellan>(address, "dna_test", "", false);
    EXPECT_EQ(client->set_params(params), Result::success);
    EXPECT_EQ(client->set_interruption_check(stopper.check()), Result::success);
    EXPECT_EQ(client->set_state_change_handler(testkit::api_handler(changes)), Result::success);
    return client;
}

TEST(InterruptionCheck, StopsAConnectThatWouldWaitAndLeavesTheClientUsable) {
    const struct {
        const char* description;
        std::function<void(test_server::TestBasecallServer&)> set_up;
    } cases[] = {
            {"nobody serves the address", nullptr},
            {"the configuration loads for ever",
             [](test_server::TestBasecallServer& server) {
                 server.add_rule(MessageType::LOAD_CONFIG, Behaviour::loading());
             }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string address = client_test::dead_address();
        const test_server::ServerOptions at_address{"tcp://" + address};
        std::unique_ptr<test_server::TestBasecallServer> server;
        if (c.set_up) {
            server = std::make_unique<test_server::TestBasecallServer>(at_address);
            c.set_up(*server);
        }
        Stopper stopper;
        testkit::StatusChanges changes;
        auto client = client_of(address, stopper, changes, params_with(long_query_timeout_ms));

        stopper.arm();
        EXPECT_EQ(client->connect(), Result::failed);
        EXPECT_LT(stopper.since_stop(), well_within_a_poll);
        EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
        EXPECT_EQ(client->get_error_message(), "");
        EXPECT_EQ(stopper.threads_asked, std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_TRUE(wait_until([&] {
            const auto recorded = changes.changes();
            return !recorded.empty() && recorded.back().rfind(">disconnected ") != std::string::npos;
        }));
        EXPECT_THAT(changes.changes(), testing::Each(Not(HasSubstr(">error"))));
        if (server) {
            EXPECT_TRUE(server->requests(MessageType::DISCONNECT).empty());
        }

        // A server that answers now: the same client connects.
        server.reset();
        test_server::TestBasecallServer live(at_address);
        stopper.disarm();
        EXPECT_EQ(client->connect(), Result::success);
        EXPECT_EQ(client->disconnect(), Result::success);
    }
}

// A client of the test server, with the stopper's check and a change handler.
class InterruptedClient : public ::testing::Test {
protected:
    void connect(const Metadata& params) {
        client = client_of(server.address(), stopper, changes, params);
        ASSERT_EQ(client->connect(), Result::success);
    }

    test_server::TestBasecallServer server;
    Stopper stopper;
    testkit::StatusChanges changes;
    std::unique_ptr<Trellan> client;
};

// The server dies with reads in flight; without a limit finish() would wait
// for the reconnection limit.
TEST_F(InterruptedClient, StopsAFinishAfterTheServerDiedAndHandsEveryReadBackOnce) {
    connect(params_with(long_query_timeout_ms));

    Read first = api_read(1, 1000);
    ASSERT_EQ(client->pass_read(first, 0), PassReadResult::success);
    ASSERT_TRUE(wait_until([&] { return client->num_completed_reads() == 1; }));
    // Reads 2 and 3 stay in flight; read 4 is too short to be sent.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::reply(MessageType::NONE_PENDING));
    std::vector<Read> reads = api_reads({2, 3});
    reads.push_back(api_read(4, 50));
    ASSERT_EQ(client->pass_reads(reads, 0), PassReadResult::success);
    ASSERT_TRUE(wait_until([&] { return server.read_tags_sent().size() == 3; }));
    server.stop();
    ASSERT_TRUE(server.wait_until_stopped(std::chrono::seconds(20)));

    stopper.arm();
    EXPECT_EQ(client->finish(0), Result::not_ready);
    EXPECT_LT(stopper.since_stop(), well_within_a_poll);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_THAT(collected_reads(*client), ElementsAre("1 called", "2 uncalled", "3 uncalled", "4 uncalled"));
    EXPECT_THAT(collected_reads(*client), testing::IsEmpty());
    EXPECT_THAT(changes.changes(), testing::Each(Not(HasSubstr(">error"))));
    EXPECT_EQ(client->disconnect(), Result::no_connection);
}

// The server keeps the only queued unit waiting: producers wait for room.
TEST_F(InterruptedClient, StopsAPassWaitingForRoomAndTheReadsStayTheCallers) {
    server.add_rule(MessageType::PASS_FIRST_RAW_BLOCK, Behaviour::not_ready());
    connect(params_with(1000, 1));
    Read queued = api_read(1, 1000);
    ASSERT_EQ(client->pass_read(queued, 0), PassReadResult::success);

    Read single = api_read(2, 1000);
    stopper.arm();
    EXPECT_EQ(client->pass_read(single, 60'000), PassReadResult::queue_full);
    EXPECT_LT(stopper.since_stop(), well_within_a_poll);
    EXPECT_EQ(single.get_read_tag(), 2u);
    EXPECT_EQ(single.get_datasets().at(dataset::raw_data).count, 1000u);

    std::vector<Read> list = api_reads({3, 4});
    stopper.arm();
    EXPECT_EQ(client->pass_reads(list, 60'000), PassReadResult::queue_full);
    EXPECT_LT(stopper.since_stop(), well_within_a_poll);
    EXPECT_THAT(tags_of(list), ElementsAre("3", "4"));

    // The connection goes on.
    EXPECT_EQ(client->get_status(), ConnectionStatus::connected);
    stopper.disarm();
    EXPECT_EQ(client->disconnect(), Result::success);
    EXPECT_THAT(collected_reads(*client), ElementsAre("1 uncalled"));
}

TEST_F(InterruptedClient, StopsADisconnectWhileTheServerDoesNotAnswer) {
    connect(params_with(long_query_timeout_ms));
    // From the next pull on the server is silent: the exchange waits for its reply.
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::silent());
    Read read = api_read(1, 1000);
    ASSERT_EQ(client->pass_read(read, 0), PassReadResult::success);
    ASSERT_TRUE(wait_until([&] { return !server.requests(MessageType::GET_FIRST_CALLED_BLOCK).empty(); }));

    stopper.arm();
    EXPECT_EQ(client->disconnect(), Result::success);
    EXPECT_LT(stopper.since_stop(), well_within_a_poll);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_THAT(collected_reads(*client), ElementsAre("1 uncalled"));
    EXPECT_TRUE(server.requests(MessageType::DISCONNECT).empty()) << "nothing is sent once given up";
}

// Signalled by a case's check when it is first asked once armed; what the
// worker or the server waits for before the connection fails.
common::synchronisation::Flag* check_asked = nullptr;

void wait_for_the_check() {
    check_asked->wait_for(std::chrono::seconds(20));
}

// The connection fails for a reason of its own while the caller's check is
// asked, and the check says stop only once it sees the failure: the caller
// gave the connection up all the same, so it ends as given up, not in error.
TEST(InterruptionCheck, AConnectionThatFailsWhileTheCheckIsAskedEndsAsGivenUp) {
    using Arm = std::function<void()>;
    const struct {
        const char* description;
        std::function<Result(Trellan&, test_server::TestBasecallServer&, const Arm&)> call;
        Result result;
    } cases[] = {
            {"connect(): the configuration is refused",
             [](Trellan& client, test_server::TestBasecallServer& server, const Arm& arm) {
                 server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::REQUEST_FAILED, "no such"), 1);
                 // The worker starts its handshake only once connect() asks the check.
                 EXPECT_EQ(client.set_callback_function(wait_for_the_check), Result::success);
                 arm();
                 return client.connect();
             },
             Result::failed},
            {"finish(): a read comes back malformed",
             [](Trellan& client, test_server::TestBasecallServer& server, const Arm& arm) {
                 EXPECT_EQ(client.connect(), Result::success);
                 // The reply to the first pull is made only once finish() asks the check.
                 server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::forge_read([](uint32_t) {
                                     wait_for_the_check();
                                     return std::vector<uint8_t>{1, 2, 3, 4};
                                 }),
                                 1);
                 Read read = api_read(1, 1000);
                 EXPECT_EQ(client.pass_read(read, 0), PassReadResult::success);
                 arm();
                 return client.finish(0);
             },
             Result::not_ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        test_server::TestBasecallServer server;
        common::synchronisation::Flag asked;
        check_asked = &asked;
        std::atomic<bool> armed{false};
        Trellan client(server.address(), "dna_test", "", false);
        ASSERT_EQ(client.set_params(params_with(long_query_timeout_ms)), Result::success);
        ASSERT_EQ(client.set_interruption_check([&] {
            if (!armed) {
                return false;
            }
            asked.signal();
            return wait_until([&] { return client.get_status() == ConnectionStatus::error; });
        }),
                  Result::success);

        EXPECT_EQ(c.call(client, server, [&armed] { armed = true; }), c.result);
        EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
        EXPECT_EQ(client.get_error_message(), "");
        EXPECT_THAT(collected_reads(client), testing::Each(HasSubstr("uncalled")));
        EXPECT_EQ(client.disconnect(), Result::no_connection);

        // Usable again, without a disconnect() first.
        armed = false;
        ASSERT_EQ(client.set_callback_function(nullptr), Result::success);
        EXPECT_EQ(client.connect(), Result::success);
        EXPECT_EQ(client.disconnect(), Result::success);
    }
}

TEST(InterruptionCheck, AnExceptionFromTheCheckStopsTheCallAndLeavesIt) {
    Trellan client(client_test::dead_address(), "dna_test", "", false);
    ASSERT_EQ(client.set_params(params_with(long_query_timeout_ms)), Result::success);
    std::atomic<int> calls{0};
    ASSERT_EQ(client.set_interruption_check([&calls]() -> bool {
        if (++calls == 3) {
            throw std::runtime_error("stop here");
        }
        return false;
    }),
              Result::success);

    EXPECT_THAT([&] { client.connect(); }, testing::ThrowsMessage<std::runtime_error>(testing::StrEq("stop here")));
    EXPECT_EQ(calls.load(), 3) << "not asked again once it threw";
    EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client.set_interruption_check(nullptr), Result::success);
}

// A check that never says stop, asked during each waiting call of a whole
// session, calls the client's getters and its internal-state report: it is
// never asked while the client holds a lock.
TEST(InterruptionCheck, ACheckThatNeverSaysStopChangesNothingAndMayCallTheClient) {
    test_server::TestBasecallServer server;
    // Each waiting call gets something to wait for, a second or more: the
    // configuration loads for a second; the first read's first block, and
    // then the first pull, go unanswered, each until the client has
    // reconnected, so that the queue stays full and then the reads in flight.
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::loading(), 2);
    server.add_rule(MessageType::PASS_FIRST_RAW_BLOCK, Behaviour::silent(), 1);
    server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::silent(), 1);
    Trellan client(server.address(), "dna_test", "", false);
    ASSERT_EQ(client.set_params(params_with(250, 1)), Result::success);
    std::atomic<int> asked{0};
    ASSERT_EQ(client.set_interruption_check([&] {
        ++asked;
        apps::ConnectedServerInfo info;
        EXPECT_THAT(client.get_internal_state(), HasSubstr("\"Client\""));
        client.get_status();
        client.get_error_message();
        client.num_completed_reads();
        client.get_connected_server_info(info);
        return false;
    }),
              Result::success);

    ASSERT_EQ(client.connect(), Result::success);
    EXPECT_GT(asked.exchange(0), 0) << "asked while connect() waited";
    EXPECT_EQ(client.set_interruption_check(nullptr), Result::already_connected);

    Read first = api_read(1, 1000);
    ASSERT_EQ(client.pass_read(first, 0), PassReadResult::success);
    Read second = api_read(2, 1000);
    EXPECT_EQ(client.pass_read(second, 60'000), PassReadResult::success);
    EXPECT_GT(asked.exchange(0), 0) << "asked while pass_read() waited";

    EXPECT_EQ(client.finish(0), Result::success);
    EXPECT_GT(asked.exchange(0), 0) << "asked while finish() waited";
    EXPECT_THAT(collected_reads(client), ElementsAre("1 called", "2 called"));
    EXPECT_EQ(server.requests(MessageType::DISCONNECT).size(), 1u);
}

}  // namespace
