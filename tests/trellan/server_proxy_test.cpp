// The one-shot server queries against the test basecall server: results,
// wrong reply types with their texts, the help-text split, and dead addresses.

#include "trellan/server_proxy.h"

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/contract.h"
#include "ipc_tools/broker_errors.h"
#include "testing/called_blocks.h"
#include "testing/server_catalogue.h"
#include "testing/test_basecall_server.h"

namespace {

using ipc_tools::MessageType;
using test_server::Behaviour;
using test_server::TestBasecallServer;
namespace proxy = trellan::server_proxy;

// Generous reply timeout for queries that should succeed. The failure tests pass 50 ms instead.
constexpr uint32_t timeout_ms = 2000;

// Runs a query and returns the what() text of the expected exception type. Other exception types
// propagate. If nothing is thrown, a marker string is returned so that the comparison fails with a
// readable value.
template <typename Error>
std::string error_text_of(const std::function<void()>& query) {
    try {
        query();
    } catch (const Error& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

class ServerProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes contract violations throw instead of ending the process, so a broken precondition
        // fails only the test.
        common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    }

    // The one request after the opening ping.
    test_server::RecordedRequest only_request() const {
        // Every query first sends a heartbeat ping under client id "0", then exactly one request.
        // The fixture builds a new server for each test, so the log holds only that test's
        // traffic. at() throws if fewer than two requests were recorded.
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests.at(0).type, MessageType::HEARTBEAT_PING);
        EXPECT_EQ(requests.at(0).client_id, "0");
        return requests.at(1);
    }

    // Constructed anew for each test. Its default replies supply the kits, help text and state
    // text that the tests expect.
    TestBasecallServer server;
};

TEST_F(ServerProxyTest, BarcodeKitsComeBackInTheServersOrder) {
    const auto kits = proxy::get_barcode_kits(server.address(), timeout_ms);
    ASSERT_EQ(kits.size(), 2u);
    EXPECT_EQ(kits[0].kit_name, "TEST-KIT-1");
    EXPECT_EQ(kits[0].first_index, 1);
    EXPECT_EQ(kits[0].last_index, 12);
    EXPECT_FALSE(kits[0].is_both_ends);
    EXPECT_FALSE(kits[0].naming_flag);
    EXPECT_EQ(kits[0].name_format, "barcode%02i");
    EXPECT_EQ(kits[1].kit_name, "TEST-KIT-2");
    EXPECT_TRUE(kits[1].is_both_ends);
    EXPECT_TRUE(kits[1].naming_flag);
    EXPECT_EQ(kits[1].first_index, 13);
    EXPECT_EQ(kits[1].name_format, "BC%02i");

    // A one-shot query sends no client id, value or text with the kit request.
    const auto request = only_request();
    EXPECT_EQ(request.type, MessageType::GET_BARCODE_KITS);
    EXPECT_EQ(request.client_id, "");
    EXPECT_EQ(request.value, 0u);
    EXPECT_EQ(request.text, "");
}

TEST_F(ServerProxyTest, ReplyWithoutKitListGivesNoKits) {
    // A config-data reply with empty lists carries no kit vector, and the proxy gives back an
    // empty result instead of an error.
    server.add_rule(MessageType::GET_BARCODE_KITS,
                    Behaviour::raw_frame(testkit::frame_bytes(test_server::config_data_reply({}, {}, {}))));
    EXPECT_TRUE(proxy::get_barcode_kits(server.address(), timeout_ms).empty());
}

