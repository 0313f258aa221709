// The request broker against a real ZeroMQ peer: the test basecall server on
// loopback TCP or ipc://, or an endpoint where nobody listens.

#include "ipc_tools/request_broker.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/contract.h"
#include "common/synchronisation.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "wire_fixtures.h"
#include "wire_table.h"

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;
using ipc_tools::RequestBroker;
using test_server::Behaviour;
using test_server::TestBasecallServer;

// Short polls keep the time-out paths quick where nothing can answer.
constexpr uint32_t short_timeout_ms = 50;
constexpr uint32_t normal_timeout_ms = 2000;

// The process id keeps endpoints of parallel test runs apart. Nothing binds to the "nobody"
// endpoint, so connecting there finds no peer.
std::string unused_ipc_endpoint(const std::string& name) {
    return "ipc:///tmp/trellan-broker-test-" + std::to_string(::getpid()) + "-" + name;
}

// Returns what() of an Error thrown by send_request, or a text naming the type that was not
// thrown, so a single EXPECT_EQ covers both outcomes. Exceptions of any other type propagate and
// fail the test.
template <typename Error>
std::string error_text_of(RequestBroker& broker, Message& request, Message& reply) {
    try {
        broker.send_request(request, reply);
    } catch (const Error& error) {
        return error.what();
    }
    return "<no " + std::string(typeid(Error).name()) + " thrown>";
}

// Each test gets a fresh server and broker. The broker, declared after the server, is destroyed
// before it.
class RequestBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    }

    // Sends LOAD_CONFIG, which the rules of each test answer.
    Message load_config(const std::string& client_id = "") {
        return Message(MessageType::LOAD_CONFIG, client_id, 0, "dna_r10");
    }

    TestBasecallServer server;
    RequestBroker broker;
};

// prepare_connection sends one HEARTBEAT_PING with client id "0", value 0 and empty text, which
// the server records as its first request.
TEST_F(RequestBrokerTest, ConnectionOpensWithAHeartbeatPingFromClientZero) {
    broker.prepare_connection(server.address(), normal_timeout_ms);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type, MessageType::HEARTBEAT_PING);
    EXPECT_EQ(requests[0].client_id, "0");
    EXPECT_EQ(requests[0].value, 0u);
    EXPECT_EQ(requests[0].text, "");
}

TEST_F(RequestBrokerTest, EveryAddressFormReachesTheServer) {
    const std::string port = server.address().substr(server.address().find(':') + 1);
    for (const std::string& address : {server.address(), port}) {
        broker.prepare_connection(address, normal_timeout_ms);
    }
    TestBasecallServer ipc_server({unused_ipc_endpoint("ipc-server")});
    broker.prepare_connection(ipc_server.address(), normal_timeout_ms);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(ipc_server.requests().size(), 1u);
}

TEST_F(RequestBrokerTest, RepliesOfAnyOtherTypeAreReturned) {
    // Each single-use rule answers one LOAD_CONFIG, in the order added, as the loop's expectations
    // show.
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::not_ready(), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::loading(), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::REQUEST_FAILED, "no such file"), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::SUCCESS), 1);
    broker.prepare_connection(server.address(), normal_timeout_ms);

    // None of these reply types makes send_request throw: the reply is handed back for the caller
    // to interpret.
    for (const auto expected :
         {MessageType::NOT_READY, MessageType::LOADING, MessageType::REQUEST_FAILED, MessageType::SUCCESS}) {
        Message request = load_config("client-1");
        Message reply;
        broker.send_request(request, reply);
        EXPECT_EQ(reply.get_type(), expected);
        // Sending consumes the request, which is left empty with type UNSET.
        EXPECT_TRUE(request.empty());
        EXPECT_EQ(request.get_type(), MessageType::UNSET);
    }
    const auto requests = server.requests();
    // There are five requests: the connection's ping and four LOAD_CONFIGs. Index 1 is the first
    // LOAD_CONFIG, carrying the given client id and text.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].type, MessageType::LOAD_CONFIG);
    EXPECT_EQ(requests[1].client_id, "client-1");
    EXPECT_EQ(requests[1].text, "dna_r10");
}

