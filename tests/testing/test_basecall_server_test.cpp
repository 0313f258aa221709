// The test basecall server as later tests rely on it: what it records, how it
// stops, and the executable's command-line contract.

#include "testing/test_basecall_server.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_tools/broker_errors.h"
#include "ipc_tools/connected_info.h"
#include "ipc_tools/connection_info.h"
#include "ipc_tools/request_broker.h"
#include "testing/server_process.h"

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;
using test_server::Behaviour;
using test_server::TestBasecallServer;

// Builds a PASS_NEXT_RAW_BLOCK request from client "client-1" with a distinct value in every
// field, so each recorded field can be checked against its own value. The duplex pairing carries
// channel 12 and run id "run-9". The scaling override and sequencing kit are left unset, so the
// recording must show them as empty.
Message raw_block_request() {
    flatbuffers::FlatBufferBuilder builder;
    const std::vector<int16_t> samples = {1, -2, 3};
    const auto read_id = builder.CreateString("read-1");
    const auto raw_data = builder.CreateVector(samples);
    const auto pairing = zorvan_ipc::CreateDuplexPairingData(builder, 12, 3, builder.CreateString("run-9"));
    zorvan_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(zorvan_ipc::ReadBlockType::PASS_NEXT_RAW_BLOCK);
    block.add_read_tag(77);
    block.add_block_index(1);
    block.add_block_count(2);
    block.add_duration(6);
    block.add_daq_offset(1.5f);
    block.add_read_id(read_id);
    block.add_raw_data(raw_data);
    block.add_duplex_pairing(pairing);
    // 1 << 40 is 1,099,511,627,776, which needs more than 32 bits, so the recorded start_time
    // proves that all 64 bits are kept.
    block.add_start_time(1ull << 40);
    const auto content = block.Finish();
    zorvan_ipc::FinishMessageDataBuffer(
            builder, zorvan_ipc::CreateMessageData(builder, nullptr, builder.CreateString("client-1"),
                                                   zorvan_ipc::Content::ReadBlockData, content.Union()));
    return Message(builder);
}

TEST(TestBasecallServer, RecordsTheFieldsOfReadBlocks) {
    TestBasecallServer server;
    server.add_rule(MessageType::PASS_NEXT_RAW_BLOCK, Behaviour::reply(MessageType::RAW_BLOCK_ACCEPTED));
    ipc_tools::RequestBroker broker;
    // The rule makes the server answer each PASS_NEXT_RAW_BLOCK request with a RAW_BLOCK_ACCEPTED
    // reply.
    broker.prepare_connection(server.address(), 2000);

    Message request = raw_block_request();
    Message reply;
    broker.send_request(request, reply);
    EXPECT_EQ(reply.get_type(), MessageType::RAW_BLOCK_ACCEPTED);

    const auto requests = server.requests();
    // The test expects two recorded requests for one send_request: the connection set up by
    // prepare_connection records one of its own, so the block is at index 1.
    ASSERT_EQ(requests.size(), 2u);
    const auto& recorded = requests[1];
    EXPECT_EQ(recorded.type, MessageType::PASS_NEXT_RAW_BLOCK);
    EXPECT_EQ(recorded.client_id, "client-1");
    ASSERT_EQ(recorded.blocks.size(), 1u);
    const auto& block = recorded.blocks[0];
    EXPECT_EQ(block.type, MessageType::PASS_NEXT_RAW_BLOCK);
    EXPECT_EQ(block.read_tag, 77u);
    EXPECT_EQ(block.block_index, 1u);
    EXPECT_EQ(block.block_count, 2u);
    EXPECT_EQ(block.duration, 6u);
    EXPECT_EQ(block.daq_offset, 1.5f);
    EXPECT_EQ(block.read_id, "read-1");
    EXPECT_EQ(block.raw_data, (std::vector<int16_t>{1, -2, 3}));
    EXPECT_EQ(block.start_time, 1ull << 40);
    ASSERT_TRUE(block.duplex_pairing.has_value());
    EXPECT_EQ(block.duplex_pairing->channel, 12);
    EXPECT_EQ(block.duplex_pairing->run_id, "run-9");
    EXPECT_FALSE(block.scaling_override.has_value());
    EXPECT_FALSE(block.sequencing_kit.has_value());
}

TEST(TestBasecallServer, StopsByItselfAndThenNobodyAnswers) {
    // The options give a wildcard port and a lifetime of 100 ms, after which the server stops
    // without being told.
    TestBasecallServer server({"tcp://127.0.0.1:*", std::chrono::milliseconds(100)});
    ASSERT_TRUE(server.wait_until_stopped(std::chrono::seconds(5)));
    ipc_tools::RequestBroker broker;
    // With the server gone, the connection attempt waits for 50 and then throws TimeoutError
    // instead of hanging.
    EXPECT_THROW(broker.prepare_connection(server.address(), 50), ipc_tools::TimeoutError);
}

