// The worker's trace lines: its scope ends with the text of the error it
// ended with, after the final status is set. A process of its own: trace
// domains are decided once per process.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/trace_builder.h"
#include "common/trace_configuration.h"
#include "engine_test_support.h"
#include "testing/test_basecall_server.h"
#include "tests/common/trace_test_support.h"
#include "trellan/client.h"

namespace {

namespace tracing = common::diagnostics::tracing;
using engine_test::test_connection_info;
using ipc_tools::MessageType;
using testing::ElementsAre;
using trellan::ClientStatus;

// Each worker-scope line begins with this text once its time stamp and thread are cut off; the
// trailing space keeps scopes that merely start with the same name, such as worker_loop_x, from
// matching.
const std::string WORKER_SCOPE = "trellan::Client::worker_loop ";

class ClientWorkerTrace : public testing::Test {
protected:
    // Runs once for the whole suite, so the writer and the enabled domains stay in place for every
    // test; since trace domains are fixed once per process, they have to be set before any client
    // writes a trace line.
    static void SetUpTestSuite() {
        tracing::testability::set_custom_trace_writer(collector().writer());
        tracing::testability::set_enabled_trace_domains("trellan::Client");
    }

    // The collector is shared by all tests in the process, so each test notes how many lines were
    // already there and reads only the ones after them.
    void SetUp() override { m_first_line = collector().lines().size(); }

    // The worker scope's lines written since the test began, each without its
    // time stamp and thread.
    std::vector<std::string> worker_lines() const {
        const auto lines = collector().lines();
        std::vector<std::string> found;
        for (auto line = lines.begin() + m_first_line; line != lines.end(); ++line) {
            // Drops everything up to the first space after "thread:", that is, the time stamp and
            // thread fields. If a line has no "thread:", both finds give npos, npos + 1 wraps to
            // 0, and the whole line is kept.
            const std::string rest = line->substr(line->find(' ', line->find("thread:")) + 1);
            if (rest.compare(0, WORKER_SCOPE.size(), WORKER_SCOPE) == 0) {
                found.push_back(rest);
            }
        }
        return found;
    }

private:
    // A function-local static, so it is built on first use by SetUpTestSuite and lives until the
    // process ends, beyond every client's worker thread.
    static trace_test::LineCollector& collector() {
        static trace_test::LineCollector lines;
        return lines;
    }

    // Index into the collector's lines where this test's own lines begin.
    size_t m_first_line = 0;
};

// The client's scope closes before the lines are read, so its destructor has ended the worker and
// the LEAVE line has been written.
TEST_F(ClientWorkerTrace, AConnectionClosedByTheCallerEndsWithoutError) {
    test_server::TestBasecallServer server;
    {
        trellan::Client client(1000, 100, 10, false, nullptr);
        client.connect(server.address(), 2000, 10, test_connection_info());
        ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);
        client.disconnect();
    }
    EXPECT_THAT(worker_lines(), ElementsAre(WORKER_SCOPE + "[ENTER] ", WORKER_SCOPE + "[TRACE]  [no_error] ",
                                            WORKER_SCOPE + "[LEAVE] "));
}

TEST_F(ClientWorkerTrace, AFailedConnectEndsWithItsError) {
    test_server::TestBasecallServer server;
    // The server never answers the heartbeat ping, so the 50 ms connect wait runs out and the
    // status ends as error; the trace text names the server's endpoint.
    server.add_rule(MessageType::HEARTBEAT_PING, test_server::Behaviour::silent());
    {
        trellan::Client client(1000, 100, 10, false, nullptr);
        client.set_reconnect_timeout(std::chrono::seconds(0));
        client.connect(server.address(), 50, 10, test_connection_info());
        ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::error);
    }
    EXPECT_THAT(worker_lines(),
                ElementsAre(WORKER_SCOPE + "[ENTER] ",
                            WORKER_SCOPE + "[TRACE]  [timed_out] Failed to establish connection with address: " +
                                    server.endpoint(),
                            WORKER_SCOPE + "[LEAVE] "));
}

}  // namespace
