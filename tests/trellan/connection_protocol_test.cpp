// The connection handshake against the test basecall server: the requests it
// sends, the statuses it passes through, LOADING retries and their time limit,
// every refusal with its code and text, and DISCONNECT.

#include "trellan/connection_protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/contract.h"
#include "ipc_tools/connected_info.h"
#include "testing/called_blocks.h"
#include "testing/server_catalogue.h"
#include "testing/status_changes.h"
#include "testing/test_basecall_server.h"
#include "testing/wait.h"
#include "tests/common/trace_test_support.h"
#include "trellan/client_connection_state.h"
#include "trellan/handshake_error_states.h"

namespace {

using ipc_tools::ConnectionInfo;
using ipc_tools::Message;
using ipc_tools::MessageType;
using test_server::Behaviour;
using test_server::TestBasecallServer;
using trellan::ClientStatus;
using trellan::ConnectionError;

// Milliseconds to wait for each reply.
constexpr uint32_t reply_timeout_ms = 2000;
// Seconds the server may keep answering LOADING before a load step gives up.
constexpr uint32_t load_timeout_s = 180;

// What the public client sends for a connect with default parameters.
ConnectionInfo default_request() {
    ConnectionInfo request;
    request.config = "cfg";
    request.priority = 1;
    request.timeout_ms = 15000;
    // An empty barcode kit entry still gives CONNECT its trailing ">barcode_kits=" field.
    request.client_options.insert("barcode_kits", std::string());
    return request;
}

// A request that uses every step, with a barcode kit to be refused.
ConnectionInfo full_request() {
    ConnectionInfo request = default_request();
    request.barcode_kits = "kitA";
    request.align_ref = "/data/ref.mmi";
    request.minimap_opt_string = "-k 15";
    request.bed_file = "/data/targets.bed";
    // The kit has to be set in client_options as well, since that is where the CONNECT text gets
    // ">barcode_kits=kitA" from.
    request.client_options.insert("barcode_kits", request.barcode_kits);
    return request;
}

std::vector<MessageType> types_of(const std::vector<test_server::RecordedRequest>& requests) {
    std::vector<MessageType> types;
    for (const auto& request : requests) {
        types.push_back(request.type);
    }
    return types;
}

// The line of @p text that holds @p part, without its line end; empty when none does.
std::string line_containing(const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    if (at == std::string::npos) {
        return {};
    }
    // Searches back from the match for the preceding line end; with none, the line starts at 0.
    // For "a\nb|x\nc" and part "x", start is 2 and the result is "b|x".
    const auto begin = text.rfind('\n', at);
    const auto start = begin == std::string::npos ? 0 : begin + 1;
    // When no line end follows, find gives npos and substr runs to the end of the text.
    return text.substr(start, text.find('\n', at) - start);
}

class ConnectionProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With this policy a violated contract throws inside the test rather than ending the
        // process.
        common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
        state.register_change_handler(testkit::engine_handler(statuses));
        // Points the protocol at this fixture's server; tests that need another server call this
        // again.
        protocol.set_connection_params(server.address(), reply_timeout_ms);
    }

    // Changes reach the handler on the notifier thread; wait for @p count of them.
    std::vector<std::string> delivered_changes(size_t count) {
        // If fewer changes arrive before wait_until gives up, the shorter list is still returned,
        // so the comparison that follows fails and shows what did arrive.
        EXPECT_TRUE(testkit::wait_until([&] { return statuses.changes().size() >= count; }));
        return statuses.changes();
    }

    TestBasecallServer server;
    // Declared before the state, so that it outlives the state's notifier.
    testkit::StatusChanges statuses;
    trellan::ClientConnectionState state;
    // Members are built in declaration order, so the state already exists when the protocol is
    // constructed from it.
    trellan::ConnectionProtocol protocol{state};
};