TEST(TestBasecallServer, RefusesInprocEndpoints) {
    EXPECT_THROW(TestBasecallServer({"inproc://server"}), std::invalid_argument);
}

// A server started in place of one that died hands out identifiers of its
// own and, when told to, does not take the read requests of its predecessor's
// clients, which then start again with a handshake.
TEST(TestBasecallServer, RestartedServerRefusesClientsOfItsPredecessor) {
    // The same handshake and requests run twice, first with a server that takes unknown clients
    // and then with one that refuses them.
    for (const bool refuse : {false, true}) {
        test_server::ServerOptions options;
        // With this prefix the first identifier handed out is "g2-client-1", which differs from
        // the predecessor's "client-1".
        options.client_id_prefix = "g2-client-";
        options.refuse_unknown_clients = refuse;
        TestBasecallServer server(options);
        ipc_tools::RequestBroker broker;
        broker.prepare_connection(server.address(), 2000);

        ipc_tools::ConnectionInfo registration;
        registration.config = "dna_test";
        // A CONNECT request with an empty client id and value 1, whose text is the registration's
        // connection string. The reply's text parses into the identifier assigned.
        Message connect(MessageType::CONNECT, "", 1, registration.build_connection_string());
        Message reply;
        broker.send_request(connect, reply);
        const auto connected =
                ipc_tools::ConnectedInfo::parse(reply.get_message_data()->content_as_SimpleReplyData()->text()->str());
        ASSERT_TRUE(connected.has_value());
        EXPECT_EQ(connected->client_uid, "g2-client-1");

        Message registered(MessageType::GET_FIRST_CALLED_BLOCK, "g2-client-1", 0, "");
        broker.send_request(registered, reply);
        // The registered client's read request is answered in both runs; with no reads queued, the
        // answer is NONE_PENDING.
        EXPECT_EQ(reply.get_type(), MessageType::NONE_PENDING) << refuse;

        Message predecessors(MessageType::GET_FIRST_CALLED_BLOCK, "client-1", 0, "");
        if (refuse) {
            // The refusing server sends no reply to the unknown client, so the broker gives up
            // with TimeoutError.
            EXPECT_THROW(broker.send_request(predecessors, reply), ipc_tools::TimeoutError);
        } else {
            broker.send_request(predecessors, reply);
            EXPECT_EQ(reply.get_type(), MessageType::NONE_PENDING);
        }
        // Handshake requests and heartbeats are not read requests: served for anyone.
        Message ping(MessageType::HEARTBEAT_PING, "client-1", 0, "");
        broker.send_request(ping, reply);
        EXPECT_EQ(reply.get_type(), MessageType::HEARTBEAT_ECHO) << refuse;
    }
}

// The executable as the build made it.
struct ServerProcess : testkit::ServerProcess {
    // TRELLAN_TEST_SERVER_PATH comes from the build and names the executable under test.
    explicit ServerProcess(const std::vector<std::string>& arguments)
            : testkit::ServerProcess(TRELLAN_TEST_SERVER_PATH, arguments) {}
};

TEST(TestServerExecutable, ServesItsRulesUntilTerminated) {
    // A 60 lifetime keeps the process alive for the whole test. The rule argument has the form
    // TYPE=behaviour:REPLY.
    ServerProcess process({"--lifetime", "60", "--rule", "LOAD_CONFIG=reply:SUCCESS"});
    ASSERT_GT(process.pid, 0);
    // The process prints its address as the first line of its standard output, and the broker
    // connects to that address.
    const std::string address = process.first_line();
    ASSERT_FALSE(address.empty());

    ipc_tools::RequestBroker broker;
    broker.prepare_connection(address, 2000);
    Message request(MessageType::LOAD_CONFIG, "", 0, "dna_r10");
    Message reply;
    broker.send_request(request, reply);
    EXPECT_EQ(reply.get_type(), MessageType::SUCCESS);

    // The test expects the process to exit with code 0 after SIGTERM, not to be ended by the
    // signal.
    kill(process.pid, SIGTERM);
    EXPECT_EQ(process.wait_for_exit(), 0);
}

TEST(TestServerExecutable, RefusesBadArguments) {
    // An unknown message type name in a rule is an argument error: the test expects no address
    // line and exit code 2.
    ServerProcess process({"--rule", "NOT_A_TYPE=silent"});
    ASSERT_GT(process.pid, 0);
    EXPECT_EQ(process.first_line(), "");
    EXPECT_EQ(process.wait_for_exit(), 2);
}

TEST(TestServerExecutable, HelpPrintsTheUsageAndStartsNothing) {
    for (const char* option : {"--help", "-h"}) {
        ServerProcess process({"--lifetime", "60", option});
        ASSERT_GT(process.pid, 0);
        // Help takes precedence over the lifetime given before it: the test expects the usage line
        // and then exit code 0, with no address printed.
        EXPECT_EQ(process.first_line(), "usage: trellan_test_server --help") << option;
        EXPECT_EQ(process.wait_for_exit(), 0) << option;
    }
}

}  // namespace
