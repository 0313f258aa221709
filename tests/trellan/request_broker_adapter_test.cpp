// The broker adapter: every exception of the messaging layer becomes an error
// state, both as thrown directly and as the broker raises it against a real peer.

#include "trellan/request_broker_adapter.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "common/contract.h"
#include "ipc_tools/broker_errors.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;
using test_server::Behaviour;
using test_server::TestBasecallServer;
using trellan::ConnectionError;
using trellan::RequestBrokerAdapter;

// Short polls keep the time-out paths quick where nothing can answer.
constexpr uint32_t short_timeout_ms = 50;
// Used where the test server is there to answer, so a slow machine does not turn an expected
// success into a time-out.
constexpr uint32_t normal_timeout_ms = 2000;

// No process binds this path, so connecting finds no peer and waits out the time-out. The process
// id keeps concurrent test runs apart, and the name keeps paths within one run apart.
std::string unused_ipc_endpoint(const std::string& name) {
    return "ipc:///tmp/trellan-adapter-test-" + std::to_string(::getpid()) + "-" + name;
}

// The tests build a new request before each send_request call rather than sending one object
// again.
Message load_config() {
    return Message(MessageType::LOAD_CONFIG, "", 0, "dna_r10");
}

// Each case throws one exception kind through invoke. The expected text shows to_string's form,
// "[code] message". For std::system_error and zmq::error_t, the message also carries the type name
// and the system's description of the error number.
TEST(RequestBrokerAdapterMapping, EachExceptionKindBecomesItsCodeAndText) {
    struct Case {
        std::function<void()> raise;
        ConnectionError code;
        std::string text;
    };
    const std::vector<Case> cases = {
            {[] { throw ipc_tools::BadReply("unreadable"); }, ConnectionError::bad_reply, "[bad_reply] unreadable"},
            {[] { throw ipc_tools::BadRequest("Bad request message: X. "); }, ConnectionError::bad_request,
             "[bad_request] Bad request message: X. "},
            {[] { throw ipc_tools::TimeoutError("late"); }, ConnectionError::timed_out, "[timed_out] late"},
            {[] { throw ipc_tools::InvalidResponse("odd"); }, ConnectionError::invalid_response,
             "[invalid_response] odd"},
            {[] { throw std::system_error(EAGAIN, std::system_category(), "Client zmq_msg_send failed"); },
             ConnectionError::failed,
             "[failed] std::system_error[system:11] : Client zmq_msg_send failed: Resource temporarily unavailable"},
            {[] { throw zmq::error_t(EFSM); }, ConnectionError::failed,
             "[failed] zmq::error_t : Operation cannot be accomplished in current state"},
    };
    RequestBrokerAdapter adapter;
    // All cases share one adapter in turn. Each one ends by clearing the state, so a code left by
    // an earlier case cannot satisfy a later check.
    for (const auto& c : cases) {
        EXPECT_FALSE(adapter.invoke(c.raise)) << c.text;
        EXPECT_EQ(adapter.error_state().code, c.code) << c.text;
        EXPECT_EQ(trellan::to_string(adapter.error_state()), c.text);

        // The next operation that completes clears the reason.
        EXPECT_TRUE(adapter.invoke([] {}));
        EXPECT_EQ(trellan::to_string(adapter.error_state()), "[no_error] ");
    }
}

// invoke maps only the messaging layer's exception kinds; any other exception reaches the caller
// unchanged.
TEST(RequestBrokerAdapterMapping, OtherExceptionsAreNotCaught) {
    RequestBrokerAdapter adapter;
    EXPECT_THROW(adapter.invoke([] { throw std::logic_error("bug"); }), std::logic_error);
}

class RequestBrokerAdapterTest : public ::testing::Test {
protected:
    // Contract violations are made to throw, so a broken precondition shows up as an exception the
    // test can report.
    void SetUp() override {
        common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    }

    TestBasecallServer server;
    RequestBrokerAdapter adapter;
};

// Three different failed connections come first: no peer at the path, a peer that answers the ping
// wrongly, and an address ZeroMQ itself rejects. A good connection then resets the error state.
TEST_F(RequestBrokerAdapterTest, ConnectionFailuresAreTimeOutsOrFailures) {
    const std::string nobody = unused_ipc_endpoint("nobody");
    EXPECT_FALSE(adapter.prepare_connection(nobody, short_timeout_ms));
    EXPECT_EQ(trellan::to_string(adapter.error_state()),
              "[timed_out] Failed to establish connection with address: " + nobody);

    // Any answer to the first ping but an echo is a failed connection too.
    server.add_rule(MessageType::HEARTBEAT_PING, Behaviour::reply(MessageType::NOT_READY), 1);
    // The rule has a count of one, so only this ping meets it; the last prepare_connection below
    // gets the server's normal echo.
    EXPECT_FALSE(adapter.prepare_connection(server.address(), normal_timeout_ms));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::timed_out);

    // This address makes ZeroMQ throw, which maps to failed rather than timed_out. Only the prefix
    // is checked, since the rest of the text comes from the library.
    EXPECT_FALSE(adapter.prepare_connection("tcp://server-1:5555", short_timeout_ms));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::failed);
    EXPECT_EQ(adapter.error_state().message.rfind("zmq::error_t : ", 0), 0u) << adapter.error_state().message;

    EXPECT_TRUE(adapter.prepare_connection(server.address(), normal_timeout_ms));
    EXPECT_EQ(trellan::to_string(adapter.error_state()), "[no_error] ");
}

