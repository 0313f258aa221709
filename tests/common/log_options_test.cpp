/*
 * Checks LoggerOptionsUtils and the option records without creating any sink. It covers severity
 * names and their reverse lookup, the defaults of SinkOptions, the editors that add or remove a
 * severity or custom trace in chosen slots, and the stock option sets. Every editor takes a
 * LoggerOptions by reference plus either a slot list or boost::none, which the tests use to act on
 * all slots. Each test then reads the slots back through options.sink(). The flags helper flattens
 * FormatterSettings so that one ElementsAre line checks all five switches.
 */
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger_attributes.h"
#include "common/logger_utils.h"

namespace {

using common::logging::FormatterSettings;
using common::logging::LoggerOptions;
using common::logging::LoggerOptionsUtils;
using common::logging::Loggers;
using common::logging::SinkOptions;
using common::logging::attributes::SeverityLevel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Severities = std::vector<SeverityLevel>;

// Flags in the order timestamp, channel, severity, function, thread id.
std::vector<bool> flags(const FormatterSettings& s) {
    // The fixed order lets one ElementsAre compare all five switches. For example, (true, false,
    // true, true, false) reads as timestamp on, channel off, severity on, function on, thread id
    // off.
    return {s.show_timestamp, s.show_channel, s.show_severity, s.show_function, s.show_thread_id};
}

TEST(SeverityNames, NamesAndUnknownValues) {
    // Values 6 and 255 lie past the last named level, and both print as "unknown".
    const std::vector<std::pair<int, std::string>> cases = {{0, "trace"},   {1, "verbose"},  {2, "message"},
                                                            {3, "info"},    {4, "warning"},  {5, "error"},
                                                            {6, "unknown"}, {255, "unknown"}};
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(common::logging::attributes::to_string(static_cast<SeverityLevel>(value)), name) << value;
        // Reverse lookup is checked only for real level names, because "unknown" makes
        // get_severity_by_name throw, as the next test shows.
        if (name != "unknown") {
            EXPECT_EQ(common::logging::attributes::get_severity_by_name(name), static_cast<SeverityLevel>(value));
        }
    }
}

TEST(SeverityNames, LookupIsExactAndReportsTheNameGiven) {
    // Each name fails for a different reason: wrong case, empty, a leading space, and the
    // print-only "unknown". So lookup neither folds case nor trims.
    for (const std::string name : {"Warning", "", " info", "unknown"}) {
        try {
            common::logging::attributes::get_severity_by_name(name);
            ADD_FAILURE() << "no exception for '" << name << "'";
        } catch (const std::runtime_error& e) {
            // The message repeats the input verbatim, so for an empty name the text ends right
            // after the colon and space.
            EXPECT_EQ(std::string(e.what()), "unable to find severity for string: " + name);
        }
    }
}

TEST(OptionRecords, Defaults) {
    const SinkOptions sink;
    // A bare SinkOptions shows timestamp, severity and function, and hides channel and thread id.
    EXPECT_THAT(flags(sink.formatter_settings), ElementsAre(true, false, true, true, false));
    EXPECT_FALSE(sink.enabled);
    EXPECT_THAT(sink.severities, IsEmpty());
    EXPECT_THAT(sink.custom_traces, IsEmpty());
}

TEST(OptionEditors, AddSeverityEnablesOnlyWhenItAdds) {
    LoggerOptions options;
    options.sink(Loggers::main_file).severities = {SeverityLevel::info};  // listed but disabled

    // info is already listed, so nothing is inserted and the sink stays disabled; AddSeverity
    // enables a sink only when it actually adds a severity.
    LoggerOptionsUtils::AddSeverity(options, SeverityLevel::info, {Loggers::main_file});
    EXPECT_FALSE(options.sink(Loggers::main_file).enabled);

    // A slot listed twice is processed twice, but the severity is added once.
    LoggerOptionsUtils::AddSeverity(options, SeverityLevel::error,
                                    {Loggers::verbose_file, Loggers::verbose_file, Loggers::main_file});
    // main_file gained error and is now enabled, with error appended after info rather than sorted
    // in. verbose_file got error once even though it was named twice.
    EXPECT_TRUE(options.sink(Loggers::main_file).enabled);
    EXPECT_EQ(options.sink(Loggers::main_file).severities, (Severities{SeverityLevel::info, SeverityLevel::error}));
    EXPECT_TRUE(options.sink(Loggers::verbose_file).enabled);
    EXPECT_EQ(options.sink(Loggers::verbose_file).severities, (Severities{SeverityLevel::error}));
    // Slots not named in the list are left alone.
    EXPECT_FALSE(options.sink(Loggers::standard_error).enabled);
}

