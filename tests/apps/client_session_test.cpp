// The client end to end against the test basecall server: one behaviour of a
// session per test over a connected client, the change handler, what connect
// sends and refuses, failures of the handshake, reconnecting after an error,
// and destruction while connected.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/trellan.h"
#include "testing/api_forms.h"
#include "testing/called_blocks.h"
#include "testing/server_catalogue.h"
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
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testkit::api_read;
using testkit::StatusChanges;
using testkit::tags_of;
using testkit::wait_until;
using vorn::data_wrappers::v2::Metadata;

// A read of tag 1 split by the server: its sub-read 5, sent before the read.
std::vector<uint8_t> sub_read_of_read_1() {
    // Read tag 1 with sub tag 5 and strand "read-1". Sent once by the server's rule, it becomes
    // the group holding tags "1" and "1.5".
    testkit::CalledBlockSpec spec;
    spec.read_tag = 1;
    spec.sub_tag = 5;
    spec.strand_id = "read-1";
    return testkit::called_block_frame(spec);
}

// Parameters the tests connect with: query_timeout 1000 and server_file_load_timeout 5, both as
// uint32_t.
Metadata quick_params() {
    Metadata params;
    params.insert("query_timeout", uint32_t{1000});
    params.insert("server_file_load_timeout", uint32_t{5});
    return params;
}

// A client of priority high with a change handler, connected with options
// of its own: one of another type than its setting, one the client does not
// know.
class ConnectedPublicClient : public ::testing::Test {
protected:
    // Options, priority and handler are all set before connect, because once connected the setters
    // return already_connected.
    void SetUp() override {
        Metadata params = quick_params();
        params.insert("client_name", std::string("session"));
        params.insert("query_timeout", int32_t{1});  // of another type: the setting keeps its value...
        params.insert("chunk_size", int32_t{4000});  // ...but the entry is stored and sent like any option
        ASSERT_EQ(client.set_params(params), Result::success);
        ASSERT_EQ(client.set_priority(Read::Priority::high), Result::success);
        ASSERT_EQ(client.set_state_change_handler(testkit::api_handler(recorded)), Result::success);
        ASSERT_EQ(client.connect(), Result::success);
    }

    // Read 1 alone, split by the server; reads 2 and 3 in a list; read 4 too
    // short to be sent. Read 1 carries a duration and a strand id of its own,
    // and a priority of its own.
    void pass_reads() {
        // The rule's count of 1 applies the raw frame to one GET_FIRST_CALLED_BLOCK request only.
        server.add_rule(MessageType::GET_FIRST_CALLED_BLOCK, Behaviour::raw_frame(sub_read_of_read_1()), 1);
        passed_alone = api_read(1, 1000);
        passed_alone.get_metadata().insert("duration", uint64_t{5});
        passed_alone.get_metadata().insert("strand_id", std::string("other"));
        // Read 1's own priority low and strand_id "other" are set so the later tests can show the
        // client's stamps replace them.
        passed_alone.set_priority(Read::Priority::low);
        ASSERT_EQ(client.pass_read(passed_alone, 0), PassReadResult::success);
        passed_in_list.push_back(api_read(2, 1000));
        passed_in_list.push_back(api_read(3, 1000));
        // Read 4 has the second argument 99 where the others have 1000. It comes back uncalled and
        // is never sent to the server.
        passed_in_list.push_back(api_read(4, 99));
        ASSERT_EQ(client.pass_reads(passed_in_list, 0), PassReadResult::success);
        // Completion is asynchronous. Five completed reads means reads 1 to 4 plus sub-read 1.5.
        ASSERT_TRUE(wait_until([&] { return client.num_completed_reads() == 5; }));
    }

    // pass_reads(), then every read back in groups, after a caller's group
    // holding read 100 and an empty one.
    std::vector<std::vector<Read>> pass_and_collect() {
        pass_reads();
        // The caller's two groups stay in front, showing that get_completed_reads appends rather
        // than replaces.
        std::vector<std::vector<Read>> out(2);
        out[0].push_back(api_read(100, 10));
        client.get_completed_reads(out);
        return out;
    }

    // Members are built in declaration order, so server exists before client's initializer reads
    // server.address(). They are destroyed in reverse, so the client goes first while the server
    // still runs.
    test_server::TestBasecallServer server;
    StatusChanges recorded;
    Trellan client{server.address(), "dna_test", "", false};
    Read passed_alone;
    std::vector<Read> passed_in_list;
};

