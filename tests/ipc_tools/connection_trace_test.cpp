// The trace lines of the connection texts: parsing and building them is
// traced in the domain of each record, with the text as message. A process of
// its own: trace domains are decided once per process.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace_builder.h"
#include "common/trace_configuration.h"
#include "ipc_tools/connected_info.h"
#include "ipc_tools/connection_info.h"
#include "tests/common/trace_test_support.h"

namespace {

namespace tracing = common::diagnostics::tracing;

// Counts lines that contain both substrings. Passing "" as text matches any line, so the count
// then depends on name alone.
size_t lines_with(const std::vector<std::string>& lines, const std::string& name, const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(name) != std::string::npos && line.find(text) != std::string::npos;
    });
}

TEST(ConnectionTextTrace, ParsingAndBuildingAreTracedInTheRecordsDomains) {
    trace_test::LineCollector collector;
    // The writer is installed before any traced call, so every line goes to the collector and none
    // is lost.
    tracing::testability::set_custom_trace_writer(collector.writer());
    // Only these two record domains are enabled, so calls in them produce lines.
    tracing::testability::set_enabled_trace_domains("ipc_tools::ConnectionInfo,ipc_tools::ConnectedInfo");

    std::string error;
    // The parse text is also searched for in the message line checked below.
    ASSERT_TRUE(ipc_tools::ConnectionInfo::parse("cfg:>client_name=first", error));
    const std::string connected_text = ipc_tools::ConnectedInfo{"s1", "m1", "u1"}.create_message_string();
    ASSERT_TRUE(ipc_tools::ConnectedInfo::parse(">client_uid=u2>server_version=s2>minimap_version=m2"));
    // build_connection_string runs with a config set. The expected count of nine leaves no line
    // for it.
    ipc_tools::ConnectionInfo request;
    request.config = "not-traced";
    request.build_connection_string();

    const auto lines = collector.lines();
    // Nine lines come from three traced calls, two parses and one create_message_string, each
    // giving an enter, a message and a leave line.
    ASSERT_EQ(lines.size(), 9u) << "an enter, a message and a leave line per traced call, nothing for the build";
    for (const char* scope : {"ipc_tools::ConnectionInfo::parse", "ipc_tools::ConnectedInfo::create_message_string",
                              "ipc_tools::ConnectedInfo::parse"}) {
        // An empty text makes the count depend on the scope tag alone, so each call must enter and
        // leave exactly once.
        EXPECT_EQ(lines_with(lines, std::string(scope) + " [ENTER]", ""), 1u) << scope;
        EXPECT_EQ(lines_with(lines, std::string(scope) + " [LEAVE]", ""), 1u) << scope;
    }
    EXPECT_EQ(lines_with(lines, "ipc_tools::ConnectionInfo::parse [TRACE]", "cfg:>client_name=first"), 1u);
    // The message is compared with the string create_message_string returned, so the traced text
    // is the built output itself.
    EXPECT_EQ(lines_with(lines, "ipc_tools::ConnectedInfo::create_message_string [TRACE]", connected_text), 1u);
    EXPECT_EQ(lines_with(lines, "ipc_tools::ConnectedInfo::parse [TRACE]",
                         ">client_uid=u2>server_version=s2>minimap_version=m2"),
              1u);
}

}  // namespace
