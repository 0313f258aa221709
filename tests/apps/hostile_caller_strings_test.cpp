// Caller strings that would be cut short or forge output where they travel
// on: texts holding a NUL character are refused at the public edge, naming
// what holds it; a read whose identifier holds a tab comes back, but no SAM
// line is made of it.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/server_query.h"
#include "apps/trellan.h"
#include "common/logger_utils.h"
#include "testing/api_forms.h"
#include "testing/test_basecall_server.h"

namespace {

using apps::PassReadResult;
using apps::Read;
using apps::Result;
using apps::Trellan;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;
using testkit::api_read;
using vorn::data_wrappers::v2::Metadata;

// Built with an explicit length of two, so the string really holds the NUL and the 'x' after it;
// from the literal alone it would be empty. Appended to a valid text, it leaves that text intact
// up to the NUL.
const std::string NUL_SUFFIX("\0x", 2);

class HostileCallerStrings : public ::testing::Test {
protected:
    // Each test client gets query_timeout 2000 and reconnect_timeout 2 through set_params; a
    // refused set_params is marked as a failure, but the client is still returned.
    std::unique_ptr<Trellan> client(const std::string& address, const std::string& config = "dna_test") {
        auto made = std::make_unique<Trellan>(address, config, "", true);
        Metadata params;
        params.insert("query_timeout", uint32_t{2000});
        params.insert("reconnect_timeout", uint32_t{2});
        EXPECT_EQ(made->set_params(params), Result::success);
        return made;
    }