TEST_F(ConnectionProtocolTest, DefaultConnectSendsTheExactSequence) {
    trace_test::LogCapture log;
    trellan::RequestBrokerAdapter* adapter = protocol.establish_server_connection(default_request(), load_timeout_s);
    ASSERT_NE(adapter, nullptr) << trellan::to_string(protocol.error_state());
    EXPECT_EQ(trellan::to_string(protocol.error_state()), "[no_error] ");

    const auto requests = server.requests();
    ASSERT_EQ(types_of(requests), (std::vector<MessageType>{MessageType::HEARTBEAT_PING, MessageType::LOAD_CONFIG,
                                                            MessageType::GET_CONFIGS, MessageType::CONNECT}));
    // Expected (client_id, value, text) per request: the first ping carries "0" as its id,
    // LOAD_CONFIG carries the config name, and CONNECT carries priority 1 as its value and the
    // config followed by its '>'-separated options.
    const std::vector<std::tuple<std::string, uint32_t, std::string>> fields = {
            {"0", 0, ""},
            {"", 0, "cfg"},
            {"", 0, ""},
            {"", 1, "cfg:>timeout_interval=15000>client_name=>barcode_kits="}};
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(requests[i].client_id, std::get<0>(fields[i])) << i;
        EXPECT_EQ(requests[i].value, std::get<1>(fields[i])) << i;
        EXPECT_EQ(requests[i].text, std::get<2>(fields[i])) << i;
    }

    // Without an index or a BED file their statuses are still passed through.
    EXPECT_EQ(delivered_changes(6),
              (std::vector<std::string>{"disconnected>preparing_connection", "preparing_connection>loading_config",
                                        "loading_config>loading_alignment_index",
                                        "loading_alignment_index>loading_bed_file", "loading_bed_file>connecting",
                                        "connecting>connected"}));

    // These details come from the test server's default catalogue entry for "cfg".
    const auto details = protocol.get_config_details();
    EXPECT_EQ(details.config_name, "cfg");
    EXPECT_EQ(details.model_stride, 5u);
    EXPECT_EQ(details.model_type, "test_model");
    EXPECT_EQ(details.model_version_id, "test_model_v1");
    EXPECT_FALSE(details.duplex);
    const auto connected = protocol.get_connected_info();
    EXPECT_EQ(connected.client_uid, "client-1");
    EXPECT_EQ(connected.server_version, "7.4.12-test");
    EXPECT_EQ(connected.minimap_version, "2.26-test");
    EXPECT_EQ(protocol.get_alignment_file_header(), "");

    EXPECT_NE(log.text().find("info|"), std::string::npos);
    EXPECT_NE(log.text().find("|Connecting to server as ''\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("|Connected to server as ''. Connection id: client-1\n"), std::string::npos);

    // A reconnection repeats everything on a fresh socket, through the same adapter.
    EXPECT_EQ(protocol.establish_server_connection(default_request(), load_timeout_s), adapter);
    EXPECT_EQ(server.requests().size(), 8u);
    EXPECT_EQ(server.requests()[4].type, MessageType::HEARTBEAT_PING);
    EXPECT_EQ(protocol.get_connected_info().client_uid, "client-2");
}

// A request with an index and a BED file adds LOAD_INDEX, GET_INDICES and LOAD_BED between
// GET_CONFIGS and CONNECT.
TEST_F(ConnectionProtocolTest, IndexAndBedFileAreLoadedBeforeConnecting) {
    ASSERT_NE(protocol.establish_server_connection(full_request(), load_timeout_s), nullptr)
            << trellan::to_string(protocol.error_state());
    const auto requests = server.requests();
    ASSERT_EQ(types_of(requests),
              (std::vector<MessageType>{MessageType::HEARTBEAT_PING, MessageType::LOAD_CONFIG, MessageType::GET_CONFIGS,
                                        MessageType::LOAD_INDEX, MessageType::GET_INDICES, MessageType::LOAD_BED,
                                        MessageType::CONNECT}));
    // The index text is the path followed by ":>minimap_opt_string=" and the aligner options.
    EXPECT_EQ(requests[3].text, "/data/ref.mmi:>minimap_opt_string=-k 15");
    EXPECT_EQ(requests[4].text, "");
    EXPECT_EQ(requests[5].text, "/data/targets.bed");
    EXPECT_EQ(requests[6].text, "cfg:>timeout_interval=15000>client_name=>barcode_kits=kitA");
    // The header comes from the index listing that GET_INDICES returns.
    EXPECT_EQ(protocol.get_alignment_file_header(), "@SQ\tSN:ref\tLN:1000\tUR:/data/ref.mmi\n");

    // Without aligner options the index text is the path alone.
    ConnectionInfo request = full_request();
    request.minimap_opt_string.clear();
    ASSERT_NE(protocol.establish_server_connection(request, load_timeout_s), nullptr);
    // The first handshake sent requests 0 to 6, and the second sent its ping, LOAD_CONFIG and
    // GET_CONFIGS as 7, 8 and 9, which makes 10 its LOAD_INDEX.
    EXPECT_EQ(server.requests()[10].type, MessageType::LOAD_INDEX);
    EXPECT_EQ(server.requests()[10].text, "/data/ref.mmi");
}

TEST_F(ConnectionProtocolTest, PriorityIsSentReversedBelowThree) {
    // Priorities below three are sent as 2 minus the priority, worked without 32-bit overflow: 0
    // gives 2, -1 gives 3, and INT_MIN gives 2 + 2^31 = 2147483650. Three and above are sent as
    // they are.
    const std::vector<std::pair<int32_t, uint32_t>> cases = {
            {0, 2}, {1, 1}, {2, 0}, {3, 3}, {7, 7}, {-1, 3}, {std::numeric_limits<int32_t>::min(), 2147483650u}};
    for (const auto& [priority, value] : cases) {
        ConnectionInfo request = default_request();
        request.priority = priority;
        ASSERT_NE(protocol.establish_server_connection(request, load_timeout_s), nullptr);
        const auto requests = server.requests();
        // Requests pile up across the handshakes, so the newest one must be this round's CONNECT.
        ASSERT_EQ(requests.back().type, MessageType::CONNECT);
        EXPECT_EQ(requests.back().value, value) << priority;
    }
}

TEST_F(ConnectionProtocolTest, LoadingIsRetriedEveryHalfSecond) {
    // The first two LOAD_CONFIG replies are LOADING, so it is sent three times with two
    // half-second pauses between, at least 1000 ms in all.
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::loading(), 2);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(protocol.establish_server_connection(default_request(), load_timeout_s), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(types_of(server.requests()),
              (std::vector<MessageType>{MessageType::HEARTBEAT_PING, MessageType::LOAD_CONFIG, MessageType::LOAD_CONFIG,
                                        MessageType::LOAD_CONFIG, MessageType::GET_CONFIGS, MessageType::CONNECT}));
    // loading_config is set once and held while the server loads.
    const auto changes = delivered_changes(6);
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[1], "preparing_connection>loading_config");
    EXPECT_EQ(changes[2], "loading_config>loading_alignment_index");
}

