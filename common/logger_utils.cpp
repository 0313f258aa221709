/*
 * Edits LoggerOptions records in place and builds the two stock option sets. Each edit walks the
 * chosen slots through LoggerOptions::sink, so a slot outside the four throws std::out_of_range,
 * possibly after earlier slots were already changed. Adding a new severity or channel enables a
 * slot; removing disables a slot left with neither, through disable_if_empty. The stock builders
 * start from default-constructed options, where every sink is disabled and shows timestamp,
 * severity and function, and then set only what differs.
 */
#include "common/logger_utils.h"

#include <algorithm>

#include <boost/algorithm/string/split.hpp>

namespace common::logging {

using attributes::SeverityLevel;

namespace {

const std::vector<Loggers> ALL_SLOTS = {Loggers::main_file, Loggers::standard_error, Loggers::standard_output,
                                        Loggers::verbose_file};

// Only a disengaged optional selects all four slots; an engaged one holding an empty vector
// selects none. The returned reference points into the caller's argument or the static list, both
// alive for the whole call.
const std::vector<Loggers>& chosen_slots(const boost::optional<std::vector<Loggers>>& slots) {
    return slots ? *slots : ALL_SLOTS;
}

// Only ever clears the flag: removing from a disabled sink leaves it disabled, and an enabled sink
// with empty lists is disabled by any removal, even of an absent entry.
void disable_if_empty(SinkOptions& sink) {
    if (sink.severities.empty() && sink.custom_traces.empty()) {
        sink.enabled = false;
    }
}

FormatterSettings layout(bool timestamp, bool channel, bool severity, bool function, bool thread_id) {
    return FormatterSettings{timestamp, channel, severity, function, thread_id};
}

}  // namespace

void LoggerOptionsUtils::AddSeverity(LoggerOptions& options, SeverityLevel severity,
                                     const std::vector<Loggers>& slots) {
    for (const auto slot : slots) {
        auto& sink = options.sink(slot);
        // A severity already listed leaves the slot untouched, enabled flag included, so a
        // disabled slot that lists it stays disabled; the list never gains duplicates.
        if (std::find(sink.severities.begin(), sink.severities.end(), severity) == sink.severities.end()) {
            sink.enabled = true;
            sink.severities.push_back(severity);
        }
    }
}

void LoggerOptionsUtils::RemoveSeverity(LoggerOptions& options, SeverityLevel severity,
                                        const boost::optional<std::vector<Loggers>>& slots) {
    for (const auto slot : chosen_slots(slots)) {
        auto& sink = options.sink(slot);
        sink.severities.erase(std::remove(sink.severities.begin(), sink.severities.end(), severity),
                              sink.severities.end());
        disable_if_empty(sink);
    }
}

void LoggerOptionsUtils::AddCustomTrace(LoggerOptions& options, const std::string& trace_name,
                                        const std::vector<Loggers>& slots) {
    for (const auto slot : slots) {
        auto& sink = options.sink(slot);
        // insert reports true only for a new name; an existing channel changes nothing.
        if (sink.custom_traces.insert(trace_name).second) {
            sink.enabled = true;
        }
    }
}

void LoggerOptionsUtils::RemoveCustomTrace(LoggerOptions& options, const std::string& trace_name,
                                           const boost::optional<std::vector<Loggers>>& slots) {
    for (const auto slot : chosen_slots(slots)) {
        auto& sink = options.sink(slot);
        sink.custom_traces.erase(trace_name);
        disable_if_empty(sink);
    }
}

LoggerOptions LoggerOptionsUtils::GetDefaultInitData() {
    LoggerOptions options;
    auto& main_file = options.sink(Loggers::main_file);
    // The main and verbose files stay disabled with no severities; only their layouts are set:
    // timestamp, channel, function and thread id, severity hidden.
    main_file.formatter_settings = layout(true, true, false, true, true);

    auto& standard_error = options.sink(Loggers::standard_error);
    standard_error.enabled = true;
    standard_error.severities = {SeverityLevel::error, SeverityLevel::warning};
    standard_error.formatter_settings = layout(false, true, false, true, true);

    auto& standard_output = options.sink(Loggers::standard_output);
    standard_output.enabled = true;
    standard_output.severities = {SeverityLevel::info, SeverityLevel::message};
    standard_output.formatter_settings = layout(false, true, false, true, true);

    options.sink(Loggers::verbose_file).formatter_settings = layout(true, true, false, true, true);

    options.log_file_name = "core";
    options.verbose_log_file_name = "core_verbose";
    return options;
}

LoggerOptions LoggerOptionsUtils::GetDefaultZorvanLogOptions(bool quiet, bool verbose_logs,
                                                             const std::string& custom_trace_list) {
    LoggerOptions options;
    auto& main_file = options.sink(Loggers::main_file);
    main_file.enabled = true;
    main_file.severities = {SeverityLevel::message, SeverityLevel::info, SeverityLevel::warning, SeverityLevel::error};
    main_file.formatter_settings = layout(true, true, false, false, false);

    auto& standard_error = options.sink(Loggers::standard_error);
    standard_error.enabled = true;
    standard_error.severities = {SeverityLevel::warning, SeverityLevel::error};
    standard_error.formatter_settings = layout(false, true, false, true, false);

    auto& standard_output = options.sink(Loggers::standard_output);
    // Standard output shows nothing but the message; this layout is set even when quiet leaves the
    // slot disabled and empty, so a later AddSeverity on it writes bare text.
    standard_output.formatter_settings = layout(false, false, false, false, false);
    if (!quiet) {
        standard_output.enabled = true;
        standard_output.severities = {SeverityLevel::message};
    }

    auto& verbose_file = options.sink(Loggers::verbose_file);
    if (verbose_logs) {
        verbose_file.enabled = true;
        // The verbose file keeps the default timestamp, severity and function and adds the
        // channel.
        verbose_file.formatter_settings.show_channel = true;
        verbose_file.severities = {SeverityLevel::verbose, SeverityLevel::message, SeverityLevel::info,
                                   SeverityLevel::warning, SeverityLevel::error};
    }
    if (!custom_trace_list.empty()) {
        verbose_file.enabled = true;
        verbose_file.formatter_settings.show_channel = true;
        std::vector<std::string> names;
        // Empty pieces are kept and nothing is trimmed: "a,,b " yields "a", "" and "b ". Without
        // verbose_logs the verbose file then accepts no severity, only these channels.
        boost::algorithm::split(names, custom_trace_list, [](char c) { return c == ','; });
        verbose_file.custom_traces.insert(names.begin(), names.end());
    }
    return options;
}

}  // namespace common::logging