    test_server::TestBasecallServer server;
};

// Cut at the NUL, each would still name a server, a configuration or a file,
// only not the one asked for. Nothing is sent; the mended client connects.
TEST_F(HostileCallerStrings, SettingsHoldingANulAreRefusedByConnect) {
    // Each case spoils exactly one string: the address, the configuration name, or, when key is
    // set, one string parameter. The reason must appear both in the stderr log and in
    // get_error_message().
    const struct {
        std::string address;
        std::string config;
        const char* key;
        std::string reason;
    } cases[] = {
            {server.address() + NUL_SUFFIX, "dna_test", nullptr, "The server address holds a NUL character."},
            {server.address(), "dna_test" + NUL_SUFFIX, nullptr, "The configuration name holds a NUL character."},
            {server.address(), "dna_test", "client_name", "Parameter 'client_name' holds a NUL character."},
            {server.address(), "dna_test", "align_ref", "Parameter 'align_ref' holds a NUL character."},
            {server.address(), "dna_test", "bed_file", "Parameter 'bed_file' holds a NUL character."},
            {server.address(), "dna_test", "barcode_kits", "Parameter 'barcode_kits' holds a NUL character."},
            {server.address(), "dna_test", "minimap_opt_string",
             "Parameter 'minimap_opt_string' holds a NUL character."},
            {server.address(), "dna_test", "barcode_list", "Parameter 'barcode_list' holds a NUL character."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto refused = client(c.address, c.config);
        // set_params takes the spoiled value without complaint; the refusal is expected only
        // later, from connect().
        if (c.key != nullptr) {
            Metadata params;
            params.insert(c.key, "CMakeCache.txt" + NUL_SUFFIX);
            ASSERT_EQ(refused->set_params(params), Result::success);
        }
        // stderr is captured around connect() alone, because the refusal is logged there with the
        // prefix "Connection refused. ".
        testing::internal::CaptureStderr();
        EXPECT_EQ(refused->connect(), Result::failed);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Connection refused. " + c.reason));
        EXPECT_EQ(refused->get_error_message(), "[failed] " + c.reason);
        EXPECT_EQ(refused->get_status(), apps::ConnectionStatus::disconnected);
    }
    // Checked once after every case: no refused client sent any request to the server.
    EXPECT_THAT(server.requests(), IsEmpty());

    // A client with clean strings, which also sets client_name, connects to the same server, so
    // each refusal came from the NUL and not from the server or the keys.
    const auto mended = client(server.address());
    Metadata params;
    params.insert("client_name", std::string("mended"));
    ASSERT_EQ(mended->set_params(params), Result::success);
    EXPECT_EQ(mended->connect(), Result::success);
}

TEST_F(HostileCallerStrings, ReadTextsHoldingANulAreBadReads) {
    const auto connected = client(server.address());
    ASSERT_EQ(connected->connect(), Result::success);
    uint64_t tag = 1;
    // Each of the four metadata texts is spoiled in a read of its own, and each read has a new tag
    // starting at 1.
    for (const char* key : {"read_id", "run_id", "sequencing_kit", "flow_cell_product_code"}) {
        SCOPED_TRACE(key);
        Read read = api_read(tag, 1000);
        read.get_metadata().insert(key, "text" + NUL_SUFFIX);
        std::string reason;
        // validate_read gives the reason without passing anything; pass_read must then return
        // bad_read and log that same reason.
        EXPECT_FALSE(connected->validate_read(read, reason));
        EXPECT_EQ(reason,
                  std::string("Invalid data in ReadHolder object: ") + key + " metadata field holds a NUL character.");
        testing::internal::CaptureStderr();
        EXPECT_EQ(connected->pass_read(read, 0), PassReadResult::bad_read);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(reason));
        // The tag is still there after the refused pass, so the read object was left with its
        // caller and not taken.
        EXPECT_EQ(read.get_read_tag(), tag) << "the read stays with its caller";
        ++tag;
    }
    // After the bad reads the connection still finishes with success.
    EXPECT_EQ(connected->finish(0), Result::success);
}

TEST_F(HostileCallerStrings, QueriesOfAnAddressHoldingANulAskNoServer) {
    // Log options are set before the queries, because the second query's refusal is checked in the
    // captured stderr.
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
    std::string state = "unchanged";
    // The state query on the spoiled address fails and leaves the output string as it was.
    EXPECT_EQ(apps::server_query::get_server_internal_state(state, server.address() + NUL_SUFFIX, 2000),
              Result::failed);
    EXPECT_EQ(state, "unchanged");
    std::string help;
    std::string version;
    testing::internal::CaptureStderr();
    EXPECT_EQ(apps::server_query::get_server_minimap_help(help, version, server.address() + NUL_SUFFIX, 2000),
              Result::failed);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("The server address holds a NUL character."));
    // Neither query reached the server.
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(HostileCallerStrings, TraceFolderHoldingANulIsNotUsed) {
    testing::internal::CaptureStderr();
    // The spoiled trace folder is logged as refused when the client is built, but the constructor
    // does not throw, and the client still connects.
    Trellan traced(server.address(), "dna_test", "/tmp" + NUL_SUFFIX, true);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Trace output folder refused: it holds a NUL character."));
    EXPECT_EQ(traced.connect(), Result::success);
}

// The test server names a called read after the strand id it was sent, the
// caller's read id: a tab in it comes back, and would forge SAM fields.
TEST_F(HostileCallerStrings, ReadIdWithATabComesBackButGetsNoSamLine) {
    const auto connected = client(server.address());
    ASSERT_EQ(connected->connect(), Result::success);
    Read read = api_read(1, 1000);
    // The read id carries tab-separated text shaped like further SAM fields.
    read.get_metadata().insert("read_id", std::string("read-1\t0\tchr1\t1\t60"));
    ASSERT_EQ(connected->pass_read(read, 0), PassReadResult::success);
    ASSERT_EQ(connected->finish(0), Result::success);

    std::vector<std::vector<Read>> called;
    // Each group is a read and its sub-reads; here exactly one group with one read is expected.
    connected->get_completed_reads(called);
    ASSERT_EQ(called.size(), 1u);
    ASSERT_EQ(called[0].size(), 1u);
    // The read came back with a sequence, so the tab did not stop the round trip itself.
    EXPECT_EQ(called[0][0].get_datasets().count(dataset::sequence), 1u);
    // Making the lines throws instead of writing the strand id, so no forged SAM line is produced.
    EXPECT_THAT([&] { called[0][0].extract_sam_and_bed_lines(5.0f); },
                ThrowsMessage<std::runtime_error>(
                        StrEq("Cannot write strand_id into a SAM line: it holds a tab or line break.")));
}

}  // namespace
