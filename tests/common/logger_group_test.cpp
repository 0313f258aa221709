/*
 * Exercises LoggerGroup as it turns a LoggerOptions into live Boost.Log sinks. SetLoggerOptions
 * replaces any existing sinks with one per enabled slot, writing to standard error, standard
 * output or timestamped files, and switches the core off when no slot is enabled. The edit methods
 * change the stored options and re-apply them, while RemoveSinks drops the sinks but keeps the
 * options. Each test gets a fresh scratch directory as its working directory and a new group, and
 * reads output from captured standard streams or from the files left in a folder.
 */
#include "common/logger_group.h"

#include <fstream>
#include <regex>

#include <boost/log/attributes/value_extraction.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger.h"
#include "log_test_support.h"

namespace {

using common::logging::LoggerGroup;
using common::logging::LoggerOptions;
using common::logging::Loggers;
using common::logging::attributes::SeverityLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// With all five flags off, a record renders as just its message and a line end, e.g. "a
// message\n".
constexpr common::logging::FormatterSettings BARE{false, false, false, false, false};
// The standard-error lines expected below show what these two switches render: a bracketed prefix,
// the function name, then the message.
constexpr common::logging::FormatterSettings CHANNEL_AND_FUNCTION{false, true, false, true, false};

// The system's default set-up: warnings and errors to standard error, message
// records to standard output.
LoggerOptions standard_streams() {
    // A default LoggerOptions has every slot disabled. The braces fill a SinkOptions in the order
    // severities, custom traces, formatter settings, enabled.
    LoggerOptions options;
    options.sink(Loggers::standard_error) = {
            {SeverityLevel::warning, SeverityLevel::error}, {}, CHANNEL_AND_FUNCTION, true};
    options.sink(Loggers::standard_output) = {{SeverityLevel::message}, {}, BARE, true};
    return options;
}

LoggerOptions main_file_only(const boost::filesystem::path& folder, const std::string& name) {
    LoggerOptions options;
    options.sink(Loggers::main_file) = {{SeverityLevel::info, SeverityLevel::error}, {}, BARE, true};
    options.log_folder = folder;
    options.log_file_name = name;
    return options;
}

// Emits one record per level plus a custom one, in a fixed order, so a sink's output shows exactly
// which levels its filter lets through, in emission order.
void log_one_of_each() {
    COMMON_LOG(common::logging::error) << "an error";
    COMMON_LOG(common::logging::warning) << "a warning";
    COMMON_LOG(common::logging::info) << "an info";
    COMMON_LOG(common::logging::message) << "a message";
    COMMON_LOG(common::logging::verbose) << "a verbose";
    COMMON_LOG(common::logging::custom) << "a trace";
}

struct StreamOutput {
    std::string standard_error;
    std::string standard_output;
};

template <typename Action>
StreamOutput capture(Action action) {
    CaptureStderr();
    CaptureStdout();
    action();
    StreamOutput output;
    output.standard_output = GetCapturedStdout();
    output.standard_error = GetCapturedStderr();
    return output;
}

// A log file name as the group makes it: base name, "_log-", date and time.
MATCHER_P(IsLogFileOf, base_name, "") {
    // The base name is pasted into the pattern unescaped, so it must contain no regex
    // metacharacters; "run%Y" and "" are both fine. The rest of the name needs "_log-", a
    // four-digit year, two-digit date and time fields, and ".log".
    return std::regex_match(arg, std::regex(base_name + R"(_log-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)"));
}

// Members are built in order, so the scratch directory exists and is current before the group. The
// group is destroyed before the directory is removed.
class LoggerGroupTest : public ::testing::Test {
protected:
    // The group leaves its sinks registered when destroyed; remove them so the
    // next test starts from an empty core.
    void TearDown() override { group.RemoveSinks(); }