TEST_F(ConnectionProtocolTest, LoadingLongerThanTheLimitIsAFileLoadTimeout) {
    // Every LOAD_INDEX is answered LOADING, and the limit is one second.
    server.add_rule(MessageType::LOAD_INDEX, Behaviour::loading());
    EXPECT_EQ(protocol.establish_server_connection(full_request(), 1), nullptr);
    EXPECT_EQ(trellan::to_string(protocol.error_state()),
              "[file_load_timeout] Server did not process load request 'LOAD_INDEX' for file "
              "/data/ref.mmi:>minimap_opt_string=-k 15 within the 1s timeout. Try increasing "
              "server_file_load_timeout");
    // A failed step leaves the status at that step rather than moving it on or back.
    EXPECT_EQ(state.get_status(), ClientStatus::loading_alignment_index);
    // Tries at 0, 0.5 and 1 s, and one more when the third came back within the limit.
    const auto types = types_of(server.requests());
    const auto tries = std::count(types.begin(), types.end(), MessageType::LOAD_INDEX);
    EXPECT_GE(tries, 3);
    EXPECT_LE(tries, 4);
    EXPECT_EQ(types.back(), MessageType::LOAD_INDEX);  // nothing follows a failed step

    // With no time at all, the first LOADING ends it, unless it came back within
    // the same millisecond, which buys one more try.
    TestBasecallServer second_server;
    // A second server keeps this one's recorded requests apart; at most three arrive: the ping,
    // the first LOAD_CONFIG and possibly one more.
    second_server.add_rule(MessageType::LOAD_CONFIG, Behaviour::loading());
    protocol.set_connection_params(second_server.address(), reply_timeout_ms);
    EXPECT_EQ(protocol.establish_server_connection(default_request(), 0), nullptr);
    EXPECT_EQ(protocol.error_state().code, ConnectionError::file_load_timeout);
    EXPECT_LE(second_server.requests().size(), 3u);
}