TEST(OptionEditors, RemoveSeverityFromAllSlotsOfTheInitData) {
    auto options = LoggerOptionsUtils::GetDefaultInitData();
    // boost::none applies the removal to every slot. standard_error still has warning afterwards
    // and stays enabled, while main_file and verbose_file had nothing and remain disabled.
    LoggerOptionsUtils::RemoveSeverity(options, SeverityLevel::error, boost::none);

    EXPECT_TRUE(options.sink(Loggers::standard_error).enabled);
    EXPECT_EQ(options.sink(Loggers::standard_error).severities, (Severities{SeverityLevel::warning}));
    // standard_output never listed error, so its list is unchanged.
    EXPECT_TRUE(options.sink(Loggers::standard_output).enabled);
    EXPECT_EQ(options.sink(Loggers::standard_output).severities,
              (Severities{SeverityLevel::info, SeverityLevel::message}));
    EXPECT_FALSE(options.sink(Loggers::main_file).enabled);
    EXPECT_FALSE(options.sink(Loggers::verbose_file).enabled);
}

TEST(OptionEditors, RemovingDisablesASinkLeftWithNothing) {
    LoggerOptions options;
    auto& sink = options.sink(Loggers::standard_output);
    sink.enabled = true;  // enabled with empty lists: any removal disables it
    // warning was never listed, yet the sink ends up disabled: a removal disables a sink whenever
    // both of its lists are empty afterwards, whether or not anything was removed.
    LoggerOptionsUtils::RemoveSeverity(options, SeverityLevel::warning, std::vector<Loggers>{Loggers::standard_output});
    EXPECT_FALSE(sink.enabled);

    LoggerOptionsUtils::AddCustomTrace(options, "tracer", {Loggers::standard_output});
    LoggerOptionsUtils::AddSeverity(options, SeverityLevel::info, {Loggers::standard_output});
    // Removing the last custom trace keeps the sink enabled because a severity remains.
    LoggerOptionsUtils::RemoveCustomTrace(options, "tracer", boost::none);
    EXPECT_TRUE(sink.enabled) << "still has a severity";
    EXPECT_THAT(sink.custom_traces, IsEmpty());

    LoggerOptionsUtils::AddCustomTrace(options, "tracer", {Loggers::standard_output});
    // This is the mirror case: with info gone, the sink keeps running on its one custom trace.
    LoggerOptionsUtils::RemoveSeverity(options, SeverityLevel::info, boost::none);
    EXPECT_TRUE(sink.enabled) << "still has a custom trace";
    // Both lists are now empty, so this removal disables the sink; naming the slot explicitly
    // behaves like boost::none here.
    LoggerOptionsUtils::RemoveCustomTrace(options, "tracer", std::vector<Loggers>{Loggers::standard_output});
    EXPECT_FALSE(sink.enabled);
}

TEST(OptionEditors, SlotOutsideTheFourIsRejected) {
    LoggerOptions options;
    // Valid slots run from 0 to 3; 4 and -1 are one past each end, and both editors report
    // std::out_of_range.
    const auto bad_slot = static_cast<Loggers>(4);
    EXPECT_THROW(LoggerOptionsUtils::AddSeverity(options, SeverityLevel::info, {bad_slot}), std::out_of_range);
    EXPECT_THROW(LoggerOptionsUtils::RemoveCustomTrace(options, "x", std::vector<Loggers>{static_cast<Loggers>(-1)}),
                 std::out_of_range);
}

TEST(StockOptionSets, InitData) {
    // The start-up set enables only the two standard streams, listing error before warning and
    // info before message, and leaves both files disabled. Files show timestamp and thread id and
    // the streams do not; no slot shows the severity.
    const auto options = LoggerOptionsUtils::GetDefaultInitData();
    const auto& main_file = options.sink(Loggers::main_file);
    EXPECT_FALSE(main_file.enabled);
    EXPECT_THAT(main_file.severities, IsEmpty());
    EXPECT_THAT(flags(main_file.formatter_settings), ElementsAre(true, true, false, true, true));

    const auto& standard_error = options.sink(Loggers::standard_error);
    EXPECT_TRUE(standard_error.enabled);
    EXPECT_EQ(standard_error.severities, (Severities{SeverityLevel::error, SeverityLevel::warning}));
    EXPECT_THAT(flags(standard_error.formatter_settings), ElementsAre(false, true, false, true, true));

    const auto& standard_output = options.sink(Loggers::standard_output);
    EXPECT_TRUE(standard_output.enabled);
    EXPECT_EQ(standard_output.severities, (Severities{SeverityLevel::info, SeverityLevel::message}));
    EXPECT_THAT(flags(standard_output.formatter_settings), ElementsAre(false, true, false, true, true));

    const auto& verbose_file = options.sink(Loggers::verbose_file);
    EXPECT_FALSE(verbose_file.enabled);
    EXPECT_THAT(flags(verbose_file.formatter_settings), ElementsAre(true, true, false, true, true));

    for (const auto& sink : options.sinks) {
        EXPECT_THAT(sink.custom_traces, IsEmpty());
    }
    // Unlike the Zorvan sets below, the init data fills in both base file names.
    EXPECT_TRUE(options.log_folder.empty());
    EXPECT_EQ(options.log_file_name, "core");
    EXPECT_EQ(options.verbose_log_file_name, "core_verbose");
}