    log_test::ScratchDirectory scratch;
    LoggerGroup group;
};

TEST_F(LoggerGroupTest, StandardStreamSinks) {
    group.SetLoggerOptions(standard_streams());
    EXPECT_TRUE(group.isLoggingActive());
    EXPECT_TRUE(boost::log::core::get()->get_logging_enabled());

    // Only warning and error reach standard error and only message reaches standard output. info,
    // verbose and custom go nowhere, and no file is created.
    const auto output = capture(log_one_of_each);
    EXPECT_EQ(output.standard_error,
              "[qel/error] {anonymous}::log_one_of_each: an error\n"
              "[qel/warning] {anonymous}::log_one_of_each: a warning\n");
    EXPECT_EQ(output.standard_output, "a message\n");
    EXPECT_THAT(log_test::file_names(scratch.path()), IsEmpty());
}

TEST_F(LoggerGroupTest, AllSlotsDisabledSwitchesTheCoreOff) {
    group.SetLoggerOptions(standard_streams());
    auto options = standard_streams();
    for (auto& sink : options.sinks) {
        sink.enabled = false;
    }
    // Disabling every slot also turns logging off in the core itself, so records are dropped
    // before any sink filter runs.
    group.SetLoggerOptions(std::move(options));
    EXPECT_FALSE(group.isLoggingActive());
    EXPECT_FALSE(boost::log::core::get()->get_logging_enabled());

    const auto output = capture(log_one_of_each);
    EXPECT_THAT(output.standard_error, IsEmpty());
    EXPECT_THAT(output.standard_output, IsEmpty());
}

TEST_F(LoggerGroupTest, ReapplyingReplacesSinksAndLineIdGoesOn) {
    group.SetLoggerOptions(standard_streams());
    // Each get_value of the global LineID counter hands out a new number, so every read consumes
    // one id.
    const auto next_line_id = [] {
        const boost::log::attribute counter = boost::log::core::get()->get_global_attributes()["LineID"];
        return boost::log::extract<unsigned int>(counter.get_value()).get();
    };
    const auto first = next_line_id();

    group.SetLoggerOptions(standard_streams());
    const auto output = capture([] { COMMON_LOG(common::logging::warning) << "once"; });
    // Written once: the first set of sinks is gone.
    EXPECT_THAT(output.standard_error, ::testing::MatchesRegex("\\[qel/warning\\] [^\n]*: once\n"));

    // After the first read, the warning record takes one id, so an unbroken counter returns more
    // than first + 1; if re-applying reset LineID, the numbers would start over.
    EXPECT_GT(next_line_id(), first + 1) << "LineID restarted";
}

TEST_F(LoggerGroupTest, FileNamesEscapePercentInTheNameOnly) {
    // The folder keeps "%d" literally as a directory name. In the file name, "%" must be escaped
    // so that the file pattern does not expand "%Y", giving a file named run%Y_log-... .
    const auto folder = scratch.path() / "logs%d";
    group.SetLoggerOptions(main_file_only(folder, "run%Y"));
    EXPECT_TRUE(boost::filesystem::is_directory(folder));  // created when missing

    COMMON_LOG(common::logging::info) << "into the file";
    EXPECT_THAT(log_test::file_names(folder), ElementsAre(IsLogFileOf(std::string("run%Y"))));
    EXPECT_EQ(log_test::all_file_contents(folder), "into the file\n");
    // When a folder is given, nothing lands in the working directory.
    EXPECT_THAT(log_test::file_names(scratch.path()), IsEmpty());
}

TEST_F(LoggerGroupTest, EmptyFolderWritesIntoTheWorkingDirectory) {
    auto options = main_file_only("", "core");
    // No verbose_log_file_name is set, so the verbose file's name starts with "_log-".
    options.sink(Loggers::verbose_file) = {{SeverityLevel::verbose}, {}, BARE, true};
    group.SetLoggerOptions(std::move(options));

    COMMON_LOG(common::logging::info) << "main";
    COMMON_LOG(common::logging::verbose) << "verbose";
    const auto names = log_test::file_names(scratch.path());
    ASSERT_THAT(names, SizeIs(2));
    EXPECT_THAT(names, ElementsAre(IsLogFileOf(std::string("")), IsLogFileOf(std::string("core"))));
    // Files are read in name order and "_" sorts before "c", so the verbose text comes first even
    // though the main record was logged first.
    EXPECT_EQ(log_test::all_file_contents(scratch.path()), "verbose\nmain\n");
}

TEST_F(LoggerGroupTest, ReopeningAFileAppendsToIt) {
    group.SetLoggerOptions(main_file_only(scratch.path(), "core"));
    COMMON_LOG(common::logging::info) << "first";
    // A new sink for the same name, most likely within the same second.
    group.SetLoggerOptions(main_file_only(scratch.path(), "core"));
    COMMON_LOG(common::logging::info) << "second";
    // When the seconds match, both sinks resolve to the same file name, and the second one appends
    // rather than truncates, so both lines survive.
    EXPECT_EQ(log_test::all_file_contents(scratch.path()), "first\nsecond\n");
}

TEST_F(LoggerGroupTest, RotationLosesNoRecord) {
    group.SetLoggerOptions(main_file_only(scratch.path(), "core"));
    const std::string padding(1000, 'x');
    // Each line is over 1000 bytes, so this writes about 500 more lines than fit in one file. For
    // example, a 1,000,000-byte limit gives 1500 records and forces at least one rotation.
    const int records = static_cast<int>(LoggerGroup::FILE_ROTATION_SIZE / padding.size()) + 500;
    for (int i = 0; i < records; ++i) {
        COMMON_LOG(common::logging::info) << i << ' ' << padding;
    }
    group.RemoveSinks();  // closes the file

    std::istringstream text(log_test::all_file_contents(scratch.path()));
    std::vector<bool> seen(records, false);
    std::string line;
    while (std::getline(text, line)) {
        // stoi reads the leading index and stops at the space. Lines from every file are
        // collected, so a record lost at a rotation leaves a false in seen.
        const int index = std::stoi(line);
        ASSERT_LT(index, records);
        seen[index] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), records);
}

