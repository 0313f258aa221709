// The client as an application sees it through libtrellan, without a server:
// a new client's answers, its parameters and internal state, read validation,
// versions, and connecting where no server listens.

#include <cstdint>
#include <limits>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/trellan.h"
#include "client_test_support.h"
#include "testing/api_forms.h"
#include "testing/wait.h"

namespace {

using apps::ConnectionStatus;
using apps::PassReadResult;
using apps::Read;
using apps::Result;
using apps::Trellan;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;
using testkit::api_read;
using vorn::data_wrappers::v2::Metadata;

// Parses the JSON text from get_internal_state and returns its "Trellan" object. at() throws when
// that key is absent, so it is only called while some client is live and reported.
nlohmann::json report_of(const Trellan& client) {
    return nlohmann::json::parse(client.get_internal_state()).at("Trellan");
}

TEST(ClientApi, NewClientIsDisconnectedWithoutEngine) {
    // Only constructed here, never connected, so no engine client exists behind this object.
    Trellan client("5555", "dna_test", "", false);

    EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client.get_error_message(), "");
    EXPECT_EQ(client.num_completed_reads(), 0u);
    // The outputs are filled with sentinel values first, so the checks below can show that a
    // getter refused with no_connection writes nothing into them.
    Metadata config;
    config.insert("kept", std::string("yes"));
    std::string header = "unchanged";
    apps::ConnectedServerInfo info{"a", "b", "c"};
    EXPECT_EQ(client.get_basecalling_config(config), Result::no_connection);
    EXPECT_EQ(client.get_alignment_sam_header(header), Result::no_connection);
    EXPECT_EQ(client.get_connected_server_info(info), Result::no_connection);
    EXPECT_EQ(config.size(), 1u);
    EXPECT_EQ(header, "unchanged");
    EXPECT_EQ(info.client_uid, "a");
    EXPECT_EQ(client.finish(0), Result::no_connection);
    EXPECT_EQ(client.disconnect(), Result::no_connection);
    // Returns nothing to check; the test only needs it not to throw on a client without an engine.
    client.no_more_data();

    // Two empty groups go in first; with no completed reads nothing is appended, so the size stays
    // 2.
    std::vector<std::vector<Read>> out(2);
    client.get_completed_reads(out);
    EXPECT_EQ(out.size(), 2u);

    Read read = api_read(1, 1000);
    EXPECT_EQ(client.pass_read(read, 0), PassReadResult::not_accepting_reads);
    // A refused read is left as it was: no strand_id is added and its tag stays 1.
    EXPECT_FALSE(read.get_metadata().exists("strand_id")) << "a refused read is not stamped";
    EXPECT_EQ(read.get_read_tag(), 1u);
    std::vector<Read> reads;
    reads.push_back(api_read(2, 1000));
    reads.push_back(api_read(3, 1000));
    // A refused list keeps its reads in place, in order. An accepted list is moved out instead, as
    // the session tests show.
    EXPECT_EQ(client.pass_reads(reads, 0), PassReadResult::not_accepting_reads);
    EXPECT_THAT(testkit::tags_of(reads), ElementsAre("2", "3"));
}

TEST(ClientApi, NewClientInternalState) {
    Trellan client("5555", "dna_test", "", false);

    // Compared as exact text, so field order, defaults, four-space indentation and the leading
    // line break all matter. "Client" reads "null" because no engine client has been made yet.
    EXPECT_EQ(client.get_internal_state(), R"(
{
    "Trellan": {
        "status": "disconnected",
        "priority": 1,
        "m_connection_timeout_ms": 15000,
        "m_address": "5555",
        "m_config_name": "dna_test",
        "m_barcode_kits": "",
        "m_align_index_file": "",
        "m_bed_file": "",
        "m_minimap2_opt_string": "",
        "m_timeout": 2000,
        "m_server_file_load_timeout": 180,
        "m_block_size": 256000,
        "m_max_reads_queued": 20,
        "m_enable_moves": false,
        "m_pair_by_channel": false,
        "Client": {
            "client": "null"
        }
    }
})");
}

// The report is not tied to the object it is asked of. It describes the most recently constructed
// live client, and once that one is destroyed it has no "Trellan" entry at all, even though older
// still exists.
TEST(ClientApi, ReportDescribesTheMostRecentLiveClient) {
    Trellan older("1111", "older", "", false);
    {
        Trellan newer("2222", "newer", "", false);
        // Asked of older, the report already shows newer's address 2222.
        EXPECT_EQ(report_of(older).at("m_address"), "2222");
    }
    const auto report = nlohmann::json::parse(older.get_internal_state());
    // The dump is printed on failure to show what was reported instead.
    EXPECT_FALSE(report.contains("Trellan")) << report.dump();
}

