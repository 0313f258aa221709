// A connect() whose thread cannot be started, as at a process's thread limit:
// the failure passes to the caller as std::system_error, and the client stays
// whole: disconnected, taking no read, and able to connect again once threads
// start.

#include <cstdint>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "apps/trellan.h"
#include "testing/api_forms.h"
#include "testing/failing_thread_starts.h"
#include "testing/test_basecall_server.h"

namespace {

using apps::ConnectionStatus;
using apps::PassReadResult;
using apps::Read;
using apps::Result;
using apps::Trellan;

TEST(ThreadStartFailure, ConnectThrowsAndLeavesTheClientDisconnectedAndReadyToConnect) {
    test_server::TestBasecallServer server;
    // A connection starts its notifier thread, then its worker thread.
    for (const uint64_t allowed : {0, 1}) {
        SCOPED_TRACE(allowed == 0 ? "the notifier thread fails to start" : "the worker thread fails to start");
        Trellan client(server.address(), "dna_test", "", false);
        try {
            testkit::FailingThreadStarts no_threads(allowed);
            client.connect();
            ADD_FAILURE() << "connect() returned";
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code(), std::errc::resource_unavailable_try_again);
        }
        EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
        Read read = testkit::api_read(1, 1000);
        EXPECT_EQ(client.pass_read(read, 0), PassReadResult::not_accepting_reads);
        EXPECT_EQ(client.finish(0), Result::no_connection);

        ASSERT_EQ(client.connect(), Result::success) << "no disconnect() needed first";
        ASSERT_EQ(client.pass_read(read, 0), PassReadResult::success);
        EXPECT_EQ(client.finish(0), Result::success);
        EXPECT_EQ(testkit::collected_reads(client), std::vector<std::string>{"1 called"});
        EXPECT_EQ(client.disconnect(), Result::no_connection);
    }
}

}  // namespace
