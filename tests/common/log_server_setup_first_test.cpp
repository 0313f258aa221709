// After the server-style set-up, the default set-up must not replace it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger.h"
#include "common/logger_group.h"
#include "common/logger_utils.h"
#include "log_test_support.h"

namespace {

using common::logging::LoggerGroup;
using common::logging::LoggerOptionsUtils;

// SetDefaultLogOptions must leave the options already installed on the LoggerGroup singleton
// untouched, so file names and every slot's flag and lists are compared before and after.
TEST(LogInstallers, DefaultAfterServerSetUpChangesNothing) {
    log_test::ScratchDirectory scratch;
    LoggerOptionsUtils::SetDefaultZorvanLogOptions(scratch.path().string(), "server", "server_verbose", true, true,
                                                   "net");
    const auto& group = common::Singleton<LoggerGroup>::instance();
    const auto installed = group.GetLoggerOptions();

    LoggerOptionsUtils::SetDefaultLogOptions();
    const auto after = group.GetLoggerOptions();
    EXPECT_EQ(after.log_file_name, "server");
    EXPECT_EQ(after.verbose_log_file_name, "server_verbose");
    for (size_t slot = 0; slot < after.sinks.size(); ++slot) {
        EXPECT_EQ(after.sinks[slot].enabled, installed.sinks[slot].enabled) << slot;
        EXPECT_EQ(after.sinks[slot].severities, installed.sinks[slot].severities) << slot;
        EXPECT_EQ(after.sinks[slot].custom_traces, installed.sinks[slot].custom_traces) << slot;
    }

    // Quiet: message records go only to the main file, not to standard output.
    ::testing::internal::CaptureStdout();
    // With the server set-up in place, a message record reaches the file in the scratch folder but
    // not standard output, matching the quiet flag passed above.
    COMMON_LOG(common::logging::message) << "a message";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_THAT(log_test::all_file_contents(scratch.path()), ::testing::HasSubstr("a message\n"));

    // Sinks stay registered in the core until removed, and the scratch folder is deleted when this
    // test ends.
    common::Singleton<LoggerGroup>::instance().RemoveSinks();
}

}  // namespace
