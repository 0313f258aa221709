#pragma once

/**
 * @file sink_filters.h
 * @brief Record filters of the logging core and of each sink.
 *
 * A filter copies the lists it tests when it is made; editing options later
 * does not change it.
 */

#include <string>
#include <unordered_set>
#include <vector>

#include <boost/log/core/core.hpp>

#include "common/logger_options.h"

namespace common::logging {

/** Accepts records whose severity is in @p severities (trace records included
 *  when `trace` is listed). Rejects records without a severity. */
boost::log::filter DefineSeverityFilter(std::vector<attributes::SeverityLevel>&& severities);

/** Accepts non-trace records whose severity is in @p severities, and trace
 *  records whose channel is in @p custom_traces or that have no channel. */
boost::log::filter DefineSeverityFilter(std::vector<attributes::SeverityLevel>&& severities,
                                        std::unordered_set<std::string>&& custom_traces);

/** The two-list filter over the union of all four slots' severities and
 *  custom traces, enabled or not. */
boost::log::filter DefineGlobalFilter(const LoggerOptions& options);

/** Rejects every record. */
boost::log::filter DefineRejectFilter();

}  // namespace common::logging