TEST_F(RequestBrokerTest, SilenceIsATimeoutAndTheSocketNeedsANewConnection) {
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::silent(), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::SUCCESS), 1);
    broker.prepare_connection(server.address(), testkit::REPLY_TIMEOUT_MS);

    Message request = load_config();
    Message reply;
    EXPECT_EQ(error_text_of<ipc_tools::TimeoutError>(broker, request, reply),
              "Timeout waiting for reply to request: LOAD_CONFIG");
    // The request is consumed even though no reply came.
    EXPECT_EQ(request.get_type(), MessageType::UNSET);

    // The socket still waits for the lost reply.
    Message next = load_config();
    // The unanswered exchange leaves the socket unable to send, and ZeroMQ itself throws until
    // prepare_connection opens a new connection.
    EXPECT_THROW(broker.send_request(next, reply), zmq::error_t);

    broker.prepare_connection(server.address(), testkit::REPLY_TIMEOUT_MS);
    Message again = load_config();
    broker.send_request(again, reply);
    EXPECT_EQ(reply.get_type(), MessageType::SUCCESS);
}

TEST_F(RequestBrokerTest, ClientNotRecognisedIsATimeoutWithTheSocketStillUsable) {
    // The broker hands back the CLIENT_NOT_RECOGNISED reply and then throws TimeoutError. Because
    // a reply was read, the exchange is complete and no reconnection is needed.
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::forget_client(), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::SUCCESS));
    broker.prepare_connection(server.address(), normal_timeout_ms);

    Message request = load_config("client-1");
    Message reply;
    EXPECT_EQ(error_text_of<ipc_tools::TimeoutError>(broker, request, reply),
              "Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart.");
    EXPECT_EQ(reply.get_type(), MessageType::CLIENT_NOT_RECOGNISED);

    // The forgotten client stays forgotten; another one is served on the same socket.
    Message forgotten = load_config("client-1");
    EXPECT_THROW(broker.send_request(forgotten, reply), ipc_tools::TimeoutError);
    Message other = load_config("client-2");
    broker.send_request(other, reply);
    EXPECT_EQ(reply.get_type(), MessageType::SUCCESS);
}

// The BadRequest text appends the server's reason after "Bad request message: <type>. ", so an
// empty reason leaves the trailing space.
TEST_F(RequestBrokerTest, BadRequestCarriesTheServersReason) {
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::BAD_REQUEST, "config missing"), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::BAD_REQUEST), 1);
    broker.prepare_connection(server.address(), normal_timeout_ms);

    Message request = load_config();
    Message reply;
    EXPECT_EQ(error_text_of<ipc_tools::BadRequest>(broker, request, reply),
              "Bad request message: LOAD_CONFIG. config missing");
    // The first send consumed the request, so it is rebuilt before it is sent again.
    request = load_config();
    EXPECT_EQ(error_text_of<ipc_tools::BadRequest>(broker, request, reply), "Bad request message: LOAD_CONFIG. ");
    EXPECT_EQ(reply.get_type(), MessageType::BAD_REQUEST);
}