TEST_F(ConnectedPublicClient, ConnectSendsTheOptionsAndThePriority) {
    EXPECT_EQ(client.get_status(), ConnectionStatus::connected);
    EXPECT_EQ(client.get_error_message(), "");
    const auto connects = server.requests(MessageType::CONNECT);
    ASSERT_EQ(connects.size(), 1u);
    // The CONNECT text is the config name, a ':', then '>'-separated key=value pairs.
    // connection_timeout's default goes out as timeout_interval=15000, and barcode_kits goes out
    // even when empty. chunk_size, unknown to the client, is passed through. query_timeout and
    // server_file_load_timeout do not appear.
    EXPECT_EQ(connects[0].text, "dna_test:>timeout_interval=15000>client_name=session>barcode_kits=>chunk_size=4000");
    // High is sent as 2, while the internal report shows low as 2. The server's numbering of
    // priorities differs from the client's.
    EXPECT_EQ(connects[0].value, 2u) << "the client's priority high, as the server numbers it";
}

TEST_F(ConnectedPublicClient, ReportsTheServersConfigurationAndInformation) {
    Metadata config;
    config.insert("kept", true);
    // The server's entries are added to the caller's Metadata, and the caller's own "kept" entry
    // stays. Values are compared as text.
    ASSERT_EQ(client.get_basecalling_config(config), Result::success);
    EXPECT_EQ(config.get_as_string("model_stride"), "5");
    EXPECT_EQ(config.get_as_string("config_name"), "dna_test");
    EXPECT_EQ(config.get_as_string("model_type"), "test_model");
    EXPECT_EQ(config.get_as_string("model_version_id"), "test_model_v1");
    EXPECT_EQ(config.get_as_string("duplex"), "0");
    EXPECT_TRUE(config.exists("kept"));
    std::string header = "old";
    ASSERT_EQ(client.get_alignment_sam_header(header), Result::success);
    // With no align_ref set, the header comes back empty, overwriting the caller's "old".
    EXPECT_EQ(header, "");
    apps::ConnectedServerInfo info;
    ASSERT_EQ(client.get_connected_server_info(info), Result::success);
    // The test server gives the first connection the uid client-1.
    EXPECT_EQ(info.client_uid, "client-1");
    EXPECT_EQ(info.server_version, "7.4.12-test");
    EXPECT_EQ(info.minimap_version, "2.26-test");
}

TEST_F(ConnectedPublicClient, PassingTakesTheReadsContent) {
    pass_reads();
    // The record passed alone keeps tag 0, no datasets and no metadata. The list passed is left
    // empty.
    EXPECT_EQ(passed_alone.get_read_tag(), 0u) << "the record's content moved into the client";
    EXPECT_TRUE(passed_alone.get_datasets().empty());
    EXPECT_TRUE(passed_alone.get_metadata().empty());
    EXPECT_THAT(passed_in_list, IsEmpty());
}

TEST_F(ConnectedPublicClient, CompletedReadsAreAppendedAsOneGroupPerReadAndItsSubReads) {
    const std::vector<std::vector<Read>> out = pass_and_collect();
    EXPECT_EQ(client.num_completed_reads(), 0u);
    // Collecting empties the client's queue: four groups, for reads 1 to 4, follow the caller's
    // two.
    ASSERT_EQ(out.size(), 6u) << "four groups appended after the two already there";
    EXPECT_THAT(tags_of(out[0]), ElementsAre("100"));
    EXPECT_THAT(tags_of(out[1]), IsEmpty());
    std::vector<std::vector<std::string>> groups;
    for (auto group = out.begin() + 2; group != out.end(); ++group) {
        groups.push_back(tags_of(*group));
    }
    // Groups are sorted because the order between reads is not fixed. Inside a group, the read
    // comes before its sub-read.
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{{"1", "1.5"}, {"2"}, {"3"}, {"4"}}));
}

