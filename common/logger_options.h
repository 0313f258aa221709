#pragma once

/**
 * @file logger_options.h
 * @brief Option records describing the four sinks of the logging set-up.
 */

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/logger_attributes.h"

namespace common::logging {

/** The four sink slots; indexes LoggerOptions::sinks. */
enum class Loggers : int32_t {
    main_file = 0,        ///< log file named after LoggerOptions::log_file_name
    standard_error = 1,   ///< text stream on standard error
    standard_output = 2,  ///< text stream on standard output
    verbose_file = 3,     ///< log file named after LoggerOptions::verbose_log_file_name
};

/** Which optional elements a sink writes in front of each message. */
struct FormatterSettings {
    bool show_timestamp = true;
    bool show_channel = false;
    bool show_severity = true;
    bool show_function = true;
    bool show_thread_id = false;
};

/** The settings of one sink. Only an enabled sink is created. */
struct SinkOptions {
    std::vector<attributes::SeverityLevel> severities;  ///< severities the sink accepts
    std::unordered_set<std::string> custom_traces;      ///< channels whose trace records it accepts
    FormatterSettings formatter_settings;
    bool enabled = false;
};

/** The whole logging set-up. */
struct LoggerOptions {
    static constexpr size_t SINK_COUNT = 4;

    std::array<SinkOptions, SINK_COUNT> sinks;
    boost::filesystem::path log_folder;  ///< empty: relative to the working directory
    std::string log_file_name;
    std::string verbose_log_file_name;

    /** The options of @p slot. @throws std::out_of_range for a value outside the four slots. */
    SinkOptions& sink(Loggers slot) { return sinks.at(static_cast<size_t>(slot)); }
    const SinkOptions& sink(Loggers slot) const { return sinks.at(static_cast<size_t>(slot)); }
};

}  // namespace common::logging
