#pragma once

/**
 * @file logger_utils.h
 * @brief Editing logging option sets, the stock option sets and the
 *        process-wide installers of a logging set-up.
 */

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "common/logger_options.h"

namespace common::logging {

class LoggerOptionsUtils {
public:
    // --- Editing an option set -------------------------------------------
    // Adding enables a sink; removing disables a sink left with no severity and
    // no custom trace. A slot outside the four throws std::out_of_range.

    /** Appends @p severity to each listed slot that lacks it, enabling that slot. */
    static void AddSeverity(LoggerOptions& options, attributes::SeverityLevel severity,
                            const std::vector<Loggers>& slots);
    /** Erases @p severity from the listed slots, or from all four when @p slots is empty. */
    static void RemoveSeverity(LoggerOptions& options, attributes::SeverityLevel severity,
                               const boost::optional<std::vector<Loggers>>& slots);
    /** Adds the channel @p trace_name to each listed slot that lacks it, enabling that slot. */
    static void AddCustomTrace(LoggerOptions& options, const std::string& trace_name,
                               const std::vector<Loggers>& slots);
    /** Erases the channel @p trace_name from the listed slots, or from all four. */
    static void RemoveCustomTrace(LoggerOptions& options, const std::string& trace_name,
                                  const boost::optional<std::vector<Loggers>>& slots);

    // --- Stock option sets -------------------------------------------------

    /** Errors and warnings to standard error, info and message records to
     *  standard output; files "core" and "core_verbose" described but disabled. */
    static LoggerOptions GetDefaultInitData();
    /** The server-style set-up: a main log file and standard error always;
     *  standard output unless @p quiet; a verbose file for @p verbose_logs and for
     *  the channels of the comma-separated @p custom_trace_list. */
    static LoggerOptions GetDefaultZorvanLogOptions(bool quiet, bool verbose_logs,
                                                    const std::string& custom_trace_list);

    // --- Process-wide installers -------------------------------------------

    /** Installs the system's default set-up, once per process: warnings and
     *  errors to standard error as "[qel/<channel>] <function>: <message>",
     *  message records to standard output as bare text, no log file. Does
     *  nothing once this or SetDefaultZorvanLogOptions has been called. */
    static void SetDefaultLogOptions();
    /** Installs GetDefaultZorvanLogOptions() with the given folder and file
     *  names on every call; afterwards SetDefaultLogOptions does nothing. */
    static void SetDefaultZorvanLogOptions(const std::string& log_folder, const std::string& log_file_name,
                                           const std::string& verbose_log_file_name, bool quiet, bool verbose_logs,
                                           const std::string& custom_trace_list);
    /** Switches the logging core off until a set-up is installed again. */
    static void DisableAllLogs();
};

}  // namespace common::logging