// Stamps replace what the reads carried; a read too short to send comes back uncalled.
TEST_F(ConnectedPublicClient, CompletedReadsCarryTheClientsStampsAndPriority) {
    const std::vector<std::vector<Read>> out = pass_and_collect();
    ASSERT_EQ(out.size(), 6u);
    for (auto group = out.begin() + 2; group != out.end(); ++group) {
        for (const Read& called : *group) {
            // Every completed read, sub-read 1.5 included, carries strand_id "read-<tag>" and
            // priority high. This replaces read 1's own "other" and low.
            const std::string id = "read-" + std::to_string(called.get_read_tag());
            EXPECT_EQ(called.get_by_name("strand_id"), id);
            EXPECT_EQ(called.get_priority(), Read::Priority::high);
            const bool sent = called.get_read_tag() != 4;
            EXPECT_EQ(called.get_datasets().count(dataset::sequence) != 0, sent) << id;
            // Only parent reads are checked for duration. Sent reads report 1000, so read 1's own
            // duration of 5 is replaced, and unsent read 4 reports 99.
            if (called.get_sub_tag() == 0) {
                EXPECT_EQ(called.get_by_name("duration"), sent ? "1000" : "99") << id;
            }
        }
    }
    // The server receives tags 1, 2 and 3 in passing order.
    EXPECT_THAT(server.read_tags_sent(), ElementsAre(1, 2, 3)) << "the short read is never sent";
}

TEST_F(ConnectedPublicClient, FinishDisconnectsOnce) {
    pass_reads();
    // finish sends exactly one DISCONNECT and leaves the client disconnected, so a later
    // disconnect returns no_connection.
    EXPECT_EQ(client.finish(0), Result::success);
    EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(server.requests(MessageType::DISCONNECT).size(), 1u);
    EXPECT_EQ(client.disconnect(), Result::no_connection);
}

// Delivered on the notifier thread, one at a time and in order.
TEST_F(ConnectedPublicClient, ChangeHandlerReceivesEveryChangeInOrder) {
    ASSERT_EQ(client.finish(0), Result::success);
    // Connect walks through six states, including index and bed file loading even though neither
    // is set, and finish adds the seventh.
    ASSERT_TRUE(wait_until([&] { return recorded.changes().size() == 7; }));
    EXPECT_THAT(recorded.changes(),
                ElementsAre("disconnected>preparing_connection [no_error] ",
                            "preparing_connection>loading_config [no_error] ",
                            "loading_config>loading_alignment_index [no_error] ",
                            "loading_alignment_index>loading_bed_file [no_error] ",
                            "loading_bed_file>connecting [no_error] ", "connecting>connected [no_error] ",
                            "connected>disconnected [no_error] "));
}

TEST_F(ConnectedPublicClient, InternalStateIncludesTheEngineClient) {
    const std::string state = client.get_internal_state();
    // The substring checks depend on the report's exact indentation. Once connected, "Client"
    // holds the engine client's state instead of "null", and a ReadBuffer entry appears.
    EXPECT_THAT(state, HasSubstr("\"status\": \"connected\""));
    EXPECT_THAT(state, HasSubstr("\"Client\": {\n            \"m_client_connection_state\": \"connected\""));
    EXPECT_THAT(state, HasSubstr("\"ReadBuffer\""));
}

TEST(PublicClientSession, DuplexConfigurationRequiresPairingValues) {
    test_server::ServerOptions options;
    // The trailing true makes dna_duplex a duplex configuration, which changes what validate_read
    // requires. The 5 matches the model_stride the tests read back.
    options.catalogue.configs = {{"dna_duplex", 5, "test_model", "test_model_v1", true}};
    test_server::TestBasecallServer server(options);
    Trellan duplex_client(server.address(), "dna_duplex", "", false);
    Trellan simplex_client(server.address(), "dna_test", "", false);
    ASSERT_EQ(duplex_client.set_params(quick_params()), Result::success);
    ASSERT_EQ(simplex_client.set_params(quick_params()), Result::success);
    ASSERT_EQ(duplex_client.connect(), Result::success);
    ASSERT_EQ(simplex_client.connect(), Result::success);
    const Read read = api_read(1, 1000);

    std::string message;
    EXPECT_TRUE(simplex_client.validate_read(read, message)) << message;
    // Validation depends on the configuration connected to. The same read passes the simplex
    // client but needs channel, mux and run_id for duplex.
    EXPECT_FALSE(duplex_client.validate_read(read, message));
    EXPECT_EQ(message,
              "Missing data in ReadHolder object: channel metadata field not found. mux metadata field not found. "
              "run_id metadata field not found.");

    Read paired = api_read(2, 1000);
    paired.get_metadata().insert("channel", int32_t{7});
    paired.get_metadata().insert("mux", uint32_t{2});
    paired.get_metadata().insert("run_id", std::string("run-9"));
    ASSERT_EQ(duplex_client.pass_read(paired, 0), PassReadResult::success);
    ASSERT_EQ(duplex_client.finish(0), Result::success);
    const auto blocks = server.requests(MessageType::PASS_FIRST_RAW_BLOCK);
    ASSERT_EQ(blocks.size(), 1u);
    // The raw block the server receives carries duplex_pairing built from the read's run_id.
    ASSERT_TRUE(blocks[0].blocks[0].duplex_pairing);
    EXPECT_EQ(blocks[0].blocks[0].duplex_pairing->run_id, "run-9");
}

