/*
 * Defines the constructors of the six global channel loggers declared in the header. Each logger
 * gets a channel named after its tag and a default severity. Most of these match the channel name;
 * the custom logger opens its records at trace, the lowest level.
 */
#include "common/logger.h"

namespace common::logging {

namespace keywords = boost::log::keywords;
using attributes::SeverityLevel;

BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(warning, BoostLoggerWrapper,
                                  (keywords::channel = "warning")(keywords::severity = SeverityLevel::warning))
BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(info, BoostLoggerWrapper,
                                  (keywords::channel = "info")(keywords::severity = SeverityLevel::info))
BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(custom, BoostLoggerWrapper,
                                  (keywords::channel = "custom")(keywords::severity = SeverityLevel::trace))
BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(error, BoostLoggerWrapper,
                                  (keywords::channel = "error")(keywords::severity = SeverityLevel::error))
BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(message, BoostLoggerWrapper,
                                  (keywords::channel = "message")(keywords::severity = SeverityLevel::message))
BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(verbose, BoostLoggerWrapper,
                                  (keywords::channel = "verbose")(keywords::severity = SeverityLevel::verbose))

}  // namespace common::logging