// Each known key is taken only with exactly its type; the report shows the
// settings it covers.
TEST(ClientApi, ParametersAreTakenOnlyWithTheirExactType) {
    // Each case pairs a setter of the right C++ type with a near miss of another signedness, width
    // or kind. It also names the report field the key maps to, which may differ from the key
    // (max_message_size to m_block_size, query_timeout to m_timeout), with its expected and
    // default values.
    struct Case {
        const char* key;
        std::function<void(Metadata&)> right_type;
        std::function<void(Metadata&)> wrong_type;
        const char* report_key;
        nlohmann::json expected;
        nlohmann::json default_value;
    };
    const std::vector<Case> cases = {
            {"query_timeout", [](Metadata& m) { m.insert("query_timeout", uint32_t{500}); },
             [](Metadata& m) { m.insert("query_timeout", int32_t{500}); }, "m_timeout", 500, 2000},
            {"server_file_load_timeout", [](Metadata& m) { m.insert("server_file_load_timeout", uint32_t{9}); },
             [](Metadata& m) { m.insert("server_file_load_timeout", uint64_t{9}); }, "m_server_file_load_timeout", 9,
             180},
            {"connection_timeout", [](Metadata& m) { m.insert("connection_timeout", uint32_t{7}); },
             [](Metadata& m) { m.insert("connection_timeout", 7.0); }, "m_connection_timeout_ms", 7, 15000},
            {"max_message_size", [](Metadata& m) { m.insert("max_message_size", uint64_t{1000}); },
             [](Metadata& m) { m.insert("max_message_size", uint32_t{1000}); }, "m_block_size", 1000, 256000},
            {"max_reads_queued", [](Metadata& m) { m.insert("max_reads_queued", uint64_t{3}); },
             [](Metadata& m) { m.insert("max_reads_queued", int64_t{3}); }, "m_max_reads_queued", 3, 20},
            {"barcode_kits", [](Metadata& m) { m.insert("barcode_kits", std::string("KIT-1 KIT-2")); },
             [](Metadata& m) { m.insert("barcode_kits", true); }, "m_barcode_kits", "KIT-1 KIT-2", ""},
            {"align_ref", [](Metadata& m) { m.insert("align_ref", std::string("/ref.mmi")); },
             [](Metadata& m) { m.insert("align_ref", int8_t{1}); }, "m_align_index_file", "/ref.mmi", ""},
            {"bed_file", [](Metadata& m) { m.insert("bed_file", std::string("/a.bed")); },
             [](Metadata& m) { m.insert("bed_file", 1.0f); }, "m_bed_file", "/a.bed", ""},
            {"minimap_opt_string", [](Metadata& m) { m.insert("minimap_opt_string", std::string("-k 15")); },
             [](Metadata& m) { m.insert("minimap_opt_string", uint16_t{15}); }, "m_minimap2_opt_string", "-k 15", ""},
            {"move_enabled", [](Metadata& m) { m.insert("move_enabled", true); },
             [](Metadata& m) { m.insert("move_enabled", int32_t{1}); }, "m_enable_moves", true, false},
            {"pair_by_channel", [](Metadata& m) { m.insert("pair_by_channel", true); },
             [](Metadata& m) { m.insert("pair_by_channel", std::string("1")); }, "m_pair_by_channel", true, false},
    };
    // A fresh client per case keeps one case's setting from leaking into the next. The wrong type
    // goes first, so its setter must return success and still leave the default. Example:
    // query_timeout as int32_t 500 leaves m_timeout at 2000, then uint32_t 500 sets it to 500.
    for (const auto& test_case : cases) {
        Trellan client("5555", "dna_test", "", false);
        Metadata wrong;
        test_case.wrong_type(wrong);
        EXPECT_EQ(client.set_params(wrong), Result::success) << test_case.key;
        EXPECT_EQ(report_of(client).at(test_case.report_key), test_case.default_value) << test_case.key;

        Metadata right;
        test_case.right_type(right);
        EXPECT_EQ(client.set_params(right), Result::success) << test_case.key;
        EXPECT_EQ(report_of(client).at(test_case.report_key), test_case.expected) << test_case.key;
    }
}

TEST(ClientApi, PriorityIsStoredUnchecked) {
    Trellan client("5555", "dna_test", "", false);
    // Priority low is reported as 2.
    EXPECT_EQ(client.set_priority(Read::Priority::low), Result::success);
    EXPECT_EQ(report_of(client).at("priority"), 2);
    // A value made by casting 9 is accepted and reported as the number 9, with no range check.
    EXPECT_EQ(client.set_priority(Read::Priority(9)), Result::success);
    EXPECT_EQ(report_of(client).at("priority"), 9);
}