TEST_F(ConnectionProtocolTest, LargeLoadLimitsDoNotWrapAround) {
    // 4,294,968 s is 704 ms more than 32-bit milliseconds can hold; wrapped, the
    // limit would end the loading after the second pause.
    server.add_rule(MessageType::LOAD_CONFIG, Behaviour::loading(), 3);
    // Three LOADING replies mean three pauses of half a second, which the unwrapped limit allows,
    // so the handshake must succeed.
    EXPECT_NE(protocol.establish_server_connection(default_request(), 4294968u), nullptr)
            << trellan::to_string(protocol.error_state());
}

// One handshake step answered badly: the handshake stops there with this code and text.
struct Refusal {
    const char* name;
    MessageType request;
    Behaviour behaviour;
    ClientStatus final_status;
    std::string error_text;
};

std::vector<Refusal> refusals() {
    using test_server::config_data_reply;
    using test_server::OfferedConfig;
    using test_server::OfferedIndex;
    using testkit::frame_bytes;
    // Each case runs against a fresh server on full_request, so every step can be reached. CONNECT
    // refusals quote the refused value from the request, and a CONNECTED reply lacking
    // minimap_version or with an empty client_uid cannot be parsed.
    return {
            {"config load fails", MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::REQUEST_FAILED, "no cfg"),
             ClientStatus::loading_config, "[basecall_config_unavailable] no cfg"},
            {"config load odd reply", MessageType::LOAD_CONFIG, Behaviour::reply(MessageType::NOT_READY),
             ClientStatus::loading_config,
             "[invalid_response] Error. Load request 'LOAD_CONFIG' received an invalid reply type: NOT_READY"},
            {"details odd reply", MessageType::GET_CONFIGS, Behaviour::reply(MessageType::SUCCESS),
             ClientStatus::loading_config,
             "[invalid_response] Could not get details from server (invalid reply type). SUCCESS"},
            {"config not listed", MessageType::GET_CONFIGS,
             Behaviour::raw_frame(frame_bytes(config_data_reply({OfferedConfig{"other"}}, {}, {}))),
             ClientStatus::loading_config,
             "[basecall_config_unavailable] could not retrieve details for config from server: cfg"},
            {"aligner options refused", MessageType::LOAD_INDEX,
             Behaviour::reply(MessageType::INVALID_ALIGNER_OPTIONS, "bad -k"), ClientStatus::loading_alignment_index,
             "[invalid_aligner_options] bad -k"},
            {"index load fails", MessageType::LOAD_INDEX, Behaviour::reply(MessageType::REQUEST_FAILED, "no index"),
             ClientStatus::loading_alignment_index, "[align_index_unavailable] no index"},
            {"indices odd reply", MessageType::GET_INDICES, Behaviour::reply(MessageType::SUCCESS),
             ClientStatus::loading_alignment_index,
             "[invalid_response] Could not get alignment indices from server (invalid reply type). SUCCESS"},
            {"index not listed", MessageType::GET_INDICES,
             Behaviour::raw_frame(frame_bytes(config_data_reply({}, {OfferedIndex{"/data/other.mmi", "@SQ"}}, {}))),
             ClientStatus::loading_alignment_index,
             "[align_index_unavailable] Could not retrieve alignment file header for: /data/ref.mmi"},
            {"bed load fails", MessageType::LOAD_BED, Behaviour::reply(MessageType::REQUEST_FAILED, "no bed"),
             ClientStatus::loading_bed_file, "[bed_file_unavailable] no bed"},
            {"config refused", MessageType::CONNECT, Behaviour::reply(MessageType::INVALID_CONFIG),
             ClientStatus::connecting,
             "[basecall_config_unavailable] Could not register on server (connection refused, the requested "
             "basecall config is not currently loaded \"cfg\")."},
            {"kit refused", MessageType::CONNECT, Behaviour::reply(MessageType::INVALID_BARCODE_KIT),
             ClientStatus::connecting,
             "[barcode_kit_unavailable] Could not register on server (connection refused due to unsupported "
             "barcoding kit \"kitA\")."},
            {"index refused", MessageType::CONNECT, Behaviour::reply(MessageType::INVALID_INDEX),
             ClientStatus::connecting,
             "[align_index_unavailable] Could not register on server (connection refused due to unsupported "
             "alignment index|options combination \"/data/ref.mmi|-k 15\")."},
            {"bed refused", MessageType::CONNECT, Behaviour::reply(MessageType::INVALID_BED), ClientStatus::connecting,
             "[bed_file_unavailable] Could not register on server (connection refused, the requested bed file is "
             "not currently loaded \"/data/targets.bed\")."},
            {"connect odd reply", MessageType::CONNECT, Behaviour::reply(MessageType::SUCCESS),
             ClientStatus::connecting, "[invalid_response] Could not register on server (invalid response)."},
            {"connected without aligner version", MessageType::CONNECT,
             Behaviour::reply(MessageType::CONNECTED, ">client_uid=c1>server_version=7"), ClientStatus::connecting,
             "[bad_reply] Could not parse CONNECTED message data"},
            {"connected without identifier", MessageType::CONNECT,
             Behaviour::reply(MessageType::CONNECTED, ">client_uid=>server_version=7>minimap_version=2"),
             ClientStatus::connecting, "[bad_reply] Could not parse CONNECTED message data"},
            {"connect rejected", MessageType::CONNECT, Behaviour::reply(MessageType::BAD_REQUEST, "what?"),
             ClientStatus::connecting, "[bad_request] Bad request message: CONNECT. what?"},
            {"connect unanswered", MessageType::CONNECT, Behaviour::silent(), ClientStatus::connecting,
             "[timed_out] Timeout waiting for reply to request: CONNECT"},
    };
}