TEST_F(RequestBrokerTest, UnreadableRepliesAreBadReplies) {
    const uint32_t zero = 0;
    struct Case {
        std::vector<uint8_t> frame;
        std::string text;
    };
    // Two kinds of failure are expected. uninterpretable is a frame read as a message of an
    // unusable type, whose name is quoted. parse_error is a frame that fails verification as a
    // MessageData.
    const std::string parse_error = "Error parsing reply from server for request: LOAD_CONFIG. ";
    const std::string uninterpretable = "Could not interpret message from server for request: LOAD_CONFIG. Reply: ";
    const Case cases[] = {
            {{}, uninterpretable + "UNSET"},
            {{8, 0, 0, 0, '0', '0', '2'}, uninterpretable + "UNSET"},
            {ipc_test::root_buffer(ipc_test::simple_reply, nullptr, "0019"), uninterpretable + "INVALID_PROTOCOL"},
            {ipc_test::root_buffer(ipc_test::read_block), uninterpretable + "UNSET"},
            {{0, 0, 0, 0, '0', '0', '2', '0'}, parse_error + "Invalid MessageData in Message."},
            {ipc_test::root_buffer(7, ipc_test::table_with_uint32(4, &zero)),
             parse_error + "Invalid MessageData in Message."},
    };
    for (const auto& c : cases) {
        // One single-use rule per case, added in case order, so the n-th LOAD_CONFIG gets the n-th
        // frame.
        server.add_rule(MessageType::LOAD_CONFIG, Behaviour::raw_frame(c.frame), 1);
    }
    broker.prepare_connection(server.address(), normal_timeout_ms);

    // Each bad reply was read, so the same socket carries the next request.
    for (const auto& c : cases) {
        Message request = load_config();
        Message reply;
        EXPECT_EQ(error_text_of<ipc_tools::BadReply>(broker, request, reply), c.text);
    }
}

TEST_F(RequestBrokerTest, PingAnsweredWronglyFailsTheConnection) {
    server.add_rule(MessageType::HEARTBEAT_PING, Behaviour::not_ready(), 1);
    try {
        broker.prepare_connection(server.address(), normal_timeout_ms);
        FAIL() << "connected";
    } catch (const ipc_tools::TimeoutError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to establish connection with address: tcp://" + server.address());
    }
    broker.prepare_connection(server.address(), normal_timeout_ms);
}

TEST_F(RequestBrokerTest, SilentServerFailsTheConnectionAndALaterOneSucceeds) {
    // The retry opens a new connection and works. A ping sent through send_request then returns
    // HEARTBEAT_ECHO.
    server.add_rule(MessageType::HEARTBEAT_PING, Behaviour::silent(), 1);
    EXPECT_THROW(broker.prepare_connection(server.address(), testkit::REPLY_TIMEOUT_MS), ipc_tools::TimeoutError);
    broker.prepare_connection(server.address(), testkit::REPLY_TIMEOUT_MS);
    Message request(MessageType::HEARTBEAT_PING, "client-1", 0, "");
    Message reply;
    broker.send_request(request, reply);
    EXPECT_EQ(reply.get_type(), MessageType::HEARTBEAT_ECHO);
}

// Without a peer, the ping goes unanswered within short_timeout_ms. The error quotes an ipc
// endpoint as given, with no prefix added.
TEST_F(RequestBrokerTest, EndpointWithoutServerTimesOut) {
    const std::string endpoint = unused_ipc_endpoint("nobody");
    try {
        broker.prepare_connection(endpoint, short_timeout_ms);
        FAIL() << "connected";
    } catch (const ipc_tools::TimeoutError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to establish connection with address: " + endpoint);
    }
}

// Both addresses make ZeroMQ throw zmq::error_t while the socket is set up, not TimeoutError.
TEST_F(RequestBrokerTest, EndpointsZeroMqRejectsFailWhileOpeningTheSocket) {
    for (const std::string address : {"tcp://server-1:5555", ""}) {
        EXPECT_THROW(broker.prepare_connection(address, short_timeout_ms), zmq::error_t) << address;
    }
}

// Sending before any prepare_connection, or sending an UNSET message, is a violation raised before
// anything goes out. The first request keeps its type, and the server records only the
// connection's ping.
TEST_F(RequestBrokerTest, ContractViolationsSendNothing) {
    Message request = load_config();
    Message reply;
    EXPECT_THROW(broker.send_request(request, reply), common::contract::ContractViolation);
    EXPECT_EQ(request.get_type(), MessageType::LOAD_CONFIG);

    broker.prepare_connection(server.address(), normal_timeout_ms);
    Message unset;
    EXPECT_THROW(broker.send_request(unset, reply), common::contract::ContractViolation);
    EXPECT_EQ(server.requests().size(), 1u);
}