TEST_F(ServerProxyTest, StatisticsCarryEveryCounterAndClient) {
    // 1 << 40 checks that the lifetime counter is read as 64 bits. Each client pair lists its
    // input read count, then its output read count.
    test_server::ServerCounts counts{1ull << 40, 7, 3, 2, {{5, 4}, {0, 9}}};
    // The final 1 limits the rule to one request, so the second query below gets the server's
    // default reply, which leaves the counters and client list out.
    server.add_rule(MessageType::GET_STATISTICS,
                    Behaviour::raw_frame(testkit::frame_bytes(test_server::statistics_reply(counts))), 1);
    const auto stats = proxy::get_server_statistics(server.address(), timeout_ms);
    EXPECT_EQ(stats.lifetime_reads_in, 1ull << 40);
    EXPECT_EQ(stats.lifetime_reads_out, 7u);
    EXPECT_EQ(stats.period_reads_in, 3u);
    EXPECT_EQ(stats.period_reads_out, 2u);
    ASSERT_EQ(stats.client_statistics.size(), 2u);
    EXPECT_EQ(stats.client_statistics[0].input_read_count, 5u);
    EXPECT_EQ(stats.client_statistics[0].output_read_count, 4u);
    EXPECT_EQ(stats.client_statistics[1].input_read_count, 0u);
    EXPECT_EQ(stats.client_statistics[1].output_read_count, 9u);
    const auto request = only_request();
    EXPECT_EQ(request.type, MessageType::GET_STATISTICS);
    EXPECT_EQ(request.value, 0u);

    // Omitted counters and list read as zero and empty.
    const auto empty = proxy::get_server_statistics(server.address(), timeout_ms);
    EXPECT_EQ(empty.lifetime_reads_in, 0u);
    EXPECT_EQ(empty.period_reads_out, 0u);
    EXPECT_TRUE(empty.client_statistics.empty());
}

TEST_F(ServerProxyTest, InternalStateIsTheReplyText) {
    EXPECT_EQ(proxy::get_server_internal_state(server.address(), timeout_ms), "{\"server\":\"test\"}");
    const auto request = only_request();
    // The internal state is requested as a QUERY whose value is 1. The help query below uses value
    // 2.
    EXPECT_EQ(request.type, MessageType::QUERY);
    EXPECT_EQ(request.client_id, "");
    EXPECT_EQ(request.value, 1u);
    EXPECT_EQ(request.text, "");
}

TEST_F(ServerProxyTest, HelpAndVersionSplitAtTheLastNewline) {
    std::string help;
    std::string version;
    proxy::get_server_minimap_help_and_version(help, version, server.address(), timeout_ms);
    // Everything before the last newline is the help text, which keeps its own inner newlines.
    // What follows the last newline is the version.
    EXPECT_EQ(help, "Usage: minimap2 [options]\n  -k INT  k-mer size");
    EXPECT_EQ(version, "2.26-test");
    const auto request = only_request();
    EXPECT_EQ(request.type, MessageType::QUERY);
    EXPECT_EQ(request.value, 2u);
}

TEST_F(ServerProxyTest, HelpWithoutVersionLeavesTheOutputsAlone) {
    // A text with no newline, one whose last newline ends the text, and an empty text: none of
    // them has a version after a last newline.
    for (const std::string text : {"no newline at all", "help\nends in a newline\n", ""}) {
        server.add_rule(MessageType::QUERY, Behaviour::reply(MessageType::RESPONSE, text), 1);
        std::string help = "old help";
        std::string version = "old version";
        EXPECT_EQ(error_text_of<ipc_tools::InvalidResponse>([&] {
                      proxy::get_server_minimap_help_and_version(help, version, server.address(), timeout_ms);
                  }),
                  "Could not retrieve minimap help from server, invalid reply, missing version information")
                << text;
        // The outputs are written only after a successful split, so a refused reply leaves the
        // caller's strings as they were.
        EXPECT_EQ(help, "old help");
        EXPECT_EQ(version, "old version");
    }
}

