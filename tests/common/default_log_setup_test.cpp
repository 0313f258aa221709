// The default set-up as every client constructor installs it. Every test only
// installs it and observes, so they may share one process.

#include <sstream>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger.h"
#include "common/logger_group.h"
#include "common/logger_utils.h"
#include "log_test_support.h"

namespace ns {
// Each function logs one record at a single severity, so the function element shows its own name;
// the int parameter only fits the void (*)(int) table below.
void f(int) {
    COMMON_LOG(common::logging::warning) << "text";
}
void g(int) {
    COMMON_LOG(common::logging::error) << "text";
}
// None of these three severities is routed by the default set-up, so this call writes nothing to
// either stream.
void quiet(int) {
    COMMON_LOG(common::logging::info) << "text";
    COMMON_LOG(common::logging::verbose) << "text";
    COMMON_LOG(common::logging::custom) << "text";
}
// message records go to standard output as the bare text, with no prefix.
void say(int) {
    COMMON_LOG(common::logging::message) << "text";
}
}  // namespace ns

namespace {

using common::logging::LoggerGroup;
using common::logging::LoggerOptionsUtils;
using common::logging::Loggers;
using common::logging::attributes::SeverityLevel;
using ::testing::IsEmpty;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

class DefaultLogSetUp : public ::testing::Test {
protected:
    void SetUp() override { LoggerOptionsUtils::SetDefaultLogOptions(); }
};

// Both streams are captured around every call, so a case expecting nothing also checks that
// neither stream got output.
TEST_F(DefaultLogSetUp, ExactLinesOnTheStandardStreams) {
    const std::vector<std::tuple<void (*)(int), std::string, std::string>> cases = {
            {&ns::f, "[qel/warning] ns::f: text\n", ""},
            {&ns::g, "[qel/error] ns::g: text\n", ""},
            {&ns::quiet, "", ""},
            {&ns::say, "", "text\n"},
    };
    for (const auto& [log, expected_error, expected_output] : cases) {
        CaptureStderr();
        CaptureStdout();
        log(0);
        EXPECT_EQ(GetCapturedStdout(), expected_output);
        EXPECT_EQ(GetCapturedStderr(), expected_error);
    }
}

TEST_F(DefaultLogSetUp, TwoStreamSinksAndNoFile) {
    // The process-wide group that SetUp has just configured; these checks read its options
    // directly.
    const auto& group = common::Singleton<LoggerGroup>::instance();
    EXPECT_TRUE(group.isLoggingActive());

    const auto options = group.GetLoggerOptions();
    const auto& standard_error = options.sink(Loggers::standard_error);
    EXPECT_TRUE(standard_error.enabled);
    EXPECT_EQ(standard_error.severities, (std::vector<SeverityLevel>{SeverityLevel::warning, SeverityLevel::error}));
    const auto& standard_output = options.sink(Loggers::standard_output);
    EXPECT_TRUE(standard_output.enabled);
    EXPECT_EQ(standard_output.severities, (std::vector<SeverityLevel>{SeverityLevel::message}));
    EXPECT_FALSE(options.sink(Loggers::main_file).enabled);
    EXPECT_FALSE(options.sink(Loggers::verbose_file).enabled);
    EXPECT_TRUE(options.log_folder.empty());
    EXPECT_TRUE(options.log_file_name.empty());
    EXPECT_TRUE(options.verbose_log_file_name.empty());

    // Logs at severities that reach both stream sinks, then expects the scratch directory's
    // listing to stay empty, which shows no file sink writes.
    log_test::ScratchDirectory scratch;
    CaptureStderr();
    CaptureStdout();
    ns::f(0);
    ns::quiet(0);
    ns::say(0);
    // Read only to end the captures; their contents were checked in the test above.
    GetCapturedStdout();
    GetCapturedStderr();
    EXPECT_THAT(log_test::file_names(scratch.path()), IsEmpty());
}

TEST_F(DefaultLogSetUp, LoggingFromManyThreadsKeepsLinesWhole) {
    // 8 threads of 200 records each must give exactly 1600 lines, each equal to the one expected
    // line, so no record was split or mixed with another.
    constexpr int THREADS = 8;
    constexpr int RECORDS = 200;
    CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < RECORDS; ++i) {
                ns::f(i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream text(GetCapturedStderr());
    int lines = 0;
    // ASSERT stops at the first broken line instead of reporting hundreds.
    for (std::string line; std::getline(text, line); ++lines) {
        ASSERT_EQ(line, "[qel/warning] ns::f: text");
    }
    EXPECT_EQ(lines, THREADS * RECORDS);
}

}  // namespace
