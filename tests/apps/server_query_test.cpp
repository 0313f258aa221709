// The public server queries against the test basecall server and against an
// address where nothing listens, and the barcode-kit definitions they return.

#include "apps/server_query.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_test_support.h"
#include "common/logger_utils.h"
#include "testing/server_catalogue.h"
#include "testing/test_basecall_server.h"

namespace {

namespace query = apps::server_query;
using apps::Result;
using ipc_tools::MessageType;
using test_server::Behaviour;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

// Two seconds per query against a live test server; the cases that expect failure use 100 ms
// instead.
constexpr uint32_t timeout_ms = 2000;

// The server answers from the given catalogue and stays up until the returned pointer is destroyed
// at the end of the test.
std::unique_ptr<test_server::TestBasecallServer> server_with(test_server::ServerCatalogue catalogue) {
    test_server::ServerOptions options;
    options.catalogue = std::move(catalogue);
    return std::make_unique<test_server::TestBasecallServer>(options);
}

std::vector<std::string> kit_names(const std::vector<query::BarcodeKitDefinition>& kits) {
    std::vector<std::string> names;
    for (const auto& kit : kits) {
        names.push_back(kit.kit_name());
    }
    return names;
}

TEST(ServerQuery, BarcodeKitsAreAppendedInTheServersOrder) {
    test_server::ServerCatalogue catalogue;
    catalogue.barcode_kits = {{"KIT-A", false, false, 1, 12, "barcode%02i"},
                              {"KIT-B", true, true, 1, 24, "BC%02i"},
                              {"KIT-C", false, false, -1, 0, "unclassified"}};
    const auto server = server_with(catalogue);
    // The output vector already holds two kits, to show that the query appends the server's kits
    // after them instead of replacing the list.
    std::vector<query::BarcodeKitDefinition> kits = {query::BarcodeKitDefinition("OLD-1", 1, 2, false, false, "o%i"),
                                                     query::BarcodeKitDefinition("OLD-2", 1, 2, false, false, "o%i")};

    ASSERT_EQ(query::get_barcode_kits(kits, server->address(), timeout_ms), Result::success);

    EXPECT_EQ(kit_names(kits), (std::vector<std::string>{"OLD-1", "OLD-2", "KIT-A", "KIT-B", "KIT-C"}));
    // Index 3 is KIT-B, the first appended kit with both flags set, and index 2 is KIT-A.
    EXPECT_EQ(kits[3].first_index(), 1);
    EXPECT_EQ(kits[3].last_index(), 24);
    EXPECT_TRUE(kits[3].is_both_ends());
    EXPECT_FALSE(kits[2].is_both_ends());
    // The naming flag travels too: it only changes barcode 12's name.
    EXPECT_EQ(kits[3].generate_barcode_name(12, 0), "BC12a");
    EXPECT_EQ(kits[2].generate_barcode_name(12, 0), "barcode12");
    // KIT-C has first index -1, so its pattern is returned as it stands for any index, as the
    // BarcodeKitDefinition test below also shows.
    EXPECT_EQ(kits[4].generate_barcode_name(7, 0), "unclassified");
}

TEST(ServerQuery, StatisticsReplaceTheCountersAndAppendTheClients) {
    test_server::ServerCatalogue catalogue;
    // Lifetime reads in and out, period reads in and out, then three client pairs of input and
    // output counts.
    catalogue.statistics = {100, 90, 10, 9, {{1, 2}, {3, 4}, {5, 6}}};
    const auto server = server_with(catalogue);
    query::ServerStatistics statistics;
    // Preset counters must be overwritten by the server's values, while the two preset clients
    // must stay at the front of the list, followed by the server's three.
    statistics.lifetime_reads_in = 77;
    statistics.period_reads_out = 77;
    statistics.client_statistics = {{11, 12}, {13, 14}};

    ASSERT_EQ(query::get_server_statistics(statistics, server->address(), timeout_ms), Result::success);

    EXPECT_EQ(statistics.lifetime_reads_in, 100u);
    EXPECT_EQ(statistics.lifetime_reads_out, 90u);
    EXPECT_EQ(statistics.period_reads_in, 10u);
    EXPECT_EQ(statistics.period_reads_out, 9u);
    std::vector<std::pair<uint32_t, uint32_t>> clients;
    for (const auto& client : statistics.client_statistics) {
        clients.emplace_back(client.input_read_count, client.output_read_count);
    }
    EXPECT_EQ(clients, (std::vector<std::pair<uint32_t, uint32_t>>{{11, 12}, {13, 14}, {1, 2}, {3, 4}, {5, 6}}));
}

TEST(ServerQuery, InternalStateAndAlignerHelpAreTheServersTexts) {
    test_server::ServerCatalogue catalogue;
    // The internal state must come back byte for byte, including inner spaces and the trailing
    // newline.
    catalogue.internal_state = "{ \"state\": [1, 2] }\n";
    // The text after the last newline becomes the version, and the text before it, without that
    // newline, becomes the help.
    catalogue.aligner_help_and_version = "Usage: minimap2\n  -k INT\n2.26-r1175";
    const auto server = server_with(catalogue);

    std::string state = "old";
    ASSERT_EQ(query::get_server_internal_state(state, server->address(), timeout_ms), Result::success);
    EXPECT_EQ(state, "{ \"state\": [1, 2] }\n");

    std::string help;
    std::string version;
    ASSERT_EQ(query::get_server_minimap_help(help, version, server->address(), timeout_ms), Result::success);
    EXPECT_EQ(help, "Usage: minimap2\n  -k INT");
    EXPECT_EQ(version, "2.26-r1175");
}

TEST(ServerQuery, ServerInformationIsTheMemberInCompactForm) {
    test_server::ServerCatalogue catalogue;
    // A pretty-printed state with another member; only ServerInformation must come back, in
    // compact form with no whitespace.
    catalogue.internal_state =
            "{\n  \"ServerInformation\" : {\n    \"version\" : 7.5,\n    \"flags\" : [ true, false, null ]\n  },\n"
            "  \"Other\" : { \"x\" : 1 }\n}\n";
    const auto server = server_with(catalogue);
    std::string information;

    ASSERT_EQ(query::get_server_information(information, server->address(), timeout_ms), Result::success);

    EXPECT_EQ(information, R"({"version":7.5,"flags":[true,false,null]})");
}

// A server's answer nested a million levels deep is read and written
// without recursion.
TEST(ServerQuery, DeeplyNestedServerInformationIsAnsweredInFull) {
    // The same million-level nesting as in the extraction test, here sent through the server and
    // the messaging layer.
    const std::string nested = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    test_server::ServerCatalogue catalogue;
    catalogue.internal_state = "{\"ServerInformation\": " + nested + "}";
    const auto server = server_with(catalogue);
    std::string information;

    ASSERT_EQ(query::get_server_information(information, server->address(), timeout_ms), Result::success);

    EXPECT_EQ(information, nested);
}

TEST(ServerQuery, InternalStateWithoutServerInformationFails) {
    // Each state must give failed and leave the output untouched; the last one is a top-level
    // array nested 200,000 deep.
    const std::vector<std::string> states = {
            R"({"Other": {"x": 1}})",  // no such member
            "not json at all",
            R"([{"ServerInformation": {}}])",  // an array, not an object
            R"({"ServerInformation": 1} trailing)",
            // Nested far deeper than a recursive parser's stack allows: it must be
            // read without crashing, and is still not an object with the member.
            std::string(200000, '[') + std::string(200000, ']'),
    };
    for (const auto& state : states) {
        test_server::ServerCatalogue catalogue;
        catalogue.internal_state = state;
        const auto server = server_with(catalogue);
        // A marker value that a successful query would replace, so any partial write would show.
        std::string information = "unchanged";

        EXPECT_EQ(query::get_server_information(information, server->address(), timeout_ms), Result::failed)
                << state.substr(0, 40);
        EXPECT_EQ(information, "unchanged");
    }
}

TEST(ServerQuery, AlignerTextWithoutVersionIsAnInvalidResponseInTheErrorLog) {
    // Sets the default log format, so the error line below can be compared exactly on stderr.
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
    test_server::ServerCatalogue catalogue;
    catalogue.aligner_help_and_version = "help without a version line";
    const auto server = server_with(catalogue);
    std::string help = "old help";
    std::string version = "old version";

    // Only the query call is captured, so the log holds nothing but its output.
    testing::internal::CaptureStderr();
    const Result result = query::get_server_minimap_help(help, version, server->address(), timeout_ms);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, Result::invalid_response);
    EXPECT_EQ(log,
              "[qel/error] apps::server_query::get_server_minimap_help: Could not retrieve minimap help from server, "
              "invalid reply, missing version information\n");
    // On invalid_response both outputs keep their old values, even though the help text itself
    // arrived.
    EXPECT_EQ(help, "old help");
    EXPECT_EQ(version, "old version");
}