// Each rule runs once, in the order added, so the three LOAD_CONFIG requests below meet, in turn,
// an unreadable three-byte frame, a forgotten client and no answer at all.
TEST_F(RequestBrokerAdapterTest, RequestFailuresAgainstARealServer) {
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::raw_frame({1, 2, 3}), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::forget_client(), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::silent(), 1);
    ASSERT_TRUE(adapter.prepare_connection(server.address(), testkit::REPLY_TIMEOUT_MS));

    Message reply;
    Message request = load_config();
    EXPECT_FALSE(adapter.send_request(request, reply));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::bad_reply);

    request = load_config();
    EXPECT_FALSE(adapter.send_request(request, reply));
    EXPECT_EQ(trellan::to_string(adapter.error_state()),
              "[timed_out] Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart.");

    request = load_config();
    EXPECT_FALSE(adapter.send_request(request, reply));
    EXPECT_EQ(trellan::to_string(adapter.error_state()),
              "[timed_out] Timeout waiting for reply to request: LOAD_CONFIG");

    // The socket still waits for the lost reply: ZeroMQ refuses the next send.
    request = load_config();
    EXPECT_FALSE(adapter.send_request(request, reply));
    EXPECT_EQ(trellan::to_string(adapter.error_state()),
              "[failed] zmq::error_t : Operation cannot be accomplished in current state");

    // A new connection recovers; the rules have run out, so the server's own
    // answer to LOAD_CONFIG follows.
    ASSERT_TRUE(adapter.prepare_connection(server.address(), testkit::REPLY_TIMEOUT_MS));
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::BAD_REQUEST, "no such file"), 1);
    request = load_config();
    EXPECT_FALSE(adapter.send_request(request, reply));
    EXPECT_EQ(trellan::to_string(adapter.error_state()),
              "[bad_request] Bad request message: LOAD_CONFIG. no such file");

    // A SUCCESS reply makes send_request return true, leaves that reply in reply and clears the
    // error state left by the bad request.
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::SUCCESS), 1);
    request = load_config();
    EXPECT_TRUE(adapter.send_request(request, reply));
    EXPECT_EQ(reply.get_type(), MessageType::SUCCESS);
    EXPECT_EQ(trellan::to_string(adapter.error_state()), "[no_error] ");
}

// The connection's own ping counts as recent traffic, so a call right after it succeeds without
// sending. After more than a second of quiet, the call sends a ping under the given client id and
// requires an echo.
TEST_F(RequestBrokerAdapterTest, QuietLineHeartbeatMustBeEchoed) {
    const auto connecting = std::chrono::steady_clock::now();
    ASSERT_TRUE(adapter.prepare_connection(server.address(), normal_timeout_ms));
    EXPECT_TRUE(adapter.ping_server_if_quiet("client-7"));
    // Within a second of the connection's ping nothing is sent.
    const size_t sent = server.requests().size();
    // Checked only when the test really finished within the second; on a slow machine the quiet
    // period could pass and a ping could rightly be sent.
    if (testkit::still_within(connecting, std::chrono::seconds(1))) {
        EXPECT_EQ(sent, 1u);
    }

    server.add_rule(MessageType::HEARTBEAT_PING, Behaviour::reply(MessageType::NOT_READY), 1);
    // Sleeping past the one-second quiet period forces the next call to send a ping, which meets
    // the NOT_READY rule.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_FALSE(adapter.ping_server_if_quiet("client-7"));
    EXPECT_EQ(trellan::to_string(adapter.error_state()),
              "[invalid_response] invalid response from server, expected: HEARTBEAT_ECHO, received: NOT_READY");
    const auto requests = server.requests();
    // Exactly one new request has arrived since the count was taken, and it must be the ping.
    ASSERT_EQ(requests.size(), sent + 1);
    EXPECT_EQ(requests[sent].type, MessageType::HEARTBEAT_PING);
    EXPECT_EQ(requests[sent].client_id, "client-7");
}

}  // namespace
