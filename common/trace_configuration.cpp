/*
 * Keeps the process-wide trace-domain rules and decides a domain's output mode from them. Rules
 * come from a rule stream, a comma list or one at a time, and each goes through add_rule_locked,
 * which files it in exact or prefix maps or in exclusion sets, all sorted descending. Every public
 * member takes m_mutex, and the _locked helpers expect it held. The singleton reads the
 * environment's file on first use, so later fill-if-empty calls add nothing once that file gave a
 * rule.
 */
#include "common/trace_configuration.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/logger.h"
#include "common/never_destroyed.h"

namespace common::diagnostics::tracing {

namespace details {

namespace {

struct ModeKeyword {
    std::string_view keyword;
    TraceMode mode;
};

// Constant: a library thread may load the rules while the process exits.
constexpr ModeKeyword MODE_KEYWORDS[] = {
        {"verbose_log", TraceMode::verbose_log}, {"trace_file", TraceMode::trace_file},
        {"stdout", TraceMode::stdout},           {"stderr", TraceMode::stderr},
        {"win_dbg_out", TraceMode::win_dbg_out}, {"custom", TraceMode::custom},
        {"exclude", TraceMode::exclude},
};

// A linear, case-sensitive scan; "none" has no keyword, so a rule line cannot name it.
const ModeKeyword* find_mode_keyword(std::string_view keyword) {
    for (const ModeKeyword& entry : MODE_KEYWORDS) {
        if (entry.keyword == keyword) {
            return &entry;
        }
    }
    return nullptr;
}

// A prefix longer than the text fails the comparison; an empty prefix matches every text.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TraceConfiguration& TraceConfiguration::instance() {
    static NeverDestroyed<TraceConfiguration> configuration;
    return configuration.get();
}

TraceConfiguration::TraceConfiguration() {
    configure_domains_from_env_var();
}

void TraceConfiguration::configure_domains_from_env_var() {
    const char* path = std::getenv(ZORVAN_TRACE_CONFIG);
    // An unset variable or a file that does not open leaves the rules as they are, without a log
    // line.
    if (path == nullptr) {
        return;
    }
    std::ifstream file(path);
    if (file.is_open()) {
        configure_trace_domains_if_empty(file);
    }
}

void TraceConfiguration::replace_trace_domains(std::istream& in) {
    std::lock_guard<std::mutex> lock(m_mutex);
    clear_locked();
    read_rules_locked(in);
}

void TraceConfiguration::configure_trace_domains_if_empty(std::istream& in) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (empty_locked()) {
        read_rules_locked(in);
    }
}

void TraceConfiguration::add_trace_domain_mode(std::string domain, TraceMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    add_rule_locked(std::move(domain), mode);
}

void TraceConfiguration::set_enabled_trace_domains(const std::string& list) {
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, list, boost::algorithm::is_any_of(","));

    std::lock_guard<std::mutex> lock(m_mutex);
    clear_locked();
    for (auto& piece : pieces) {
        boost::algorithm::trim(piece);
        if (!piece.empty()) {
            add_rule_locked(std::move(piece), m_default_trace_mode);
        }
    }
}

void TraceConfiguration::set_default_trace_mode(TraceMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default_trace_mode = mode;
}

// Checks in a fixed order: exclusion prefixes, exact exclusions, an exact rule, then prefix rules.
// With "trellan::* stderr" and "trellan::Client exclude", "trellan::Client" gets none and
// "trellan::Server" gets stderr. An hftrace domain returns none before the prefix rules, so even
// "hftrace::*" enables none.
TraceMode TraceConfiguration::get_domain_trace_mode(const std::string& domain) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& prefix : m_exclude_prefixes) {
        if (starts_with(domain, prefix)) {
            return TraceMode::none;
        }
    }
    if (m_exclude_exact.count(domain) != 0) {
        return TraceMode::none;
    }
    const auto exact = m_exact_rules.find(domain);
    if (exact != m_exact_rules.end() && exact->second != TraceMode::none) {
        return exact->second;
    }
    if (starts_with(domain, HFTRACE_PREFIX)) {
        return TraceMode::none;
    }
    // Descending order meets longer matching prefixes first: for "trellan::Client", "trellan::C"
    // comes before "trellan::", so the first match is the longest.
    for (const auto& rule : m_prefix_rules) {
        if (starts_with(domain, rule.first)) {
            return rule.second;
        }
    }
    return TraceMode::none;
}

void TraceConfiguration::clear_locked() {
    m_prefix_rules.clear();
    m_exact_rules.clear();
    m_exclude_prefixes.clear();
    m_exclude_exact.clear();
}

bool TraceConfiguration::empty_locked() const {
    return m_prefix_rules.empty() && m_exact_rules.empty() && m_exclude_prefixes.empty() && m_exclude_exact.empty();
}

void TraceConfiguration::read_rules_locked(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        boost::algorithm::trim(line);
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> tokens;
        boost::algorithm::split(tokens, line, boost::algorithm::is_space(), boost::algorithm::token_compress_on);
        // Splitting a trimmed, non-empty line gives a non-empty first token, so front() is
        // defined.
        if (tokens[0].front() == '#') {
            continue;
        }
        TraceMode mode = m_default_trace_mode;
        // A second token starting with "#" is a trailing comment, so the rule takes the default
        // mode; tokens after the second are ignored. "trellan::* stderr # note" gives prefix
        // "trellan::" with stderr.
        if (tokens.size() > 1 && tokens[1].front() != '#') {
            const ModeKeyword* keyword = find_mode_keyword(tokens[1]);
            if (keyword == nullptr) {
                continue;
            }
            mode = keyword->mode;
        } else if (mode == TraceMode::none) {
            continue;
        }
        add_rule_locked(tokens[0], mode);
    }
}

void TraceConfiguration::add_rule_locked(std::string domain, TraceMode mode) {
    // Checked before the "*" is removed, so a lone "*" becomes the empty prefix, which matches
    // every domain outside hftrace.
    if (domain.empty()) {
        throw std::out_of_range("A trace domain rule needs a domain name.");
    }
    const bool is_prefix = domain.back() == '*';
    if (is_prefix) {
        domain.pop_back();
    }
    // insert and emplace keep an existing key, so the first rule for a key wins; an exclusion and
    // an enabling rule for the same key coexist, and the exclusion wins at lookup.
    if (mode == TraceMode::exclude) {
        (is_prefix ? m_exclude_prefixes : m_exclude_exact).insert(std::move(domain));
    } else {
        (is_prefix ? m_prefix_rules : m_exact_rules).emplace(std::move(domain), mode);
    }
}

}  // namespace details

namespace testability {

void configure_trace_domains(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::ifstream file(path);
    if (!file.is_open()) {
        COMMON_LOG_WITH_FUNCTION(common::logging::info,
                                 "void common::diagnostics::tracing::testability::"
                                 "configure_trace_domains(const string&)")
                << "Could not read trace configuration file: " << path;
    }
    // Runs even when the file did not open; that stream yields no rule, so the rules end up empty.
    details::TraceConfiguration::instance().replace_trace_domains(file);
}

void configure_trace_domains(std::istream& in) {
    details::TraceConfiguration::instance().replace_trace_domains(in);
}

void set_default_trace_mode(TraceMode mode) {
    details::TraceConfiguration::instance().set_default_trace_mode(mode);
}

void set_enabled_trace_domains(const std::string& list) {
    details::TraceConfiguration::instance().set_enabled_trace_domains(list);
}

bool environment_config_exists() {
    return std::getenv(ZORVAN_TRACE_CONFIG) != nullptr;
}

}  // namespace testability

}  // namespace common::diagnostics::tracing