// Runs each query once; true for each that left its outputs as they were.
struct QueryCase {
    // Used in failure messages and to single out the aligner query, which is the only one that
    // logs.
    const char* name;
    // The message type that a server rule must match to answer this query; three queries share
    // QUERY, so one rule answers all of them.
    MessageType request;
    std::function<Result(const std::string& address, bool& unchanged)> run;
};

// Each entry fills its outputs with markers, runs one query with a 100 ms timeout and sets
// unchanged only if the markers survived.
std::vector<QueryCase> every_query() {
    return {
            {"get_barcode_kits", MessageType::GET_BARCODE_KITS,
             [](const std::string& address, bool& unchanged) {
                 std::vector<query::BarcodeKitDefinition> kits = {
                         query::BarcodeKitDefinition("OLD", 1, 2, false, false, "o%i")};
                 // The short timeout keeps the dead-address and silent-server cases fast.
                 const Result result = query::get_barcode_kits(kits, address, 100);
                 unchanged = kit_names(kits) == std::vector<std::string>{"OLD"};
                 return result;
             }},
            {"get_server_statistics", MessageType::GET_STATISTICS,
             [](const std::string& address, bool& unchanged) {
                 query::ServerStatistics statistics;
                 statistics.lifetime_reads_in = 5;
                 statistics.client_statistics = {{1, 1}};
                 const Result result = query::get_server_statistics(statistics, address, 100);
                 // Both the preset counter and the single preset client must survive a failed
                 // query.
                 unchanged = statistics.lifetime_reads_in == 5 && statistics.client_statistics.size() == 1;
                 return result;
             }},
            {"get_server_internal_state", MessageType::QUERY,
             [](const std::string& address, bool& unchanged) {
                 std::string state = "old";
                 const Result result = query::get_server_internal_state(state, address, 100);
                 unchanged = state == "old";
                 return result;
             }},
            {"get_server_information", MessageType::QUERY,
             [](const std::string& address, bool& unchanged) {
                 std::string information = "old";
                 const Result result = query::get_server_information(information, address, 100);
                 unchanged = information == "old";
                 return result;
             }},
            {"get_server_minimap_help", MessageType::QUERY,
             [](const std::string& address, bool& unchanged) {
                 std::string help = "old";
                 std::string version = "old";
                 const Result result = query::get_server_minimap_help(help, version, address, 100);
                 unchanged = help == "old" && version == "old";
                 return result;
             }},
    };
}