TEST(ClientApi, ValidateReadNamesEveryMissingItem) {
    Trellan client("5555", "dna_test", "", false);
    const std::string untouched = "untouched";

    Read valid = api_read(1, 1000);
    std::string message = untouched;
    // On success the message keeps whatever the caller put in it.
    EXPECT_TRUE(client.validate_read(valid, message));
    EXPECT_EQ(message, untouched);

    Read lacking = api_read(2, 1000);
    lacking.get_metadata().remove("read_id");
    lacking.get_metadata().remove("daq_scaling");
    // On failure the message is replaced, not appended to. It holds one sentence per missing item
    // after a fixed prefix.
    EXPECT_FALSE(client.validate_read(lacking, message));
    EXPECT_EQ(message,
              "Missing data in ReadHolder object: read_id metadata field not found. daq_scaling metadata field not "
              "found.");

    // A default Read has no datasets and no metadata, so every required item is named. They come
    // in a fixed order: raw_data, read_id, daq_offset, daq_scaling, sampling_rate, start_time. The
    // text is compared exactly.
    Read empty;
    EXPECT_FALSE(client.validate_read(empty, message));
    EXPECT_EQ(message,
              "Missing data in ReadHolder object: raw_data dataset not found. read_id metadata field not found. "
              "daq_offset field not found. daq_scaling metadata field not found. sampling_rate metadata field not "
              "found. start_time metadata field not found.");
}

// What the server's messages cannot carry is refused like a missing item.
TEST(ClientApi, ValidateReadNamesValuesTheServerCannotTake) {
    // Type problems use the prefix "Invalid data" rather than "Missing data". Each case spoils one
    // otherwise valid read.
    Trellan client("5555", "dna_test", "", false);
    const struct {
        const char* description;
        std::function<void(Read&)> spoil;
        const char* expected;
    } cases[] = {
            {"daq_offset as text", [](Read& r) { r.get_metadata().insert("daq_offset", std::string("4.5")); },
             "Invalid data in ReadHolder object: daq_offset metadata field is not of type float."},
            {"double signal values",
             [](Read& r) {
                 // Insert replaces the float values api_read put there. With both spoiled, one
                 // message names both, daq_scaling first.
                 r.get_metadata().insert("daq_scaling", 0.25);
                 r.get_metadata().insert("sampling_rate", 4000.0);
             },
             "Invalid data in ReadHolder object: daq_scaling metadata field is not of type float. sampling_rate "
             "metadata "
             "field is not of type float."},
            {"signed start_time", [](Read& r) { r.get_metadata().insert("start_time", int64_t{5}); },
             "Invalid data in ReadHolder object: start_time metadata field is not of type uint64."},
            {"read tag beyond 32 bits", [](Read& r) { r.set_read_tag(4294967296u); },
             "Invalid data in ReadHolder object: read tag 4294967296 is above 4294967295."},
            {"bytes as raw data",
             [](Read& r) {
                 // A buffer of 1000 uint8_t values replaces raw_data. The check is on element
                 // type, so a normal length does not help.
                 vorn::data_wrappers::v2::DataSetData bytes;
                 bytes.own(std::vector<uint8_t>(1000, 1));
                 r.get_datasets()[dataset::raw_data] = std::move(bytes);
             },
             "Invalid data in ReadHolder object: raw_data dataset is not of type int16."},
    };
    for (const auto& test_case : cases) {
        Read read = api_read(1, 1000);
        test_case.spoil(read);
        std::string message;
        EXPECT_FALSE(client.validate_read(read, message)) << test_case.description;
        EXPECT_EQ(message, test_case.expected) << test_case.description;
    }

    // The tag 4294967295, the largest uint32_t, passes, while 4294967296 fails above. So the check
    // refuses only values greater than that maximum.
    Read largest_tag = api_read(std::numeric_limits<uint32_t>::max(), 1000);
    std::string message;
    EXPECT_TRUE(client.validate_read(largest_tag, message)) << message;
}

TEST(ClientApi, Versions) {
    const auto expect_version = [](const apps::VersionTag& tag, int major, int minor, int patch, const char* text) {
        EXPECT_EQ(tag.major, major);
        EXPECT_EQ(tag.minor, minor);
        EXPECT_EQ(tag.patch, patch);
        EXPECT_EQ(tag.text, text);
    };
    // Protocol, API and data wrapper versions are fixed numbers whose text is exactly
    // major.minor.patch.
    expect_version(Trellan::get_protocol_version(), 20, 0, 0, "20.0.0");
    expect_version(Trellan::get_api_version(), 8, 0, 0, "8.0.0");
    expect_version(Trellan::get_data_wrappers_version(), 2, 0, 0, "2.0.0");
    const apps::VersionTag software = Trellan::get_software_version();
    EXPECT_EQ(software.major, 7);
    EXPECT_EQ(software.minor, 4);
    EXPECT_EQ(software.patch, 12);
    // regex_match needs the whole text to match: 7.4.12, a '+', then exactly nine lowercase hex
    // digits.
    EXPECT_TRUE(std::regex_match(software.text, std::regex("7\\.4\\.12\\+[0-9a-f]{9}"))) << software.text;
}