// ZeroMQ refuses a frame over the limit as it arrives: the exchange ends as an
// unanswered one, and the connection is good again once re-opened.
TEST_F(RequestBrokerTest, ReplyFramesOverTheLimitAreRefusedAsUnanswered) {
    // The limit is set before connecting. A frame of exactly 4096 bytes is received but is no
    // message, giving BadReply. A 4097-byte frame is dropped and looks like silence.
    constexpr int64_t limit = 4096;
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::raw_frame(std::vector<uint8_t>(limit, 'x')), 1);
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::raw_frame(std::vector<uint8_t>(limit + 1, 'x')), 1);
    broker.set_max_reply_size(limit);
    broker.prepare_connection(server.address(), testkit::REPLY_TIMEOUT_MS);
    Message reply;

    Message at_limit = load_config();
    EXPECT_EQ(error_text_of<ipc_tools::BadReply>(broker, at_limit, reply),
              "Could not interpret message from server for request: LOAD_CONFIG. Reply: INVALID_PROTOCOL")
            << "a frame of the limit arrives";
    Message over_limit = load_config();
    EXPECT_EQ(error_text_of<ipc_tools::TimeoutError>(broker, over_limit, reply),
              "Timeout waiting for reply to request: LOAD_CONFIG");

    // After the refused frame the socket is left as after a time-out, so a new connection is
    // needed before the next request.
    broker.prepare_connection(server.address(), normal_timeout_ms);
    Message next = load_config();
    broker.send_request(next, reply);
    EXPECT_EQ(reply.get_type(), MessageType::SUCCESS);
}

