/*
 * Tests the line formatter that CreateLogFormatters builds from five FormatterSettings flags, by
 * rendering hand-made attribute sets through log_test::render. The LineLayout cases show that the
 * flags select, in this order, timestamp, channel, severity, function name and thread id, each
 * followed by a blank. The function element shortens a full function signature to a qualified name
 * cut at the parameter list. The shortened helper isolates that element by rendering with only the
 * function flag set and stripping the message tail.
 */
#include "common/format_options.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_test_support.h"

namespace {

using common::logging::CreateLogFormatters;
using common::logging::FormatterSettings;
using common::logging::attributes::SeverityLevel;

// Flag order, as the LineLayout cases confirm: timestamp, channel, severity, function, thread id.
constexpr FormatterSettings NOTHING{false, false, false, false, false};
constexpr FormatterSettings FUNCTION_ONLY{false, false, false, true, false};
constexpr FormatterSettings EVERYTHING{true, true, true, true, true};

boost::log::attribute_set function_attribute(const std::string& text) {
    boost::log::attribute_set attributes;
    log_test::add_constant(attributes, "Function", text);
    return attributes;
}

// The shortened name as the function element writes it.
std::string shortened(const std::string& function_text) {
    // With only the function flag set, a line is the name, ": ", the message and a newline. For
    // example, "void ns::f(int)" renders as "ns::f: m" plus a newline and yields "ns::f".
    const auto line = log_test::render(CreateLogFormatters(FUNCTION_ONLY), function_attribute(function_text), "m");
    const std::string tail = ": m\n";
    EXPECT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    return line.substr(0, line.size() - tail.size());
}

TEST(FunctionNameShortening, NamesOfTheSystemsLogSites) {
    // Return type and parameters are dropped. A lambda suffix is cut at its first "(", leaving
    // either the enclosing name or a trailing "<lambda".
    const std::vector<std::pair<std::string, std::string>> cases = {
            {"apps::PassReadResult apps::TrellanImpl::pass_reads(interfaces::ReadList&, uint32_t)",
             "apps::TrellanImpl::pass_reads"},
            {"bool trellan::ReadProcessingProtocol::pull_from_server(trellan::RequestBrokerAdapter*)",
             "trellan::ReadProcessingProtocol::pull_from_server"},
            {"trellan::ClientConnectionState::ClientConnectionState()::<lambda(const std::exception&)>",
             "trellan::ClientConnectionState::ClientConnectionState"},
            {"{anonymous}::<lambda(const std::exception&)>", "{anonymous}::<lambda"},
            {"void {anonymous}::ContractViolationHandler::handle_violation(const string&, bool)",
             "{anonymous}::ContractViolationHandler::handle_violation"},
            {"void ns::f(int)", "ns::f"},
    };
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(shortened(text), name) << text;
    }
}

TEST(FunctionNameShortening, EdgeCases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
            // No parameter list: written whole, blanks and brackets included.
            {"static std::map<int, int> table", "static std::map<int, int> table"},
            // Begins with "(": empty name.
            {"(int)", ""},
            // Call operator: cut at the "(" of its own name.
            {"void ns::Functor::operator()(int) const", "ns::Functor::operator"},
            // Blanks inside a return type's template arguments do not split the name.
            {"std::map<int, int> ns::make_table(int)", "ns::make_table"},
            // Class template arguments show as "<>".
            {"void ns::Box<int, char>::put(int)", "ns::Box<>::put"},
            // Return type and class both templated: everything between them goes.
            {"std::vector<int> ns::Box<char>::items() const", "std::vector<>::items"},
            // The last ">" before the first "<": everything after the "<" goes.
            {"bool ns::cmp->x<y(int)", "ns::cmp->x<"},
            {"virtual void ns::Base::run()", "ns::Base::run"},
    };
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(shortened(text), name) << text;
    }
}