TEST_F(LoggerGroupTest, FolderThatCannotBeCreatedThrows) {
    // A regular file in the middle of the path makes folder creation fail, and the
    // filesystem_error escapes SetLoggerOptions.
    std::ofstream(scratch.path() / "plain_file") << "x";
    EXPECT_THROW(group.SetLoggerOptions(main_file_only(scratch.path() / "plain_file" / "logs", "core")),
                 boost::filesystem::filesystem_error);
}

TEST_F(LoggerGroupTest, RemoveSinksStopsAllOutputButKeepsTheOptions) {
    group.SetLoggerOptions(standard_streams());
    group.RemoveSinks();
    EXPECT_FALSE(group.isLoggingActive());
    // The stored options still have standard_error enabled; only the sinks are gone.
    EXPECT_TRUE(group.GetLoggerOptions().sink(Loggers::standard_error).enabled);

    const auto output = capture(log_one_of_each);
    EXPECT_THAT(output.standard_error, IsEmpty());
    EXPECT_THAT(output.standard_output, IsEmpty());

    // An edit brings back the sinks of the enabled slots.
    group.AddSeverity(SeverityLevel::info, {Loggers::standard_output});
    EXPECT_TRUE(group.isLoggingActive());
    const auto restored = capture(log_one_of_each);
    EXPECT_THAT(restored.standard_error, HasSubstr("an error"));
    // Re-application restores both stream sinks, and standard output now takes info as well, in
    // emission order.
    EXPECT_EQ(restored.standard_output, "an info\na message\n");
}

TEST_F(LoggerGroupTest, EditsRefilterCreateAndRemoveSinks) {
    group.SetLoggerOptions(standard_streams());

    group.AddCustomTrace("custom", {Loggers::standard_output});
    // A custom trace named "custom" lets the custom record through to standard output, printed
    // bare after the message.
    EXPECT_EQ(capture(log_one_of_each).standard_output, "a message\na trace\n");

    group.RemoveSeverity(SeverityLevel::warning, std::vector<Loggers>{Loggers::standard_error});
    group.RemoveSeverity(SeverityLevel::error, std::vector<Loggers>{Loggers::standard_error});
    // With both severities gone, the slot's lists are empty and the slot is disabled.
    EXPECT_FALSE(group.GetLoggerOptions().sink(Loggers::standard_error).enabled);
    // Another slot still takes errors, so the core lets them through; the
    // disabled standard-error sink must not write them.
    group.AddSeverity(SeverityLevel::error, {Loggers::main_file});
    const auto output = capture(log_one_of_each);
    EXPECT_THAT(output.standard_error, IsEmpty());
    EXPECT_EQ(output.standard_output, "a message\na trace\n");

    // The main file was created from the stored (empty) folder and name.
    EXPECT_THAT(log_test::file_names(scratch.path()), ElementsAre(IsLogFileOf(std::string(""))));
    EXPECT_THAT(log_test::all_file_contents(scratch.path()), HasSubstr("an error\n"));
}

}  // namespace
