/*
 * Checks the filter builders against hand-made records: DefineSeverityFilter for one slot's lists,
 * DefineGlobalFilter for a whole LoggerOptions, and DefineRejectFilter. A record here is a set of
 * constant attributes named "Severity" and "Channel", either of which may be missing. accepts()
 * freezes these into the value set a filter receives. Each case pairs a record with whether the
 * filter must pass it, and describe() labels any failure.
 */
#include "common/sink_filters.h"

#include <optional>

#include <gtest/gtest.h>

#include "common/logger_utils.h"
#include "log_test_support.h"

namespace {

using common::logging::DefineGlobalFilter;
using common::logging::DefineRejectFilter;
using common::logging::DefineSeverityFilter;
using common::logging::LoggerOptions;
using common::logging::Loggers;
using common::logging::attributes::SeverityLevel;

// Either attribute may be absent, so filters can be tested on incomplete records.
struct Record {
    std::optional<SeverityLevel> severity;
    std::optional<std::string> channel;
};

bool accepts(const boost::log::filter& filter, const Record& record) {
    boost::log::attribute_set attributes;
    // Attributes are added only when present, so a filter sees a record that truly lacks them
    // rather than one holding an empty value.
    if (record.severity) {
        log_test::add_constant(attributes, "Severity", *record.severity);
    }
    if (record.channel) {
        log_test::add_constant(attributes, "Channel", *record.channel);
    }
    return filter(log_test::values_of(attributes));
}

std::string describe(const Record& record) {
    // Missing attributes print as "(none)", so a failing case reads like "trace/(none)".
    return std::string(record.severity ? common::logging::attributes::to_string(*record.severity) : "(none)") + "/" +
           record.channel.value_or("(none)");
}

struct Case {
    Record record;
    bool accepted;
};

void expect_cases(const boost::log::filter& filter, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(accepts(filter, c.record), c.accepted) << describe(c.record);
    }
}

constexpr auto trace = SeverityLevel::trace;
constexpr auto verbose = SeverityLevel::verbose;
constexpr auto message = SeverityLevel::message;
constexpr auto info = SeverityLevel::info;
constexpr auto warning = SeverityLevel::warning;
constexpr auto error = SeverityLevel::error;

// With one list only the severity matters: the channel is ignored, even when absent, and a record
// without a severity is refused.
TEST(SeverityFilter, OneListAcceptsListedSeveritiesOnly) {
    expect_cases(DefineSeverityFilter({warning, error}), {
                                                                 {{warning, "warning"}, true},
                                                                 {{error, "error"}, true},
                                                                 {{error, std::nullopt}, true},
                                                                 {{info, "info"}, false},
                                                                 {{message, "message"}, false},
                                                                 {{verbose, "verbose"}, false},
                                                                 {{trace, "custom"}, false},
                                                                 {{std::nullopt, "warning"}, false},
                                                         });
}

// With trace in a single list, trace records pass from any channel or from none.
TEST(SeverityFilter, OneListWithTraceAcceptsEveryTraceRecord) {
    expect_cases(DefineSeverityFilter({trace}), {
                                                        {{trace, "anything"}, true},
                                                        {{trace, std::nullopt}, true},
                                                        {{info, "info"}, false},
                                                });
}

TEST(SeverityFilter, TwoListsTakeTraceRecordsByChannel) {
    // Once a trace list is given, a trace record needs its channel in that list; having trace in
    // the severity list no longer widens this.
    expect_cases(DefineSeverityFilter({trace}, {"net"}), {
                                                                 {{trace, "net"}, true},
                                                                 {{trace, "disk"}, false},
                                                                 {{warning, "warning"}, false},
                                                         });
    // Against a trace list, a trace record with no channel is accepted but one naming another
    // channel is not. Non-trace records need their severity listed, and a missing severity fails.
    expect_cases(DefineSeverityFilter({}, {"net"}), {
                                                            {{trace, "net"}, true},
                                                            {{trace, std::nullopt}, true},
                                                            {{trace, "disk"}, false},
                                                            {{error, "error"}, false},
                                                            {{std::nullopt, "net"}, false},
                                                    });
    // The channel list applies only to trace records, so verbose/net is refused because verbose is
    // not listed.
    expect_cases(DefineSeverityFilter({info}, {"net"}), {
                                                                {{info, "info"}, true},
                                                                {{verbose, "net"}, false},
                                                        });
}

TEST(SeverityFilter, TakesItsListsByMove) {
    std::vector<SeverityLevel> severities = {warning};
    const auto filter = DefineSeverityFilter(std::move(severities));
    // The caller's vector is left empty, showing that the list was moved into the filter rather
    // than copied.
    EXPECT_TRUE(severities.empty());
    EXPECT_TRUE(accepts(filter, {warning, "warning"}));
}

TEST(GlobalFilter, DefaultSetUp) {
    LoggerOptions options;
    options.sink(Loggers::standard_error) = {{warning, error}, {}, {}, true};
    options.sink(Loggers::standard_output) = {{message}, {}, {}, true};
    // The global filter passes a record when any slot lists its severity, which here means
    // message, warning and error.
    expect_cases(DefineGlobalFilter(options), {
                                                      {{message, "message"}, true},
                                                      {{warning, "warning"}, true},
                                                      {{error, "error"}, true},
                                                      {{verbose, "verbose"}, false},
                                                      {{info, "info"}, false},
                                                      {{trace, "custom"}, false},
                                                      {{std::nullopt, "error"}, false},
                                              });
}

TEST(GlobalFilter, DisabledSlotsStillWidenIt) {
    LoggerOptions options;
    options.sink(Loggers::verbose_file) = {{verbose}, {"net"}, {}, false};
    options.sink(Loggers::main_file) = {{info, verbose}, {}, {}, false};
    // Slots are combined whether or not they are enabled. info and verbose come from the disabled
    // main_file, and trace records pass through verbose_file's "net" list but not for other
    // channels.
    expect_cases(DefineGlobalFilter(options), {
                                                      {{verbose, "verbose"}, true},
                                                      {{info, "info"}, true},
                                                      {{trace, "net"}, true},
                                                      {{trace, "custom"}, false},
                                                      {{error, "error"}, false},
                                              });
}

TEST(GlobalFilter, KeepsItsOwnCopyOfTheOptions) {
    auto options = common::logging::LoggerOptionsUtils::GetDefaultInitData();
    const auto filter = DefineGlobalFilter(options);
    // Removing warning after the filter is built has no effect on it, so the filter holds its own
    // copy of the options.
    common::logging::LoggerOptionsUtils::RemoveSeverity(options, warning, boost::none);
    EXPECT_TRUE(accepts(filter, {warning, "warning"}));
}

TEST(RejectFilter, RejectsEverything) {
    // Nothing passes, whatever attributes a record has or lacks.
    expect_cases(DefineRejectFilter(), {
                                               {{error, "error"}, false},
                                               {{trace, std::nullopt}, false},
                                               {{std::nullopt, std::nullopt}, false},
                                       });
}

}  // namespace