TEST_F(ConnectionProtocolTest, EachRefusalEndsTheHandshakeWithItsCodeAndText) {
    for (const auto& refusal : refusals()) {
        TestBasecallServer refusing_server;
        // Only the failing step gets a rule; every earlier step is answered normally.
        refusing_server.add_rule(refusal.request, refusal.behaviour);
        // A fresh state and protocol per case, so neither the status nor the error of one case
        // carries into the next.
        trellan::ClientConnectionState refusal_state;
        trellan::ConnectionProtocol refusal_protocol(refusal_state);
        refusal_protocol.set_connection_params(refusing_server.address(), reply_timeout_ms);

        EXPECT_EQ(refusal_protocol.establish_server_connection(full_request(), load_timeout_s), nullptr)
                << refusal.name;
        EXPECT_EQ(trellan::to_string(refusal_protocol.error_state()), refusal.error_text) << refusal.name;
        EXPECT_EQ(refusal_state.get_status(), refusal.final_status) << refusal.name;
        ASSERT_FALSE(refusing_server.requests().empty()) << refusal.name;
        // The last request is the one refused, showing that nothing is sent after a failed step.
        EXPECT_EQ(refusing_server.requests().back().type, refusal.request) << refusal.name;
    }
}

TEST_F(ConnectionProtocolTest, UnansweredFirstPingIsATimeOut) {
    // No server listens at this address, and the 50 ms reply timeout keeps the failure quick.
    protocol.set_connection_params("ipc:///tmp/trellan-handshake-test-nobody", 50);
    EXPECT_EQ(protocol.establish_server_connection(default_request(), load_timeout_s), nullptr);
    EXPECT_EQ(trellan::to_string(protocol.error_state()),
              "[timed_out] Failed to establish connection with address: ipc:///tmp/trellan-handshake-test-nobody");
    // No reply ever came, so the status never got past preparing_connection.
    EXPECT_EQ(state.get_status(), ClientStatus::preparing_connection);
}

