#pragma once

/**
 * @file logger_attributes.h
 * @brief Log severities and the attributes every log record may carry.
 *
 * The severity names are the texts written in log lines and accepted by
 * get_severity_by_name(). The attribute keywords are shared by the record
 * filters and the line formatters so that both address the same attributes
 * under the same value types.
 */

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/expressions/keyword.hpp>

namespace common::logging::attributes {

/** Severity of a log record. `trace` is the level of custom-trace records,
 *  which sinks accept by their channel. */
enum class SeverityLevel : uint8_t {
    trace = 0,
    verbose = 1,
    message = 2,
    info = 3,
    warning = 4,
    error = 5,
};

/** The name of @p level ("trace" ... "error"); "unknown" for any other value.
 *  Never null; the text is static. */
const char* to_string(SeverityLevel level);

/** The level whose name is exactly @p name (case-sensitive).
 *  @throws std::runtime_error "unable to find severity for string: " + name */
SeverityLevel get_severity_by_name(const std::string& name);

/** Writes the level's name, so that formatters show "warning" rather than 4. */
std::ostream& operator<<(std::ostream& stream, SeverityLevel level);

namespace names {
/** The name of the "Function" attribute, registered with the logging library
 *  on first use and cached for the life of the process. */
boost::log::attribute_name function();
}  // namespace names

BOOST_LOG_ATTRIBUTE_KEYWORD(severity, "Severity", SeverityLevel)
BOOST_LOG_ATTRIBUTE_KEYWORD(log_channel, "Channel", std::string)
BOOST_LOG_ATTRIBUTE_KEYWORD(function, "Function", std::string)
BOOST_LOG_ATTRIBUTE_KEYWORD(thread_id, "ThreadID", boost::log::attributes::current_thread_id::value_type)

}  // namespace common::logging::attributes
