// The installers share one once-flag; this scenario starts from a process in
// which no installer has run yet.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger.h"
#include "common/logger_group.h"
#include "common/logger_utils.h"
#include "log_test_support.h"

namespace {

using common::logging::LoggerGroup;
using common::logging::LoggerOptionsUtils;
using common::logging::Loggers;
using common::logging::attributes::SeverityLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

struct Output {
    std::string standard_error;
    std::string standard_output;
};

Output log_info_and_message() {
    CaptureStderr();
    CaptureStdout();
    COMMON_LOG(common::logging::info) << "an info";
    COMMON_LOG(common::logging::message) << "a message";
    return {GetCapturedStderr(), GetCapturedStdout()};
}

TEST(LogInstallers, DefaultOnceThenServerSetUpOnEveryCall) {
    log_test::ScratchDirectory scratch;
    auto& group = common::Singleton<LoggerGroup>::instance();

    LoggerOptionsUtils::SetDefaultLogOptions();
    EXPECT_EQ(log_info_and_message().standard_output, "a message\n");

    // An edit after the default set-up changes only the standard-output filter.
    group.AddSeverity(SeverityLevel::info, {Loggers::standard_output});
    auto output = log_info_and_message();
    EXPECT_EQ(output.standard_output, "an info\na message\n");
    EXPECT_THAT(output.standard_error, IsEmpty());

    // A second default installation changes nothing: the edit stays.
    LoggerOptionsUtils::SetDefaultLogOptions();
    EXPECT_EQ(log_info_and_message().standard_output, "an info\na message\n");

    // An error into the main file goes to a file named from the stored, empty
    // folder and name in the working directory; no folder is created.
    group.AddSeverity(SeverityLevel::error, {Loggers::main_file});
    CaptureStderr();
    COMMON_LOG(common::logging::error) << "an error";
    GetCapturedStderr();
    const auto names = log_test::file_names(scratch.path());
    ASSERT_THAT(names, ElementsAre(MatchesRegex("_log-[0-9-]+_[0-9-]+\\.log")));
    EXPECT_THAT(log_test::all_file_contents(scratch.path()), HasSubstr("an error\n"));
    boost::filesystem::remove(scratch.path() / names.front());

    // The server-style set-up replaces the default one, on every call.
    LoggerOptionsUtils::SetDefaultZorvanLogOptions((scratch.path() / "logs").string(), "server", "", true, false, "");
    output = log_info_and_message();
    EXPECT_THAT(output.standard_output, IsEmpty()) << "quiet";
    EXPECT_THAT(log_test::all_file_contents(scratch.path() / "logs"), HasSubstr("[qel/message] a message\n"));

    LoggerOptionsUtils::SetDefaultZorvanLogOptions((scratch.path() / "logs").string(), "server", "", false, false, "");
    EXPECT_EQ(log_info_and_message().standard_output, "a message\n");
    EXPECT_EQ(group.GetLoggerOptions().log_file_name, "server");

    // Switched off, nothing is written anywhere; the next installation switches it on.
    LoggerOptionsUtils::DisableAllLogs();
    const auto before = log_test::all_file_contents(scratch.path() / "logs");
    output = log_info_and_message();
    EXPECT_THAT(output.standard_output, IsEmpty());
    EXPECT_EQ(log_test::all_file_contents(scratch.path() / "logs"), before);

    LoggerOptionsUtils::SetDefaultZorvanLogOptions((scratch.path() / "logs").string(), "server", "", true, false, "");
    EXPECT_TRUE(boost::log::core::get()->get_logging_enabled());
    CaptureStderr();
    COMMON_LOG(common::logging::warning) << "back";
    EXPECT_THAT(GetCapturedStderr(), MatchesRegex("\\[qel/warning\\] .*: back\n"));

    // Leave the files closed before the scratch folder goes.
    group.RemoveSinks();
}

}  // namespace
