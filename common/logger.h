#pragma once

/**
 * @file logger.h
 * @brief The six process-wide channel loggers and the log statement macros.
 *
 * Every log statement of the system is written as
 * @code
 *   COMMON_LOG(common::logging::warning) << "text";
 * @endcode
 * The record is opened at the logger's severity on its channel; only when the
 * logging core and the filters let it open is the "Function" attribute (the
 * issuing function's pretty-function text) attached and the message streamed.
 * Log lines show that text shortened to the qualified function name.
 */

#include <string>

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>

#include "common/logger_attributes.h"

namespace common::logging {

/** A thread-safe logger with a severity and a string channel. */
using BoostLoggerWrapper = boost::log::sources::severity_channel_logger_mt<attributes::SeverityLevel, std::string>;

// Each tag owns one logger in the logging library's global storage, created on
// first get(); construct_logger() gives it its channel and default severity.
BOOST_LOG_GLOBAL_LOGGER(warning, BoostLoggerWrapper)
BOOST_LOG_GLOBAL_LOGGER(info, BoostLoggerWrapper)
BOOST_LOG_GLOBAL_LOGGER(custom, BoostLoggerWrapper)
BOOST_LOG_GLOBAL_LOGGER(error, BoostLoggerWrapper)
BOOST_LOG_GLOBAL_LOGGER(message, BoostLoggerWrapper)
BOOST_LOG_GLOBAL_LOGGER(verbose, BoostLoggerWrapper)

}  // namespace common::logging

/** Opens a record on the global logger @p logger_tag with @p function_text as
 *  its "Function" attribute; for sites that log on behalf of another routine. */
#define COMMON_LOG_WITH_FUNCTION(logger_tag, function_text)                                                          \
    BOOST_LOG_STREAM(logger_tag::get()) << ::boost::log::add_value(::common::logging::attributes::names::function(), \
                                                                   std::string(function_text))

/** Opens a record on the global logger @p logger_tag naming the calling function. */
#define COMMON_LOG(logger_tag) COMMON_LOG_WITH_FUNCTION(logger_tag, __PRETTY_FUNCTION__)