// ping_server_if_quiet pings with the given client id only once a second has passed since the last
// request. The count checks that depend on timing run only while still_within confirms the second
// has not run out, so a slow machine skips them instead of failing.
TEST_F(RequestBrokerTest, QuietLinePingFollowsTheOneSecondRule) {
    const auto connecting = std::chrono::steady_clock::now();
    broker.prepare_connection(server.address(), normal_timeout_ms);

    // Within a second of the connection's ping nothing is sent.
    broker.ping_server_if_quiet("client-1");
    const size_t sent = server.requests().size();
    if (testkit::still_within(connecting, std::chrono::seconds(1))) {
        EXPECT_EQ(sent, 1u);
    }

    // After a full second the line counts as quiet, so exactly one ping goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    broker.ping_server_if_quiet("client-1");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), sent + 1);
    EXPECT_EQ(requests[sent].type, MessageType::HEARTBEAT_PING);
    EXPECT_EQ(requests[sent].client_id, "client-1");

    // A failing ping throws like any request.
    server.add_rule(MessageType::HEARTBEAT_PING, Behaviour::not_ready(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto pinging = std::chrono::steady_clock::now();
    // A ping answered with NOT_READY throws InvalidResponse, naming both the expected and the
    // received type.
    try {
        broker.ping_server_if_quiet("client-1");
        FAIL() << "ping accepted";
    } catch (const ipc_tools::InvalidResponse& error) {
        EXPECT_STREQ(error.what(), "invalid response from server, expected: HEARTBEAT_ECHO, received: NOT_READY");
    }
    // The failed ping was still a request, so the line is not quiet now.
    broker.ping_server_if_quiet("client-1");
    if (testkit::still_within(pinging, std::chrono::seconds(1))) {
        EXPECT_EQ(server.requests().size(), sent + 2);
    }
}

// Another thread interrupts a broker waiting for a reply that never comes.
TEST_F(RequestBrokerTest, InterruptionEndsTheWaitAndSendsNothingMore) {
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::silent());
    // The broker and the interrupting thread share the flag. Once signalled, it also blocks later
    // sends and connections, as the second half shows.
    const auto interruption = std::make_shared<common::synchronisation::Flag>();
    broker.set_interruption(interruption);
    // Four polls of this would take four minutes: ending within one shows the interruption.
    constexpr std::chrono::milliseconds long_timeout{60'000};
    broker.prepare_connection(server.address(), long_timeout.count());
    std::thread interrupter([&] {
        // The ping and LOAD_CONFIG have arrived: the broker waits for the reply.
        EXPECT_TRUE(server.wait_for_requests(2, std::chrono::seconds(60)));
        interruption->signal();
    });

    const auto start = std::chrono::steady_clock::now();
    Message request = load_config();
    Message reply;
    EXPECT_EQ(error_text_of<ipc_tools::TimeoutError>(broker, request, reply),
              "Interrupted waiting for reply to request: LOAD_CONFIG");
    EXPECT_LT(std::chrono::steady_clock::now() - start, long_timeout);
    interrupter.join();

    // Neither a request nor the ping of a new connection goes out any more.
    Message next = load_config();
    // An interrupted broker refuses before sending. The request is not consumed, a new
    // connection's ping is refused the same way, and the server still holds only the first two
    // requests.
    EXPECT_EQ(error_text_of<ipc_tools::TimeoutError>(broker, next, reply),
              "Interrupted before sending request: LOAD_CONFIG");
    EXPECT_EQ(next.get_type(), MessageType::LOAD_CONFIG) << "not consumed: it was never handed over";
    try {
        broker.prepare_connection(server.address(), long_timeout.count());
        FAIL() << "connected";
    } catch (const ipc_tools::TimeoutError& error) {
        EXPECT_STREQ(error.what(), "Interrupted before sending request: HEARTBEAT_PING");
    }
    EXPECT_EQ(server.requests().size(), 2u);
}

// The wait is cut into short polls; a reply several of them late, but within
// the time-out, is read as before.
TEST(RequestBrokerPollSlices, AReplyArrivingAfterSeveralSlicesIsRead) {
    // A bare ZeroMQ REP socket stands in for the server. It echoes the connection's ping at once
    // and answers LOAD_CONFIG with SUCCESS 500 ms later.
    const std::string endpoint = unused_ipc_endpoint("late-reply");
    zmq::context_t context;
    zmq::socket_t peer(context, zmq::socket_type::rep);
    peer.set(zmq::sockopt::rcvtimeo, 60'000);  // a broker that never asks ends the test, not hangs it
    peer.bind(endpoint);
    std::thread answering([&peer] {
        const std::pair<MessageType, std::chrono::milliseconds> answers[] = {
                {MessageType::HEARTBEAT_ECHO, std::chrono::milliseconds(0)},
                {MessageType::SUCCESS, std::chrono::milliseconds(500)},
        };
        for (const auto& [type, delay] : answers) {
            zmq::message_t request;
            // An empty result means the 60-second receive time-out passed without a request, so
            // the thread ends.
            if (!peer.recv(request)) {
                return;
            }
            std::this_thread::sleep_for(delay);
            Message answer(type, "", 0, "");
            zmq::message_t frame;
            // The reply is serialised into a ZeroMQ frame exactly as the broker would send it.
            answer.transfer_to_zmq(frame);
            peer.send(frame, zmq::send_flags::none);
        }
    });

    RequestBroker broker;
    // The flag is never signalled, so only the reply or the time-out can end this wait. A reply
    // 500 ms late must therefore be read within the 1000 ms time-out.
    broker.set_interruption(std::make_shared<common::synchronisation::Flag>());
    // Slices of 100 ms counted as polls would give up after 400 ms. Failures
    // are expectations, so that the answering thread is always joined.
    EXPECT_NO_THROW(broker.prepare_connection(endpoint, 1000));
    Message request(MessageType::LOAD_CONFIG, "", 0, "dna_r10");
    Message reply;
    EXPECT_NO_THROW(broker.send_request(request, reply));
    EXPECT_EQ(reply.get_type(), MessageType::SUCCESS);
    answering.join();
}

}  // namespace