TEST(PublicClientSession, RelativeIndexPathIsSentCanonical) {
    // A relative file name in the current directory. unique_path replaces each '%' with a random
    // hex digit.
    const boost::filesystem::path index = boost::filesystem::unique_path("index-%%%%-%%%%.mmi");
    std::ofstream(index.string()) << "index";
    // canonical needs the file to exist, so it is computed before the file is removed after
    // connect.
    const std::string canonical = boost::filesystem::canonical(index).string();
    test_server::TestBasecallServer server;
    Trellan client(server.address(), "dna_test", "", false);
    Metadata params = quick_params();
    params.insert("align_ref", index.string());
    ASSERT_EQ(client.set_params(params), Result::success);

    EXPECT_EQ(client.connect(), Result::success);
    boost::filesystem::remove(index);

    const auto loads = server.requests(MessageType::LOAD_INDEX);
    ASSERT_EQ(loads.size(), 1u);
    // The index load, the CONNECT option and the header's UR field all carry the canonical path,
    // not the relative one.
    EXPECT_EQ(loads[0].text, canonical);
    const auto connects = server.requests(MessageType::CONNECT);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_THAT(connects[0].text, HasSubstr(">align_ref=" + canonical));
    std::string header;
    ASSERT_EQ(client.get_alignment_sam_header(header), Result::success);
    EXPECT_EQ(header, "@SQ\tSN:ref\tLN:1000\tUR:" + canonical + "\n");
}

// A value holding ">" would smuggle pairs of its own into what the server applies.
TEST(PublicClientSession, UnsafeParameterIsRefusedBeforeAnythingIsSent) {
    // '>' is refused in any string parameter value, even the unknown barcode_list, and ':' or '>'
    // in the config name. The check happens in connect.
    const struct {
        const char* config_name;
        const char* key;
        const char* value;
        const char* expected;
    } cases[] = {
            {"dna_test", "barcode_kits", "KIT-1>align_ref=/etc/ref.mmi",
             "[failed] Connection parameter 'barcode_kits' must not contain '>': KIT-1>align_ref=/etc/ref.mmi"},
            {"dna_test", "client_name", "me>move_enabled=1",
             "[failed] Connection parameter 'client_name' must not contain '>': me>move_enabled=1"},
            {"dna_test", "barcode_list", "a>b",
             "[failed] Connection parameter 'barcode_list' must not contain '>': a>b"},
            {"dna:test", "client_name", "me",
             "[failed] Connection parameter 'config' must not contain ':' or '>': dna:test"},
    };
    for (const auto& test_case : cases) {
        test_server::TestBasecallServer server;
        Trellan client(server.address(), test_case.config_name, "", false);
        Metadata params = quick_params();
        params.insert(test_case.key, std::string(test_case.value));
        ASSERT_EQ(client.set_params(params), Result::success);

        // Refused with failed while the status stays disconnected, not error. The server receives
        // no request of any kind.
        EXPECT_EQ(client.connect(), Result::failed) << test_case.key;
        EXPECT_EQ(client.get_error_message(), test_case.expected);
        EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
        EXPECT_THAT(server.requests(), IsEmpty()) << test_case.key;
        Metadata config;
        EXPECT_EQ(client.get_basecalling_config(config), Result::no_connection);

        // Mended, the next connect goes ahead and the refusal is forgotten.
        Metadata mended;
        mended.insert(test_case.key, std::string("safe"));
        ASSERT_EQ(client.set_params(mended), Result::success);
        // set_params cannot change the config name, so the "dna:test" case stays unconnectable and
        // only the other cases connect again.
        if (std::string(test_case.config_name) == "dna_test") {
            EXPECT_EQ(client.connect(), Result::success) << test_case.key;
            EXPECT_EQ(client.get_error_message(), "");
        }
    }
}

