/*
 * Builds the boost::log filters used for sinks and for the logging core. A one-list filter accepts
 * records by severity; a two-list filter sends trace records to a channel check and all others to
 * a severity check. DefineGlobalFilter merges the lists of all four sinks into one two-list
 * filter, and DefineRejectFilter blocks every record.
 */
#include "common/sink_filters.h"

#include <algorithm>

#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/value_extraction.hpp>

namespace common::logging {

using attributes::SeverityLevel;

namespace {

using SeverityValue = boost::log::value_ref<SeverityLevel, attributes::tag::severity>;
using ChannelValue = boost::log::value_ref<std::string, attributes::tag::log_channel>;

bool RejectAllRecords() {
    return false;
}

bool HasSeverity(const std::vector<SeverityLevel>& severities, const SeverityValue& value) {
    // A record without a severity value is rejected.
    return value && std::find(severities.begin(), severities.end(), value.get()) != severities.end();
}

// A trace record without a channel cannot be told apart from a wanted one, so it passes.
bool Contains(const std::unordered_set<std::string>& custom_traces, const ChannelValue& channel) {
    return !channel || custom_traces.count(channel.get()) > 0;
}

// The filters own their lists; the keywords carry the attribute names resolved
// once per process, so an evaluation only looks values up.
class OneListFilter {
public:
    explicit OneListFilter(std::vector<SeverityLevel>&& severities) : m_severities(std::move(severities)) {}

    // A trace record passes here only when trace itself is listed; its channel is not looked at.
    bool operator()(const boost::log::attribute_value_set& values) const {
        return HasSeverity(m_severities, values[attributes::severity]);
    }

private:
    std::vector<SeverityLevel> m_severities;
};

class TwoListFilter {
public:
    TwoListFilter(std::vector<SeverityLevel>&& severities, std::unordered_set<std::string>&& custom_traces)
            : m_severities(std::move(severities)), m_custom_traces(std::move(custom_traces)) {}

    // Trace records are taken by channel, all others by severity.
    bool operator()(const boost::log::attribute_value_set& values) const {
        const auto severity = values[attributes::severity];
        // A record with no severity is rejected even when it has a channel.
        if (!severity) {
            return false;
        }
        if (severity.get() == SeverityLevel::trace) {
            // Example with custom traces {"net"}: a trace record on "net" passes, one on "disk" is
            // rejected, one without a channel passes; whether trace is in the severity list does
            // not matter.
            return Contains(m_custom_traces, values[attributes::log_channel]);
        }
        return HasSeverity(m_severities, severity);
    }

private:
    std::vector<SeverityLevel> m_severities;
    std::unordered_set<std::string> m_custom_traces;
};

}  // namespace

boost::log::filter DefineSeverityFilter(std::vector<SeverityLevel>&& severities) {
    return OneListFilter(std::move(severities));
}

boost::log::filter DefineSeverityFilter(std::vector<SeverityLevel>&& severities,
                                        std::unordered_set<std::string>&& custom_traces) {
    return TwoListFilter(std::move(severities), std::move(custom_traces));
}

boost::log::filter DefineGlobalFilter(const LoggerOptions& options) {
    std::vector<SeverityLevel> severities;
    std::unordered_set<std::string> custom_traces;
    // Disabled sinks contribute their lists too, so the merge covers every slot.
    for (const auto& sink : options.sinks) {
        for (const auto severity : sink.severities) {
            // Duplicates are dropped and first-seen order kept: {error, warning} and {warning,
            // info} give {error, warning, info}.
            if (std::find(severities.begin(), severities.end(), severity) == severities.end()) {
                severities.push_back(severity);
            }
        }
        custom_traces.insert(sink.custom_traces.begin(), sink.custom_traces.end());
    }
    return DefineSeverityFilter(std::move(severities), std::move(custom_traces));
}

boost::log::filter DefineRejectFilter() {
    return [](const boost::log::attribute_value_set&) { return RejectAllRecords(); };
}

}  // namespace common::logging