TEST(ServerQuery, EveryQueryTimesOutWhereNoServerListens) {
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
    // An address with no listener, so every query waits out its timeout.
    const std::string address = client_test::dead_address();
    for (const auto& query_case : every_query()) {
        bool unchanged = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ(query_case.run(address, unchanged), Result::timed_out) << query_case.name;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(unchanged) << query_case.name;
        // Only the aligner query reports why.
        if (std::string(query_case.name) == "get_server_minimap_help") {
            // Only a substring is checked, because the rest of the aligner query's log line is not
            // fixed here.
            EXPECT_THAT(log, HasSubstr("Failed to establish connection with address: tcp://" + address));
        } else {
            EXPECT_EQ(log, "") << query_case.name;
        }
    }
}

// Each way the server can answer wrongly, with the code every query makes of it.
TEST(ServerQuery, ServerFailuresBecomeResultCodes) {
    // Each behaviour is built by a function, so every pairing of answer and query gets a fresh
    // Behaviour for its own server.
    const struct {
        const char* description;
        std::function<Behaviour()> behaviour;
        Result expected;
    } answers[] = {
            {"a reply of another kind", [] { return Behaviour::reply(MessageType::REQUEST_FAILED, "no"); },
             Result::invalid_response},
            {"BAD_REQUEST", [] { return Behaviour::reply(MessageType::BAD_REQUEST, "rejected"); }, Result::bad_request},
            {"an unreadable frame",
             [] {
                 // Eight bytes that the client cannot read as a message, so every query must
                 // report bad_reply.
                 return Behaviour::raw_frame({1, 2, 3, 4, 5, 6, 7, 8});
             },
             Result::bad_reply},
            {"no reply", [] { return Behaviour::silent(); }, Result::timed_out},
    };
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
    for (const auto& answer : answers) {
        for (const auto& query_case : every_query()) {
            // A new server for each pairing, so rules added for one query never answer another.
            test_server::TestBasecallServer server;
            server.add_rule(query_case.request, answer.behaviour());
            bool unchanged = false;
            testing::internal::CaptureStderr();
            EXPECT_EQ(query_case.run(server.address(), unchanged), answer.expected)
                    << query_case.name << " answered with " << answer.description;
            // The log is captured only to keep the test output quiet; its content is not checked
            // here.
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(unchanged) << query_case.name << " answered with " << answer.description;
        }
    }
}