TEST(StockOptionSets, ZorvanOptionsNotQuietNoVerboseNoTraces) {
    // As the test names say, the arguments are quiet, verbose and a comma-separated trace list.
    // With all of them off, the main file takes message through error with only timestamp and
    // channel, standard error shows channel and function, and standard output prints the bare
    // message.
    const auto options = LoggerOptionsUtils::GetDefaultZorvanLogOptions(false, false, "");
    const auto& main_file = options.sink(Loggers::main_file);
    EXPECT_TRUE(main_file.enabled);
    EXPECT_EQ(main_file.severities,
              (Severities{SeverityLevel::message, SeverityLevel::info, SeverityLevel::warning, SeverityLevel::error}));
    EXPECT_THAT(flags(main_file.formatter_settings), ElementsAre(true, true, false, false, false));

    const auto& standard_error = options.sink(Loggers::standard_error);
    EXPECT_TRUE(standard_error.enabled);
    EXPECT_EQ(standard_error.severities, (Severities{SeverityLevel::warning, SeverityLevel::error}));
    EXPECT_THAT(flags(standard_error.formatter_settings), ElementsAre(false, true, false, true, false));

    const auto& standard_output = options.sink(Loggers::standard_output);
    EXPECT_TRUE(standard_output.enabled);
    EXPECT_EQ(standard_output.severities, (Severities{SeverityLevel::message}));
    EXPECT_THAT(flags(standard_output.formatter_settings), ElementsAre(false, false, false, false, false));

    const auto& verbose_file = options.sink(Loggers::verbose_file);
    EXPECT_FALSE(verbose_file.enabled);
    EXPECT_THAT(verbose_file.severities, IsEmpty());
    EXPECT_THAT(flags(verbose_file.formatter_settings), ElementsAre(true, false, true, true, false));

    // The Zorvan set leaves the folder and both file names empty.
    EXPECT_TRUE(options.log_folder.empty());
    EXPECT_TRUE(options.log_file_name.empty());
    EXPECT_TRUE(options.verbose_log_file_name.empty());
}

TEST(StockOptionSets, ZorvanOptionsQuiet) {
    // Quiet changes only standard output, which is disabled with no severities; the other slots
    // keep their non-quiet state.
    const auto options = LoggerOptionsUtils::GetDefaultZorvanLogOptions(true, false, "");
    EXPECT_TRUE(options.sink(Loggers::main_file).enabled);
    EXPECT_TRUE(options.sink(Loggers::standard_error).enabled);
    EXPECT_FALSE(options.sink(Loggers::standard_output).enabled);
    EXPECT_THAT(options.sink(Loggers::standard_output).severities, IsEmpty());
    EXPECT_FALSE(options.sink(Loggers::verbose_file).enabled);
}

TEST(StockOptionSets, ZorvanCustomTraceListSplitsAtEveryComma) {
    // Splitting happens at every comma with no trimming or dropping of empty pieces, so "net,,net"
    // yields "net", "" and "net". Duplicates collapse, leaving two custom traces.
    const auto options = LoggerOptionsUtils::GetDefaultZorvanLogOptions(false, false, "net,,net");
    const auto& verbose_file = options.sink(Loggers::verbose_file);
    // A trace list alone enables verbose_file without any severity, and that sink then shows the
    // severity field as well.
    EXPECT_TRUE(verbose_file.enabled);
    EXPECT_THAT(verbose_file.severities, IsEmpty());
    EXPECT_THAT(verbose_file.custom_traces, UnorderedElementsAre("net", ""));
    EXPECT_THAT(flags(verbose_file.formatter_settings), ElementsAre(true, true, true, true, false));
}

TEST(StockOptionSets, ZorvanVerboseLogsWithTraces) {
    // Verbose adds verbose through error to the verbose file. " disk" keeps its leading space, so
    // a space after a comma becomes part of the channel name.
    const auto options = LoggerOptionsUtils::GetDefaultZorvanLogOptions(false, true, "net, disk");
    const auto& verbose_file = options.sink(Loggers::verbose_file);
    EXPECT_TRUE(verbose_file.enabled);
    EXPECT_EQ(verbose_file.severities, (Severities{SeverityLevel::verbose, SeverityLevel::message, SeverityLevel::info,
                                                   SeverityLevel::warning, SeverityLevel::error}));
    EXPECT_THAT(verbose_file.custom_traces, UnorderedElementsAre("net", " disk"));
    EXPECT_THAT(flags(verbose_file.formatter_settings), ElementsAre(true, true, true, true, false));
}

}  // namespace