TEST(PublicClientSession, RefusedIndexEndsInErrorUntilDisconnected) {
    test_server::TestBasecallServer server;
    // The rule's count of 1 makes only the first LOAD_INDEX fail, with the server's text.
    server.add_rule(MessageType::LOAD_INDEX, Behaviour::reply(MessageType::REQUEST_FAILED, "cannot read index"), 1);
    Trellan client(server.address(), "dna_test", "", false);
    Metadata params = quick_params();
    params.insert("align_ref", std::string("/data/ref.mmi"));
    ASSERT_EQ(client.set_params(params), Result::success);

    // The server's text follows the result name in brackets, and the status becomes error. No
    // DISCONNECT is sent for the failed attempt.
    EXPECT_EQ(client.connect(), Result::align_index_unavailable);
    EXPECT_EQ(client.get_status(), ConnectionStatus::error);
    EXPECT_EQ(client.get_error_message(), "[align_index_unavailable] cannot read index");
    EXPECT_EQ(client.connect(), Result::failed);
    EXPECT_THAT(server.requests(MessageType::DISCONNECT), IsEmpty());

    EXPECT_EQ(client.disconnect(), Result::success);
    EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
    // The next attempt loads the index normally, since the rule is used up.
    EXPECT_EQ(client.connect(), Result::success) << "the refusal was for one attempt only";
    // Once connected, both connect and set_params return already_connected.
    EXPECT_EQ(client.connect(), Result::already_connected);
    EXPECT_EQ(client.set_params(params), Result::already_connected);
}

// A read the caller has not collected is never lost to a new connection.
TEST_F(ConnectedPublicClient, NewConnectionKeepsTheOldConnectionsReads) {
    Read read = api_read(1, 1000);
    ASSERT_EQ(client.pass_read(read, 0), PassReadResult::success);
    // The read is completed but deliberately not collected before the client disconnects.
    ASSERT_TRUE(wait_until([&] { return client.num_completed_reads() == 1; }));

    ASSERT_EQ(client.disconnect(), Result::success);
    EXPECT_EQ(client.num_completed_reads(), 1u) << "still collectable after disconnect";
    ASSERT_EQ(client.connect(), Result::success);
    apps::ConnectedServerInfo info;
    ASSERT_EQ(client.get_connected_server_info(info), Result::success);
    // A new connection gets a new uid, client-2.
    EXPECT_EQ(info.client_uid, "client-2");

    EXPECT_EQ(client.num_completed_reads(), 1u);
    std::vector<std::vector<Read>> completed;
    client.get_completed_reads(completed);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_THAT(tags_of(completed[0]), ElementsAre("1"));
    // Collection empties the queue, so a second call appends no group.
    EXPECT_EQ(client.num_completed_reads(), 0u);
    completed.clear();
    client.get_completed_reads(completed);
    EXPECT_TRUE(completed.empty()) << "returned exactly once";
}

// Any client's get_internal_state reports the most recently constructed one,
// whose owner may be setting its parameters on another thread meanwhile.
TEST(PublicClientSession, InternalStateIsReadSafelyWhileAnotherThreadSetsParameters) {
    Trellan reporter("127.0.0.1:1", "dna_test", "", false);
    Trellan configured("127.0.0.1:1", "dna_test", "", false);
    std::atomic<bool> configuring{true};
    std::thread owner([&] {
        for (uint64_t round = 0; round < 500; ++round) {
            Metadata params;
            // barcode_kits length cycles from 0 to 63 and max_reads_queued goes in as uint64_t,
            // its accepted type. Both change on every round.
            params.insert("barcode_kits", std::string(round % 64, 'k'));
            params.insert("max_reads_queued", round);
            EXPECT_EQ(configured.set_params(params), Result::success);
        }
        configuring = false;
    });
    // The report is read repeatedly until the owner finishes. Each read must come back whole and
    // still contain the m_barcode_kits field.
    while (configuring) {
        EXPECT_THAT(reporter.get_internal_state(), HasSubstr("\"m_barcode_kits\": \""));
    }
    owner.join();
}

TEST(PublicClientSession, DestroyingAConnectedClientDisconnects) {
    test_server::TestBasecallServer server;
    StatusChanges recorded;
    {
        Trellan client(server.address(), "dna_test", "", false);
        ASSERT_EQ(client.set_params(quick_params()), Result::success);
        ASSERT_EQ(client.set_state_change_handler(testkit::api_handler(recorded)), Result::success);
        ASSERT_EQ(client.connect(), Result::success);
    }
    // Checked without waiting: the destructor has already delivered connected>disconnected to the
    // handler.
    EXPECT_EQ(recorded.changes().back(), "connected>disconnected [no_error] ");
    const auto disconnects = server.requests(MessageType::DISCONNECT);
    ASSERT_EQ(disconnects.size(), 1u);
    // The single DISCONNECT carries the id of the connection, client-1.
    EXPECT_EQ(disconnects[0].client_id, "client-1");
}

}  // namespace
