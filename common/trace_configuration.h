#pragma once

/**
 * @file trace_configuration.h
 * @brief Trace-domain rules: which trace domains produce output, and where it goes.
 *
 * The rules are process-wide. They are read once from the file named by the
 * environment variable QEL_BASECALL_TRACE_CONFIG, when the rules are first
 * needed; the trace builder (trace_builder.h) may add a file of its own, and the
 * testability operations below replace them. With no rule every domain is off.
 *
 * A trace-domain file holds one rule per line: a domain name, or a domain prefix
 * ending in "*", optionally followed by an output mode keyword ("verbose_log",
 * "trace_file", "stdout", "stderr", "win_dbg_out", "custom" or "exclude"):
 * @code
 *   trellan::* stderr
 *   trellan::Client exclude
 *   hftrace::trellan::ReadBuffer trace_file
 * @endcode
 * Blank lines and lines starting with "#" are skipped; a line with an unknown
 * mode word is ignored; a rule without a mode takes the default mode
 * (verbose_log). Exclusions beat every other rule, an exact rule beats every
 * prefix rule, and the longest matching prefix wins. A "hftrace::" domain is
 * switched on only by an exact rule.
 */

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/never_destroyed.h"

namespace common::diagnostics::tracing {

/** Output mode of a trace domain; `exclude` only marks exclusion rules. */
enum class TraceMode : int32_t {
    none = 0,
    verbose_log = 1,
    trace_file = 2,
    stdout = 3,
    stderr = 4,
    win_dbg_out = 5,
    custom = 6,
    exclude = 7,
};

/** Name of the environment variable that names the trace-domain file. */
inline constexpr char ZORVAN_TRACE_CONFIG[] = "QEL_BASECALL_TRACE_CONFIG";

namespace details {

/** Prefix of the high-frequency (per-read) domain of a class. */
inline constexpr char HFTRACE_PREFIX[] = "hftrace::";

/** The process-wide rule store. Every operation is safe to call from any thread. */
class TraceConfiguration {
public:
    /** The process-wide rules, never destroyed; the first call reads the file
     *  named by QEL_BASECALL_TRACE_CONFIG. */
    static TraceConfiguration& instance();

    TraceConfiguration(const TraceConfiguration&) = delete;
    TraceConfiguration& operator=(const TraceConfiguration&) = delete;

    /** Reads the file named by the environment, if it opens and no rule exists yet. */
    void configure_domains_from_env_var();

    /** Drops every rule, then reads the rules of `in`. */
    void replace_trace_domains(std::istream& in);

    /** Reads the rules of `in` only if no rule exists yet. */
    void configure_trace_domains_if_empty(std::istream& in);

    /** Adds one rule; the first rule for a key wins. A key ending in "*" is a
     *  prefix. Throws std::out_of_range for an empty domain. */
    void add_trace_domain_mode(std::string domain, TraceMode mode);

    /** Replaces every rule with the comma-separated `list`, each piece taking
     *  the default trace mode. */
    void set_enabled_trace_domains(const std::string& list);

    /** The mode of rules that name none. */
    void set_default_trace_mode(TraceMode mode);

    /** The output mode of `domain`, or `none` when the domain is off. */
    TraceMode get_domain_trace_mode(const std::string& domain) const;

private:
    friend class common::NeverDestroyed<TraceConfiguration>;

    TraceConfiguration();

    void clear_locked();
    bool empty_locked() const;
    void read_rules_locked(std::istream& in);
    void add_rule_locked(std::string domain, TraceMode mode);

    using DescendingRules = std::map<std::string, TraceMode, std::greater<std::string>>;
    using DescendingKeys = std::set<std::string, std::greater<std::string>>;

    // Guards the rules against a change while another thread decides a domain.
    mutable std::mutex m_mutex;
    // Descending order puts the longest of several matching prefixes first.
    DescendingRules m_prefix_rules;
    DescendingRules m_exact_rules;
    DescendingKeys m_exclude_prefixes;
    DescendingKeys m_exclude_exact;
    TraceMode m_default_trace_mode = TraceMode::verbose_log;
};

}  // namespace details

namespace testability {

/** Replaces the rules with those of the file at `path`; an empty path changes
 *  nothing, a file that does not open is logged and leaves no rule. */
void configure_trace_domains(const std::string& path);

/** Replaces the rules with those read from `in`. */
void configure_trace_domains(std::istream& in);

/** Sets the mode that rules naming no mode take; existing rules keep theirs. */
void set_default_trace_mode(TraceMode mode);

/** Replaces the rules with the comma-separated list of domains and prefixes. */
void set_enabled_trace_domains(const std::string& list);

/** Whether QEL_BASECALL_TRACE_CONFIG is set (an empty value counts). */
bool environment_config_exists();

}  // namespace testability

}  // namespace common::diagnostics::tracing
