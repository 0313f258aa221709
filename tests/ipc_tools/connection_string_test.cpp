// The pair notation, the client-option registry and the CONNECTED text.

#include "ipc_tools/connection_string.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_tools/client_options.h"
#include "ipc_tools/connected_info.h"

namespace {

using Pairs = std::map<std::string, std::string>;
using ipc_tools::ConnectedInfo;
using ipc_tools::connection_string::get_kvps;

// The table shows get_kvps's rules. Each pair opens with '>', its key runs to the first '=', and
// its value takes the rest, including later '=' signs, up to the next '>'. An empty text gives an
// empty map. A text without a leading '>', a lone '>', an empty key, a pair without '=' or a
// doubled '>>' gives nullopt. One trailing '>' after a pair is accepted. A repeated key keeps its
// last value, and blanks stay in keys and values.
TEST(GetKvps, ReadsPairNotationAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        std::optional<Pairs> expected;
    };
    const Case cases[] = {
            {"", Pairs{}},
            {">", std::nullopt},
            {"=", std::nullopt},
            {"a=1", std::nullopt},
            {">a=", Pairs{{"a", ""}}},
            {">a=b=c", Pairs{{"a", "b=c"}}},
            {">a=1>a=2", Pairs{{"a", "2"}}},
            {">a=1>", Pairs{{"a", "1"}}},
            {">a=1>>b=2", std::nullopt},
            {">a=1>b", std::nullopt},
            {">=1", std::nullopt},
            {">a=1>=2", std::nullopt},
            {">b=2>a=1", Pairs{{"a", "1"}, {"b", "2"}}},
            {">key with blank= value with blank ", Pairs{{"key with blank", " value with blank "}}},
    };
    // All cases share one EXPECT_EQ, so SCOPED_TRACE adds the case's text to any failure to show
    // which row broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing the optionals directly also fails when one side is nullopt and the other holds
        // a map, even an empty one.
        EXPECT_EQ(get_kvps(c.text), c.expected);
    }
}

// The keys are strings: map look-ups and concatenation take them as they are.
TEST(ConnectionStringKeys, AreStringsWithTheirTexts) {
    namespace keys = ipc_tools::connection_string;
    // key is a reference to the library's own constant, so the test checks the text the library
    // actually uses. The namespace-scope constants outlive the array.
    struct Case {
        const std::string& key;
        const char* text;
        const char* value;
    };
    const Case cases[] = {
            {keys::KEY_CONNECTION_CLIENT_TIMEOUT, "timeout_interval", "1"},
            {keys::KEY_CLIENT_NAME, "client_name", "2"},
            {keys::KEY_CONNECTED_CLIENT_UID, "client_uid", "3"},
            {keys::KEY_CONNECTED_SERVER_VERSION, "server_version", "4"},
            {keys::KEY_CONNECTED_SERVER_MINIMAP_VERSION, "minimap_version", "5"},
    };
    // One text carries all five keys with the distinct values 1 to 5. A look-up through each
    // constant therefore shows which pair it reaches.
    const auto pairs = get_kvps(">timeout_interval=1>client_name=2>client_uid=3>server_version=4>minimap_version=5");
    ASSERT_TRUE(pairs);
    for (const auto& c : cases) {
        EXPECT_EQ(c.key, c.text);
        // at() throws if the key is missing, which fails the test rather than reading a default.
        EXPECT_EQ(pairs->at(c.key), c.value) << c.text;
    }
    // find and operator+ with a string literal take the constant as it stands, without conversion
    // or a call.
    EXPECT_NE(pairs->find(keys::KEY_CLIENT_NAME), pairs->end());
    EXPECT_EQ(keys::KEY_CLIENT_NAME + "=" + "reads", "client_name=reads");
}

// option_names holds the names in registration order, and option_types maps each name to its
// type_index.
TEST(RegisteredClientOptions, RegistersTheTwelveOptionsInOrderWithTheirTypes) {
    const client_options::RegisteredClientOptions registry;
    const std::vector<std::pair<std::string, std::type_index>> expected = {
            {"barcode_kits", typeid(std::string)},  {"require_barcodes_both_ends", typeid(bool)},
            {"enable_trim_barcodes", typeid(bool)}, {"trim_adapters", typeid(bool)},
            {"trim_primers", typeid(bool)},         {"align_ref", typeid(std::string)},
            {"bed_file", typeid(std::string)},      {"minimap_opt_string", typeid(std::string)},
            {"move_enabled", typeid(bool)},         {"barcode_list", typeid(std::string)},
            {"pair_by_channel", typeid(bool)},      {"chunk_size", typeid(uint64_t)},
    };
    // Both sizes are checked first, so option_names[i] in the loop stays within range.
    ASSERT_EQ(registry.option_names.size(), expected.size());
    ASSERT_EQ(registry.option_types.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(registry.option_names[i], expected[i].first);
        // at() throws for a name missing from option_types, so an unregistered option fails here.
        EXPECT_EQ(registry.option_types.at(expected[i].first), expected[i].second) << expected[i].first;
    }
}

// The constructor takes server_version, minimap_version and client_uid in that order. The text is
// written with client_uid first whatever the argument order.
TEST(ConnectedInfo, WritesTheThreePairsInFixedOrderAndReadsThemBack) {
    const ConnectedInfo info{"7.4.1", "2.26", "client-42"};
    const std::string text = info.create_message_string();
    EXPECT_EQ(text, ">client_uid=client-42>server_version=7.4.1>minimap_version=2.26");

    // Parsing the built text restores all three fields, so build and parse agree.
    const auto parsed = ConnectedInfo::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->server_version, "7.4.1");
    EXPECT_EQ(parsed->minimap_version, "2.26");
    EXPECT_EQ(parsed->client_uid, "client-42");
}

// The repeated client_uid and the unknown "extra" key pass through the pair reading without
// failing parse. The last client_uid wins.
TEST(ConnectedInfo, AcceptsAnyOrderAndExtraPairsButNeedsAllThreeKeys) {
    const auto shuffled =
            ConnectedInfo::parse(">minimap_version=m>extra=x>client_uid=u1>server_version=s>client_uid=u2");
    ASSERT_TRUE(shuffled);
    EXPECT_EQ(shuffled->client_uid, "u2") << "a repeated key gives its last value";
    EXPECT_EQ(shuffled->server_version, "s");
    EXPECT_EQ(shuffled->minimap_version, "m");

    // The first three texts each lack one required key. "" parses to an empty map with no keys.
    // The last two are already refused by the pair notation.
    for (const char* text : {">server_version=s>minimap_version=m", ">client_uid=u>minimap_version=m",
                             ">client_uid=u>server_version=s", "", "client_uid=u", ">client_uid=u>>server_version=s"}) {
        EXPECT_FALSE(ConnectedInfo::parse(text)) << text;
    }
}

}  // namespace