TEST_F(ConnectionProtocolTest, RequestsThatCannotBeCarriedSafelyFailBeforeTheyAreSent) {
    struct Case {
        std::function<void(ConnectionInfo&)> spoil;
        std::string error_text;
        MessageType last_sent;
    };
    // Each case spoils one field of full_request. A '>' would add a field of its own to the
    // '>'-separated option text, and an index path that cannot be resolved fails too. All three
    // fail after GET_CONFIGS, before LOAD_INDEX is sent.
    const std::vector<Case> cases = {
            {[](ConnectionInfo& r) { r.client_name = "a>align_ref=/evil"; },
             "[failed] Connection parameter 'client_name' must not contain '>': a>align_ref=/evil",
             MessageType::GET_CONFIGS},
            {[](ConnectionInfo& r) { r.minimap_opt_string = "-k 15>bed_file=/evil"; },
             "[failed] Connection parameter 'minimap_opt_string' must not contain '>': -k 15>bed_file=/evil",
             MessageType::GET_CONFIGS},
            {[](ConnectionInfo& r) { r.align_ref = "no-such-index.mmi"; },
             "[failed] Error while converting relative path no-such-index.mmi to file: ", MessageType::GET_CONFIGS},
    };
    for (const auto& c : cases) {
        TestBasecallServer case_server;
        // The fixture's protocol is reused and pointed at a new server for each case.
        protocol.set_connection_params(case_server.address(), reply_timeout_ms);
        ConnectionInfo request = full_request();
        c.spoil(request);
        EXPECT_EQ(protocol.establish_server_connection(request, load_timeout_s), nullptr);
        // rfind at position 0 tests for a prefix, as the path error goes on with text this test
        // does not fix.
        EXPECT_EQ(trellan::to_string(protocol.error_state()).rfind(c.error_text, 0), 0u)
                << trellan::to_string(protocol.error_state());
        EXPECT_EQ(case_server.requests().back().type, c.last_sent);
    }
}

// Two catalogue entries share the name "cfg" and differ in every other field, so the details show
// which one was taken.
TEST_F(ConnectionProtocolTest, DuplicateConfigurationsTakeTheFirstEntry) {
    test_server::OfferedConfig first{"cfg", 6, "first", "v1", true};
    test_server::OfferedConfig second{"cfg", 10, "second", "v2", false};
    server.add_rule(
            MessageType::GET_CONFIGS,
            Behaviour::raw_frame(testkit::frame_bytes(test_server::config_data_reply({first, second}, {}, {}))));
    ASSERT_NE(protocol.establish_server_connection(default_request(), load_timeout_s), nullptr);
    const auto details = protocol.get_config_details();
    EXPECT_EQ(details.model_stride, 6u);
    EXPECT_EQ(details.model_type, "first");
    EXPECT_EQ(details.model_version_id, "v1");
    EXPECT_TRUE(details.duplex);
}