// A missing Function attribute, and one holding an int instead of text, both leave the name empty;
// the ": " separator is still written.
TEST(FunctionNameShortening, MissingOrMistypedAttributeWritesNothing) {
    EXPECT_EQ(log_test::render(CreateLogFormatters(FUNCTION_ONLY), {}, "m"), ": m\n");
    boost::log::attribute_set attributes;
    log_test::add_constant(attributes, "Function", 42);
    EXPECT_EQ(log_test::render(CreateLogFormatters(FUNCTION_ONLY), attributes, "m"), ": m\n");
}

// All five attributes are fixed except the thread id, which is live and can only be matched by
// pattern.
boost::log::attribute_set full_record() {
    boost::log::attribute_set attributes;
    log_test::add_constant(
            attributes, "TimeStamp",
            boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5), boost::posix_time::time_duration(14, 7, 9) +
                                                                                 boost::posix_time::microseconds(250)));
    log_test::add_constant(attributes, "Channel", std::string("warning"));
    log_test::add_constant(attributes, "Severity", SeverityLevel::warning);
    log_test::add_constant(attributes, "Function", std::string("void ns::f(int)"));
    attributes.insert("ThreadID", boost::log::attributes::current_thread_id());
    return attributes;
}

TEST(LineLayout, EachFlagAddsItsElementInFixedOrder) {
    const auto attributes = full_record();
    const std::string stamp = "2024-03-05 14:07:09.000250 ";
    const std::string channel = "[qel/warning] ";
    const std::string severity = "{warning} ";
    const std::string function = "ns::f: ";
    // A thread id renders as 0x followed by 16 hex digits.
    const std::string thread = R"(\(thread: 0x[0-9a-f]{16}\) )";
    // Single flags and a few pairs show that each element keeps its place and its trailing blank,
    // whatever else is switched on.
    const std::vector<std::pair<FormatterSettings, std::string>> cases = {
            {NOTHING, "text"},
            {{true, false, false, false, false}, stamp + "text"},
            {{false, true, false, false, false}, channel + "text"},
            {{false, false, true, false, false}, severity + "text"},
            {FUNCTION_ONLY, function + "text"},
            {{false, true, false, true, false}, channel + function + "text"},
            {{true, false, true, false, false}, stamp + severity + "text"},
    };
    for (const auto& [settings, expected] : cases) {
        EXPECT_EQ(log_test::render(CreateLogFormatters(settings), attributes, "text"), expected + "\n");
    }
    EXPECT_THAT(log_test::render(CreateLogFormatters({false, false, false, false, true}), attributes, "text"),
                ::testing::MatchesRegex(thread + "text\n"));
    // Escapes the regex metacharacters in the fixed texts, so they can be joined with the thread
    // pattern in one MatchesRegex.
    const auto escape = [](std::string text) {
        for (const char* special : {"[", "]", "{", "}", "."}) {
            boost::algorithm::replace_all(text, special, std::string("\\") + special);
        }
        return text;
    };
    EXPECT_THAT(log_test::render(CreateLogFormatters(EVERYTHING), attributes, "text"),
                ::testing::MatchesRegex(escape(stamp + channel + severity + function) + thread + "text\n"));
}

TEST(LineLayout, MissingAttributesKeepTheSurroundingTexts) {
    // With no attributes at all, the channel, severity, function and thread elements still write
    // their fixed brackets and separators. The timestamp writes nothing, not even its blank.
    EXPECT_EQ(log_test::render(CreateLogFormatters({false, true, true, true, true}), {}, "text"),
              "[qel/] {} : (thread: ) text\n");
    EXPECT_EQ(log_test::render(CreateLogFormatters({true, false, false, false, false}), {}, "text"), "text\n");
}

TEST(LineLayout, SeverityOutsideTheSixIsUnknown) {
    boost::log::attribute_set attributes;
    // 9 lies outside the six named severities, and the severity element writes "unknown" for it.
    log_test::add_constant(attributes, "Severity", static_cast<SeverityLevel>(9));
    EXPECT_EQ(log_test::render(CreateLogFormatters({false, false, true, false, false}), attributes, "m"),
              "{unknown} m\n");
}

}  // namespace
