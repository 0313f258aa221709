// The test basecall server as later tests rely on it: what it records, how it
// stops, and the executable's command-line contract.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_tools/request_broker.h"
#include "testing/test_basecall_server.h"

extern char** environ;

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;
using test_server::Behaviour;
using test_server::TestBasecallServer;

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
    broker.prepare_connection(server.address(), 2000);

    Message request = raw_block_request();
    Message reply;
    broker.send_request(request, reply);
    EXPECT_EQ(reply.get_type(), MessageType::RAW_BLOCK_ACCEPTED);

    const auto requests = server.requests();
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
    TestBasecallServer server({"tcp://127.0.0.1:*", std::chrono::milliseconds(100)});
    ASSERT_TRUE(server.wait_until_stopped(std::chrono::seconds(5)));
    ipc_tools::RequestBroker broker;
    EXPECT_THROW(broker.prepare_connection(server.address(), 50), ipc_tools::TimeoutError);
}

TEST(TestBasecallServer, RefusesInprocEndpoints) {
    EXPECT_THROW(TestBasecallServer({"inproc://server"}), std::invalid_argument);
}

// Runs the executable with its standard output on a pipe.
struct ServerProcess {
    explicit ServerProcess(const std::vector<std::string>& arguments) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::vector<char*> argv = {const_cast<char*>(TRELLAN_TEST_SERVER_PATH)};
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, TRELLAN_TEST_SERVER_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        output = fdopen(pipe_fds[0], "r");
    }
    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait_for_exit();
        }
        if (output != nullptr) {
            fclose(output);
        }
    }
    std::string first_line() {
        char line[256] = {};
        if (fgets(line, sizeof line, output) == nullptr) {
            return {};
        }
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    int wait_for_exit() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    FILE* output = nullptr;
};

TEST(TestServerExecutable, ServesItsRulesUntilTerminated) {
    ServerProcess process({"--lifetime", "60", "--rule", "LOAD_CONFIG=reply:SUCCESS"});
    ASSERT_GT(process.pid, 0);
    const std::string address = process.first_line();
    ASSERT_FALSE(address.empty());

    ipc_tools::RequestBroker broker;
    broker.prepare_connection(address, 2000);
    Message request(MessageType::LOAD_CONFIG, "", 0, "dna_r10");
    Message reply;
    broker.send_request(request, reply);
    EXPECT_EQ(reply.get_type(), MessageType::SUCCESS);

    kill(process.pid, SIGTERM);
    EXPECT_EQ(process.wait_for_exit(), 0);
}

TEST(TestServerExecutable, RefusesBadArguments) {
    ServerProcess process({"--rule", "NOT_A_TYPE=silent"});
    ASSERT_GT(process.pid, 0);
    EXPECT_EQ(process.first_line(), "");
    EXPECT_EQ(process.wait_for_exit(), 2);
}

}  // namespace
