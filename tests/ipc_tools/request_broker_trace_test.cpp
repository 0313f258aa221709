// The broker's trace lines: its operations trace in the domain
// "ipc_tools::RequestBroker", per-exchange detail only in the high-frequency
// domain. A process of its own: trace domains are decided once per process.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace_builder.h"
#include "common/trace_configuration.h"
#include "ipc_tools/request_broker.h"
#include "testing/test_basecall_server.h"
#include "tests/common/trace_test_support.h"

namespace {

namespace tracing = common::diagnostics::tracing;
using ipc_tools::Message;
using ipc_tools::MessageType;

// True when a single line holds both strings; an empty text matches every line that names the
// method, so a check with "" only asks that the method traced at all.
bool has_line_with(const std::vector<std::string>& lines, const std::string& name, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(name) != std::string::npos && line.find(text) != std::string::npos;
    });
}

TEST(RequestBrokerTrace, FailuresAreTracedInTheClassDomain) {
    trace_test::LineCollector collector;
    tracing::testability::set_custom_trace_writer(collector.writer());
    // The writer and domains are set before the server and broker exist, so every line the broker
    // traces goes to the collector, and only the class domain is enabled.
    tracing::testability::set_enabled_trace_domains("ipc_tools::RequestBroker");

    test_server::TestBasecallServer server;
    // Each rule has a count of 1: the first prepare_connection meets NOT_READY to its ping and
    // throws, the second connects, and the later LOAD_CONFIG gets no reply and times out.
    server.add_rule(MessageType::LOAD_CONFIG, test_server::Behaviour::silent(), 1);
    server.add_rule(MessageType::HEARTBEAT_PING, test_server::Behaviour::not_ready(), 1);
    const std::string endpoint = "tcp://" + server.address();

    ipc_tools::RequestBroker broker;
    EXPECT_THROW(broker.prepare_connection(server.address(), 50), ipc_tools::TimeoutError);
    broker.prepare_connection(server.address(), 50);
    Message request(MessageType::LOAD_CONFIG, "", 0, "dna_r10");
    Message reply;
    EXPECT_THROW(broker.send_request(request, reply), ipc_tools::TimeoutError);

    // Copied once, after both failures, so every check below sees the same lines.
    const auto lines = collector.lines();
    EXPECT_TRUE(has_line_with(lines, "generate_server_address", ""));
    EXPECT_TRUE(has_line_with(lines, "reset", "connecting with string: " + endpoint));
    EXPECT_TRUE(has_line_with(lines, "do_ping_server", "invalid response: NOT_READY"));
    EXPECT_TRUE(has_line_with(lines, "prepare_connection", "Failed to establish connection with address: " + endpoint));
    EXPECT_TRUE(has_line_with(lines, "send_request", "Timeout waiting for reply to request: LOAD_CONFIG"));
    // Poll results belong to the high-frequency domain, which is off.
    EXPECT_FALSE(has_line_with(lines, "send_request", "num events: "));
}

}  // namespace
