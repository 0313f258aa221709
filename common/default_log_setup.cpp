/*
 * Installs process-wide logging set-ups on the LoggerGroup singleton: a default one that sends
 * warnings and errors to standard error and messages to standard output, and a configured one
 * built by GetDefaultZorvanLogOptions with the folder and file names filled in; a third call
 * switches the logging core off. Both installers pass through is_initialised_flag, and whichever
 * runs first consumes it. After any earlier installer, SetDefaultLogOptions does nothing, while
 * SetDefaultZorvanLogOptions always installs.
 */
#include <mutex>

#include <boost/log/core/core.hpp>

#include "common/logger_group.h"
#include "common/logger_utils.h"

namespace common::logging {

// Consumed by the first call of either installer; SetDefaultLogOptions installs
// only through it, so a host's own set-up is never overridden by the default.
std::once_flag is_initialised_flag;

using attributes::SeverityLevel;

void LoggerOptionsUtils::SetDefaultLogOptions() {
    bool performed_once = false;
    // call_once runs the lambda only on the first pass through the flag; on any later call
    // performed_once stays false and the function returns without touching the logger group.
    std::call_once(is_initialised_flag, [&performed_once] { performed_once = true; });
    if (!performed_once) {
        return;
    }

    LoggerOptions options;
    auto& standard_error = options.sink(Loggers::standard_error);
    standard_error.enabled = true;
    standard_error.severities = {SeverityLevel::warning, SeverityLevel::error};
    standard_error.formatter_settings = FormatterSettings{false, true, false, true, false};

    auto& standard_output = options.sink(Loggers::standard_output);
    standard_output.enabled = true;
    standard_output.severities = {SeverityLevel::message};
    standard_output.formatter_settings = FormatterSettings{false, false, false, false, false};

    Singleton<LoggerGroup>::instance().SetLoggerOptions(std::move(options));
}

void LoggerOptionsUtils::SetDefaultZorvanLogOptions(const std::string& log_folder, const std::string& log_file_name,
                                                    const std::string& verbose_log_file_name, bool quiet,
                                                    bool verbose_logs, const std::string& custom_trace_list) {
    // The empty lambda only consumes the flag, so a later SetDefaultLogOptions finds it used and
    // leaves these options in place.
    std::call_once(is_initialised_flag, [] {});
    auto options = GetDefaultZorvanLogOptions(quiet, verbose_logs, custom_trace_list);
    options.log_folder = log_folder;
    options.log_file_name = log_file_name;
    options.verbose_log_file_name = verbose_log_file_name;
    Singleton<LoggerGroup>::instance().SetLoggerOptions(std::move(options));
}

void LoggerOptionsUtils::DisableAllLogs() {
    // Touching the singleton constructs the logger group, if it does not exist yet, before the
    // core is switched off.
    Singleton<LoggerGroup>::instance();
    boost::log::core::get()->set_logging_enabled(false);
}

}  // namespace common::logging