TEST_F(ConnectionProtocolTest, DisconnectSendsTheIdentifierAndOnlyLogsProblems) {
    ASSERT_NE(protocol.establish_server_connection(default_request(), load_timeout_s), nullptr);
    // A normal reply gives no record from disconnect_from_server, SHUTTING_DOWN gives an info
    // record, and a server that has forgotten the client gives a warning.
    const struct {
        Behaviour behaviour;
        std::string channel;
        std::string message;
    } cases[] = {
            {Behaviour::normal(), "", ""},
            {Behaviour::reply(MessageType::SHUTTING_DOWN), "info",
             "Could not disconnect from basecall server, invalid reply: SHUTTING_DOWN"},
            {Behaviour::forget_client(), "warning",
             "Error disconnecting from server: [timed_out] Received CLIENT_NOT_RECOGNISED from server. Treating as "
             "a server restart."},
    };
    for (const auto& c : cases) {
        trace_test::LogCapture log;
        // The rule applies to one DISCONNECT only, so each case sets its own.
        server.add_rule(MessageType::DISCONNECT, c.behaviour, 1);
        protocol.disconnect_from_server();
        const auto last = server.requests().back();
        EXPECT_EQ(last.type, MessageType::DISCONNECT);
        EXPECT_EQ(last.client_id, "client-1");
        EXPECT_EQ(last.value, 0u);
        EXPECT_EQ(last.text, "");

        // Records are "<channel>|<function>|<message>"; the broker logs CLIENT_NOT_RECOGNISED on its own.
        const std::string own_record = line_containing(log.text(), "ConnectionProtocol::disconnect_from_server");
        if (c.message.empty()) {
            EXPECT_EQ(own_record, "");
        } else {
            // The record must start with its channel, and its text after the last '|' must be the
            // expected message.
            EXPECT_EQ(own_record.substr(0, c.channel.size() + 1), c.channel + "|") << own_record;
            EXPECT_EQ(own_record.substr(own_record.rfind('|') + 1), c.message);
        }
    }
    // Disconnecting changes nothing in the connection state, which stays connected.
    EXPECT_EQ(state.get_status(), ClientStatus::connected);
}

TEST_F(ConnectionProtocolTest, ResultsCanBeCopiedWhileReconnectionsRewriteThem) {
    // A reader thread copies the results over and over while the main thread redoes the handshake
    // twenty times.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto connected = protocol.get_connected_info();
            // Before the first handshake ends the copied identifier is empty, so only filled
            // copies are checked.
            if (!connected.client_uid.empty()) {
                EXPECT_EQ(connected.server_version, "7.4.12-test");
            }
            static_cast<void>(protocol.get_config_details());
            static_cast<void>(protocol.get_alignment_file_header());
        }
    });
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_NE(protocol.establish_server_connection(full_request(), load_timeout_s), nullptr);
    }
    done = true;
    reader.join();
    // The server numbers each connection, so the twentieth handshake leaves client-20.
    EXPECT_EQ(protocol.get_connected_info().client_uid, "client-20");
}

// The code depends on the request as well as the reply: INVALID_ALIGNER_OPTIONS gives
// invalid_aligner_options for LOAD_INDEX but bed_file_unavailable for LOAD_BED, and a CONNECT
// gives failed. The server's text is kept as the message unchanged.
TEST(HandshakeErrorStates, LoadRefusalsByRequestType) {
    using trellan::create_load_request_error_state;
    const struct {
        MessageType request;
        MessageType reply;
        ConnectionError code;
    } cases[] = {
            {MessageType::LOAD_INDEX, MessageType::INVALID_ALIGNER_OPTIONS, ConnectionError::invalid_aligner_options},
            {MessageType::LOAD_INDEX, MessageType::REQUEST_FAILED, ConnectionError::align_index_unavailable},
            {MessageType::LOAD_BED, MessageType::INVALID_ALIGNER_OPTIONS, ConnectionError::bed_file_unavailable},
            {MessageType::LOAD_CONFIG, MessageType::REQUEST_FAILED, ConnectionError::basecall_config_unavailable},
            {MessageType::CONNECT, MessageType::REQUEST_FAILED, ConnectionError::failed},
    };
    for (const auto& c : cases) {
        const auto error_state = create_load_request_error_state(c.request, c.reply, "server text");
        EXPECT_EQ(error_state.code, c.code) << ipc_tools::message_type_as_string(c.request);
        EXPECT_EQ(error_state.message, "server text");
    }
}

}  // namespace
