// Rendering internal-state records as JSON and as indented text.

#include "common/state_formatter.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "common/state_context.h"

namespace {

using namespace common::diagnostics::state;

// Checks how the two state formatters turn a flat list of records into text: section-start and
// section-end records bracket the value records between them, and JsonFormatter rebuilds that
// nesting as an object while IndentationFormatter prints one line per section or value. Both
// outputs begin with a line feed. The start and end helpers give their records an empty
// boost::any. Badly nested input, unsupported value types, nesting too deep to encode and invalid
// UTF-8 are each driven through both paths where they apply.
StateRecord start(const std::string& name) {
    return {StateRecordType::section_start, name, boost::any()};
}
StateRecord end(const std::string& name) {
    return {StateRecordType::section_end, name, boost::any()};
}
// The value is stored under its own static type, so the literal picks what the formatter sees: 1L
// is a long, while a plain 7 is an int and is rejected.
template <typename T>
StateRecord value(const std::string& name, T v) {
    return {StateRecordType::value, name, boost::any(v)};
}

// Section A holds x and a nested section S that holds y.
const std::vector<StateRecord> EXAMPLE = {start("A"), value("x", 1L), start("S"), value("y", true), end("S"), end("A")};

TEST(StateFormatters, ExampleReport) {
    // Every nesting level adds four spaces, and the root object adds the outermost braces.
    EXPECT_EQ(JsonFormatter()(EXAMPLE),
              "\n{\n"
              "    \"A\": {\n"
              "        \"x\": 1,\n"
              "        \"S\": {\n"
              "            \"y\": true\n"
              "        }\n"
              "    }\n"
              "}");
    // A section prints only its name and a value prints "name: value", four spaces deeper per open
    // section; section ends print nothing.
    EXPECT_EQ(IndentationFormatter()(EXAMPLE), "\nA\n    x: 1\n    S\n        y: true\n");
}

TEST(StateFormatters, EmptyReport) {
    // With no records, JSON still yields the root object, while the indented form is only the
    // leading line feed.
    EXPECT_EQ(JsonFormatter()({}), "\n{}");
    EXPECT_EQ(IndentationFormatter()({}), "\n");
}

TEST(StateFormatters, EveryValueType) {
    // One record per value type: string, bool, long, unsigned long, double, an empty any and a
    // section with nothing in it.
    const std::vector<StateRecord> records = {
            start("P"),
            value("text", std::string("a \"quoted\" word")),
            value("off", false),
            value("negative", -5L),
            value("huge", std::numeric_limits<unsigned long>::max()),  // above INT64_MAX
            value("half", 0.5),
            StateRecord{StateRecordType::value, "nothing", boost::any()},
            start("empty"),
            end("empty"),
            end("P"),
    };
    // Quotes inside strings are escaped, the unsigned maximum keeps its full positive value, the
    // empty any becomes null and the empty section becomes {}.
    EXPECT_EQ(JsonFormatter()(records),
              "\n{\n"
              "    \"P\": {\n"
              "        \"text\": \"a \\\"quoted\\\" word\",\n"
              "        \"off\": false,\n"
              "        \"negative\": -5,\n"
              "        \"huge\": 18446744073709551615,\n"
              "        \"half\": 0.5,\n"
              "        \"nothing\": null,\n"
              "        \"empty\": {}\n"
              "    }\n"
              "}");
    // Here strings are not escaped, the double comes out with six decimals, and the empty any
    // prints nothing after the colon.
    EXPECT_EQ(IndentationFormatter()(records),
              "\nP\n"
              "    text: a \"quoted\" word\n"
              "    off: false\n"
              "    negative: -5\n"
              "    huge: 18446744073709551615\n"
              "    half: 0.500000\n"
              "    nothing: \n"
              "    empty\n");
}

TEST(StateFormatters, RepeatedNameKeepsItsFirstPlaceWithTheLastValue) {
    const std::vector<StateRecord> records = {value("a", 1L), value("b", 2L),     value("a", 3L),
                                              start("s"),     value("old", true), end("s"),
                                              start("s"),     value("new", true), end("s")};
    // A repeated key stays where it first appeared but takes the later value: a ends up as 3 ahead
    // of b, and the second s replaces the first, so old is gone.
    EXPECT_EQ(JsonFormatter()(records),
              "\n{\n"
              "    \"a\": 3,\n"
              "    \"b\": 2,\n"
              "    \"s\": {\n"
              "        \"new\": true\n"
              "    }\n"
              "}");
    // The indented form keeps every record in its original order, repeats included.
    EXPECT_EQ(IndentationFormatter()(records), "\na: 1\nb: 2\na: 3\ns\n    old: true\ns\n    new: true\n");
}

TEST(StateFormatters, RecordsThatDoNotNest) {
    const std::vector<StateRecord> extra_end = {start("A"), end("A"), end("A")};
    const std::vector<StateRecord> left_open = {start("A"), value("x", 1L)};

    nlohmann::ordered_json section = nlohmann::ordered_json::object();
    // Reading both lists from index 0 into a root object returns 2 for the stray end and 3, past
    // the last of the two records, for the section left open.
    EXPECT_EQ(read_section_to_json(section, extra_end, 0), 2u);
    EXPECT_EQ(read_section_to_json(section, left_open, 0), 3u);

    for (const auto* records : {&extra_end, &left_open}) {
        try {
            JsonFormatter()(*records);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "malformed state_table");
        }
    }
    try {
        IndentationFormatter()(extra_end);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Malformed StateTable detected while formatting.");
    }
    // The indented form raises only for the stray end; a section left open is printed as far as
    // the records go.
    EXPECT_EQ(IndentationFormatter()(left_open), "\nA\n    x: 1\n");
}

TEST(StateFormatters, ValueOfAnotherTypeIsRejected) {
    const std::vector<StateRecord> records = {value("count", 7)};  // an int
    for (const auto& format :
         {context::StateFormatter(JsonFormatter()), context::StateFormatter(IndentationFormatter())}) {
        try {
            format(records);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The message ends with typeid(int).name(), whose text depends on the implementation,
            // so it is built the same way here.
            EXPECT_EQ(std::string(e.what()),
                      std::string("invalid type held as state record value: ") + typeid(int).name());
        }
    }
}

TEST(StateFormatters, NestingBeyondTheEncoderLimitIsAnError) {
    const auto nested = [](size_t depth) {
        std::vector<StateRecord> records;
        for (size_t i = 0; i < depth; ++i) {
            records.push_back(start("s"));
        }
        for (size_t i = 0; i < depth; ++i) {
            records.push_back(end("s"));
        }
        return records;
    };
    // The 1023 sections plus the root object make 1024 levels, which still encode; one more level
    // raises StateEncodingError.
    EXPECT_NO_THROW(JsonFormatter()(nested(1023)));  // with the root, 1024 levels
    EXPECT_THROW(JsonFormatter()(nested(1024)), StateEncodingError);
    // Very deep nesting must still surface as a std::runtime_error.
    EXPECT_THROW(JsonFormatter()(nested(100000)), std::runtime_error);
}

TEST(StateFormatters, InvalidUtf8IsReplacedNotThrown) {
    const std::vector<StateRecord> records = {value("server", std::string("ok\xff"))};
    // The invalid byte is replaced by the UTF-8 replacement character instead of aborting the
    // report.
    EXPECT_EQ(JsonFormatter()(records), "\n{\n    \"server\": \"ok\xEF\xBF\xBD\"\n}");
}

}  // namespace
