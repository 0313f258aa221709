#pragma once

/**
 * @file format_options.h
 * @brief Log line formatters.
 *
 * A line is, in this order and each only when its flag is set: the time stamp
 * ("%Y-%m-%d %H:%M:%S.%f "), "[qel/<channel>] ", "{<severity>} ",
 * "<function>: ", "(thread: <id>) "; then always the message. A missing
 * attribute leaves its value out but keeps the texts around it.
 */

#include <boost/log/expressions/formatter.hpp>

#include "common/logger_options.h"

namespace common::logging {

/** The formatter of the line layout that @p settings selects. */
boost::log::formatter CreateLogFormatters(const FormatterSettings& settings);

namespace expressions::detail {
/** Writes the record's "Function" text shortened to the qualified function
 *  name: the parameter list is cut off, template arguments are emptied to
 *  "<>" and the return type is dropped. Writes nothing without the attribute. */
void format_pretty_function(const boost::log::record_view& record, boost::log::formatting_ostream& stream);
}  // namespace expressions::detail

}  // namespace common::logging