// Each rule serves one request, so the cases run in order without affecting each other. Only the
// minimap help error appends the reply's own text after the reply type; the other queries name the
// type alone.
TEST_F(ServerProxyTest, WrongReplyTypesNameTheReply) {
    const std::string address = server.address();
    std::string help;
    std::string version;
    const struct {
        MessageType request;
        Behaviour behaviour;
        std::function<void()> query;
        std::string text;
    } cases[] = {
            {MessageType::GET_BARCODE_KITS, Behaviour::reply(MessageType::REQUEST_FAILED, "x"),
             [&] { proxy::get_barcode_kits(address, timeout_ms); },
             "Could not retrieve barcode kits from server, invalid reply: REQUEST_FAILED"},
            {MessageType::GET_STATISTICS, Behaviour::reply(MessageType::REQUEST_FAILED, "x"),
             [&] { proxy::get_server_statistics(address, timeout_ms); },
             "Could not retrieve statistics from server, invalid reply: REQUEST_FAILED"},
            {MessageType::GET_STATISTICS, Behaviour::reply(MessageType::RESPONSE),
             [&] { proxy::get_server_statistics(address, timeout_ms); },
             "Could not retrieve statistics from server, invalid reply: RESPONSE"},
            {MessageType::QUERY, Behaviour::reply(MessageType::REQUEST_FAILED, "not now"),
             [&] { proxy::get_server_internal_state(address, timeout_ms); },
             "Could not retrieve state from server, invalid reply: REQUEST_FAILED"},
            {MessageType::QUERY, Behaviour::reply(MessageType::REQUEST_FAILED, "no aligner loaded"),
             [&] { proxy::get_server_minimap_help_and_version(help, version, address, timeout_ms); },
             "Could not retrieve minimap help from server, invalid reply: REQUEST_FAILED no aligner loaded"},
            {MessageType::QUERY, Behaviour::reply(MessageType::SUCCESS, "ignored"),
             [&] { proxy::get_server_minimap_help_and_version(help, version, address, timeout_ms); },
             "Could not retrieve minimap help from server, invalid reply: SUCCESS"},
    };
    for (const auto& c : cases) {
        server.add_rule(c.request, c.behaviour, 1);
        EXPECT_EQ(error_text_of<ipc_tools::InvalidResponse>(c.query), c.text);
    }
}

TEST_F(ServerProxyTest, BrokerFailuresPassThrough) {
    server.add_rule(MessageType::GET_STATISTICS, Behaviour::reply(MessageType::BAD_REQUEST, "busy"), 1);
    // BAD_REQUEST replies and silence surface as the broker's own BadRequest and TimeoutError, not
    // wrapped into InvalidResponse.
    EXPECT_EQ(error_text_of<ipc_tools::BadRequest>([&] { proxy::get_server_statistics(server.address(), timeout_ms); }),
              "Bad request message: GET_STATISTICS. busy");
    server.add_rule(MessageType::GET_STATISTICS, Behaviour::silent(), 1);
    // The silent rule never replies, so the short 50 ms timeout fires.
    EXPECT_EQ(error_text_of<ipc_tools::TimeoutError>([&] { proxy::get_server_statistics(server.address(), 50); }),
              "Timeout waiting for reply to request: GET_STATISTICS");
}

TEST_F(ServerProxyTest, DeadAddressTimesOutAndTheNextQueryStartsAfresh) {
    // An ipc path no process binds. The process id keeps concurrent test runs from sharing it.
    const std::string nobody = "ipc:///tmp/trellan-proxy-test-nobody-" + std::to_string(::getpid());
    // A connection that never comes up is reported as a TimeoutError naming the address.
    const std::string expected = "Failed to establish connection with address: " + nobody;
    std::string help;
    std::string version;
    const std::vector<std::function<void()>> queries = {
            [&] { proxy::get_barcode_kits(nobody, 50); },
            [&] { proxy::get_server_statistics(nobody, 50); },
            [&] { proxy::get_server_internal_state(nobody, 50); },
            [&] { proxy::get_server_minimap_help_and_version(help, version, nobody, 50); },
    };
    for (const auto& query : queries) {
        EXPECT_EQ(error_text_of<ipc_tools::TimeoutError>(query), expected);
    }
    // After four failed connections, a query to the live server still succeeds, so no failed
    // connection is left behind.
    EXPECT_EQ(proxy::get_barcode_kits(server.address(), timeout_ms).size(), 2u);
}

TEST(ServerProxyExtraction, AbsentFieldsReadAsEmptyOrZero) {
    flatbuffers::FlatBufferBuilder builder;
    // A table built with no fields set, so every accessor falls back to its default.
    builder.Finish(zorvan_ipc::CreateBarcodeKitDefinition(builder));
    const auto kit = proxy::create_barcode_kit(
            *flatbuffers::GetRoot<zorvan_ipc::BarcodeKitDefinition>(builder.GetBufferPointer()));
    EXPECT_EQ(kit.kit_name, "");
    EXPECT_EQ(kit.first_index, 0);
    EXPECT_EQ(kit.last_index, 0);
    EXPECT_FALSE(kit.is_both_ends);
    EXPECT_FALSE(kit.naming_flag);
    EXPECT_EQ(kit.name_format, "");

    // A reply of another kind holds no kits.
    EXPECT_TRUE(proxy::extract_barcoding_arrangements(ipc_tools::Message(MessageType::RESPONSE, "", 0, "")).empty());
}

}  // namespace