TEST(ClientApi, ConnectWhereNoServerListens) {
    // An address where no server listens, so the connection attempt can only time out.
    const std::string address = client_test::dead_address();
    const std::string error = "[timed_out] Failed to establish connection with address: tcp://" + address;
    testkit::StatusChanges recorded;
    Trellan client(address, "dna_test", "", false);
    Metadata params;
    params.insert("reconnect_timeout", uint32_t{0});
    params.insert("query_timeout", uint32_t{100});
    // Parameters and handler are set before connect, because a client in error refuses every
    // setter.
    ASSERT_EQ(client.set_params(params), Result::success);
    ASSERT_EQ(client.set_state_change_handler(testkit::api_handler(recorded)), Result::success);

    EXPECT_EQ(client.connect(), Result::timed_out);
    EXPECT_EQ(client.get_status(), ConnectionStatus::error);
    EXPECT_EQ(client.get_error_message(), error);
    // Changes arrive asynchronously, so the test waits for both first. Each is recorded as
    // "from>to" followed by the error text, or "[no_error] " when there is none.
    ASSERT_TRUE(testkit::wait_until([&] { return recorded.changes().size() == 2; }));
    EXPECT_THAT(recorded.changes(),
                ElementsAre("disconnected>preparing_connection [no_error] ", "preparing_connection>error " + error));
    // Both notifications run on the thread named conn_state_ntfy, not on the thread that called
    // connect.
    EXPECT_THAT(recorded.threads(), ElementsAre("conn_state_ntfy", "conn_state_ntfy"));

    // In error every setter and connect refuse, and nothing is accepted.
    EXPECT_EQ(client.set_params(params), Result::already_connected);
    EXPECT_EQ(client.set_priority(Read::Priority::high), Result::already_connected);
    EXPECT_EQ(client.set_callback_function(nullptr), Result::already_connected);
    EXPECT_EQ(client.set_state_change_handler({}), Result::already_connected);
    // In error, connect and finish both return failed, while the setters return already_connected.
    EXPECT_EQ(client.connect(), Result::failed);
    EXPECT_EQ(client.finish(0), Result::failed);
    Read read = api_read(1, 1000);
    EXPECT_EQ(client.pass_read(read, 0), PassReadResult::not_accepting_reads);
    // Priority is still the default 1, so the refused set_priority(high) stored nothing.
    EXPECT_EQ(report_of(client).at("priority"), 1) << "a refused setter changes nothing";

    // disconnect is the way out of error. It returns success, clears the error message and
    // notifies error>disconnected.
    EXPECT_EQ(client.disconnect(), Result::success);
    EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client.get_error_message(), "");
    ASSERT_TRUE(testkit::wait_until([&] { return recorded.changes().size() == 3; }));
    EXPECT_EQ(recorded.changes().back(), "error>disconnected [no_error] ");

    // Disconnected again: it may be reconfigured and connected again.
    EXPECT_EQ(client.set_priority(Read::Priority::high), Result::success);
    // connect makes a new attempt and times out again, rather than returning failed.
    EXPECT_EQ(client.connect(), Result::timed_out);
}

TEST(ClientApi, RelativePathThatCannotBeMadeCanonicalThrowsFromConnect) {
    // Relative paths for align_ref and bed_file are resolved in connect, not in set_params, which
    // takes the missing file without complaint.
    for (const char* key : {"align_ref", "bed_file"}) {
        Trellan client(client_test::dead_address(), "dna_test", "", false);
        Metadata params;
        params.insert(key, std::string("no-such-file.idx"));
        ASSERT_EQ(client.set_params(params), Result::success);

        // Resolving fails because the file does not exist, and connect throws runtime_error rather
        // than returning a Result.
        EXPECT_THAT(
                [&] { client.connect(); },
                ThrowsMessage<std::runtime_error>(StrEq(
                        "Error while converting relative path no-such-file.idx to file: No such file or directory")))
                << key;
        // The status stays disconnected, not error, after the throw.
        EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
        Metadata config;
        EXPECT_EQ(client.get_basecalling_config(config), Result::no_connection) << "no engine client was made";
    }
}

}  // namespace