TEST(BarcodeKitDefinition, NamesFollowTheIndexRange) {
    // kit and flagged differ only in the naming flag; no_range starts at -1, and inverted has a
    // first index above its last.
    const query::BarcodeKitDefinition kit("KIT", 1, 12, false, false, "barcode%02i");
    const query::BarcodeKitDefinition flagged("KIT", 1, 12, false, true, "barcode%02i");
    const query::BarcodeKitDefinition no_range("KIT", -1, 12, false, true, "unclassified%02i");
    const query::BarcodeKitDefinition inverted("KIT", 5, 4, false, false, "whole-kit");

    // %02i pads to two digits, so index 1 gives "barcode01"; the second argument has no effect on
    // the name.
    EXPECT_EQ(kit.generate_barcode_name(1, 0), "barcode01");
    EXPECT_EQ(kit.generate_barcode_name(12, 99), "barcode12") << "the second index changes nothing";
    // With the flag set, index 12 gains an "a" suffix while 11 does not, the same rule seen with
    // KIT-B above.
    EXPECT_EQ(flagged.generate_barcode_name(12, 0), "barcode12a");
    EXPECT_EQ(flagged.generate_barcode_name(11, 0), "barcode11");
    // Without a valid range, every index, even a negative or huge one, returns the pattern text as
    // it stands, with no formatting applied.
    for (const int index : {-5, 0, 12, 1000}) {
        EXPECT_EQ(no_range.generate_barcode_name(index, 0), "unclassified%02i") << index;
        EXPECT_EQ(inverted.generate_barcode_name(index, 0), "whole-kit") << index;
    }
    // Within a valid range, indices outside [first, last] throw out_of_range with both bounds in
    // the message: 13 is above 12 and 0 is below 1.
    EXPECT_THAT([&] { kit.generate_barcode_name(13, 0); },
                ThrowsMessage<std::out_of_range>(StrEq("get_outer_barcode index 13 out of range [1 .. 12]")));
    EXPECT_THAT([&] { kit.generate_barcode_name(0, 0); },
                ThrowsMessage<std::out_of_range>(StrEq("get_outer_barcode index 0 out of range [1 .. 12]")));
}

TEST(BarcodeKitDefinition, ServerPatternWithoutOneIntegerConversionThrows) {
    // A pattern with no conversion, with an extra %s, or with %n before the integer is refused
    // with runtime_error before any formatting happens.
    for (const char* pattern : {"barcode", "%s%i", "%n%02i"}) {
        const query::BarcodeKitDefinition kit("KIT", 1, 12, false, false, pattern);
        EXPECT_THROW(kit.generate_barcode_name(3, 0), std::runtime_error) << pattern;
    }
}

TEST(BarcodeKitDefinition, CopySharesTheDataAndOutlivesTheOriginal) {
    // The copy is taken and the original destroyed before any use, so every later check reads only
    // through the copy.
    auto original = std::make_unique<query::BarcodeKitDefinition>("KIT-X", 3, 9, true, false, "x%i");
    const query::BarcodeKitDefinition copy = *original;
    original.reset();

    EXPECT_EQ(copy.kit_name(), "KIT-X");
    EXPECT_EQ(copy.first_index(), 3);
    EXPECT_EQ(copy.last_index(), 9);
    EXPECT_TRUE(copy.is_both_ends());
    EXPECT_EQ(copy.generate_barcode_name(4, 0), "x4");
}

}  // namespace
