// The "ServerInformation" member of a server's internal state written out as
// compact JSON, whatever the server nests in it.

#include "apps/server_information.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

using apps::server_query::extract_server_information;
using testing::StrEq;
using testing::ThrowsMessage;

// The member's value as RapidJSON's document and writer give it, for small inputs.
std::string written_by_document(const std::string& state) {
    // Reference result: RapidJSON's DOM parser and its compact Writer, applied to the same member,
    // which the cases compare against.
    rapidjson::Document document;
    // The length is passed explicitly, so parsing ends at the end of the std::string rather than
    // at a terminating character.
    document.Parse(state.c_str(), state.size());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // RapidJSON's operator[] looks up the first member with this name, which matches the
    // duplicate-member case expecting 1.
    document["ServerInformation"].Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(ServerInformation, WritesTheFirstTopLevelMemberCompactly) {
    const struct {
        std::string state;
        std::string information;
    } cases[] = {
            {R"({"ServerInformation" : { "a" : 1, "b" : [1, -2, 3.5, "x", true, null, {}, []] }, "Other" : 1})",
             R"({"a":1,"b":[1,-2,3.5,"x",true,null,{},[]]})"},
            {R"({"ServerInformation": "text"})", R"("text")"},
            {R"({"ServerInformation": null})", "null"},
            {R"({"ServerInformation": 1, "ServerInformation": 2})", "1"},
            // Members of the same name further down do not count.
            {R"({"a": {"ServerInformation": 0, "b": [{"ServerInformation": 0}]}, "ServerInformation": [1]})", "[1]"},
            {R"({"ServerInformation": {"ServerInformation": {"x": []}}})", R"({"ServerInformation":{"x":[]}})"},
            {R"({"ServerInformation": [18446744073709551615, -9223372036854775808, 4294967296, 1e300, -0.0]})",
             "[18446744073709551615,-9223372036854775808,4294967296,1e300,-0.0]"},
            {R"({"ServerInformation": "a\"b\\\u0000c\u00e9"})", "\"a\\\"b\\\\\\u0000c\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_server_information(c.state), c.information) << c.state;
        // Each output is checked against both the literal and the DOM writer, so the formatting
        // must match RapidJSON's Writer byte for byte.
        EXPECT_EQ(extract_server_information(c.state), written_by_document(c.state)) << c.state;
    }
}

TEST(ServerInformation, RefusesTextThatIsNoObjectHoldingTheMember) {
    // Every input refused throws the same message: empty text, non-JSON, a top level that is not
    // an object, a member found only in a nested object, trailing text, broken syntax, NaN, which
    // the strict grammar rejects, and a leading UTF-8 byte-order mark.
    for (const std::string state :
         {"", "not json", "[]", R"(["ServerInformation", 1])", R"("ServerInformation")", R"({"Other": 1})",
          R"({"x": {"ServerInformation": 1}})", R"({"ServerInformation": 1} trailing)",
          R"({"ServerInformation": 1, "x": })", R"({"ServerInformation": [1, 2})", R"({"ServerInformation": NaN})",
          "\xEF\xBB\xBF{\"ServerInformation\": 1}"}) {
        EXPECT_THAT(
                [&] { extract_server_information(state); },
                ThrowsMessage<std::runtime_error>(StrEq("ServerInformation field not found in internal state json.")))
                << state;
    }
}

// Deep nesting costs memory in proportion to the text, never stack: a
// recursive writer ended the process here.
TEST(ServerInformation, NestingOfAMillionLevelsIsWrittenOut) {
    // A million nested empty arrays; the compact output equals the input member text exactly,
    // because it contains no spaces to remove.
    constexpr size_t depth = 1'000'000;
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(extract_server_information("{\"ServerInformation\": " + arrays + "}"), arrays);

    std::string objects;
    // 100,000 nested objects appear twice: once under the "x" member that has to be skipped, and
    // once as the member's value that has to be written. This shows that skipping deep nesting is
    // also handled without recursion.
    for (size_t level = 0; level < 100'000; ++level) {
        objects += "{\"a\":";
    }
    objects += "0" + std::string(100'000, '}');
    EXPECT_EQ(extract_server_information("{\"x\": " + objects + ", \"ServerInformation\": " + objects + "}"), objects);
}

}  // namespace
