// Trace-domain rules: parsing rule files and deciding each domain's mode.

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/trace_configuration.h"
#include "trace_test_support.h"

namespace {

using common::diagnostics::tracing::TraceMode;
using common::diagnostics::tracing::details::TraceConfiguration;
namespace testability = common::diagnostics::tracing::testability;

// Reads the process-wide configuration, so each result reflects whichever rules were loaded last.
TraceMode mode_of(const std::string& domain) {
    return TraceConfiguration::instance().get_domain_trace_mode(domain);
}

// Loading from text replaces all earlier rules. This is why one case in the table cannot leak into
// the next, e.g. "* stdout" from the first case does not turn on trellan::Client under "Trellan::*
// stdout".
void use_rules(const std::string& rules) {
    std::istringstream in(rules);
    testability::configure_trace_domains(in);
}

// Runs first, so that it sees the process as it starts (no variable set).
TEST(TraceRules, WithoutEnvironmentFileEveryDomainIsOff) {
    // No variable names a rule file, so there are no rules at all, and even the empty domain name
    // is none.
    EXPECT_FALSE(testability::environment_config_exists());
    EXPECT_EQ(mode_of("trellan::Client"), TraceMode::none);
    EXPECT_EQ(mode_of("hftrace::trellan::ReadBuffer"), TraceMode::none);
    EXPECT_EQ(mode_of(""), TraceMode::none);
}

// A rule text, a domain asked for after that text is loaded, and the mode it should get.
struct RuleCase {
    const char* rules;
    const char* domain;
    TraceMode expected;
};

TEST(TraceRules, DecidesEachDomainFromTheRuleFile) {
    // Example: with "trellan::* stderr" and "trellan::Read* stdout", trellan::ReadBuffer matches
    // both prefixes and takes stdout from the longer one, "trellan::Read". trellan::Client matches
    // only "trellan::" and gets stderr. In "* exclude\ntrellan::Client stdout\n* stdout" the
    // exclusion beats the exact rule, and the second "*" line is a duplicate key, so it is
    // dropped.
    const RuleCase cases[] = {
            // The empty prefix matches everything but high-frequency domains.
            {"* stdout", "trellan::Client", TraceMode::stdout},
            {"* stdout", "hftrace::trellan::ReadBuffer", TraceMode::none},
            // High-frequency domains only by exact rule.
            {"hftrace::* trace_file", "hftrace::trellan::ReadBuffer", TraceMode::none},
            {"hftrace::trellan::ReadBuffer trace_file", "hftrace::trellan::ReadBuffer", TraceMode::trace_file},
            {"hftrace::trellan::ReadBuffer trace_file", "hftrace::trellan::Client", TraceMode::none},
            // Exclusions beat exact rules beat prefix rules.
            {"trellan::* stderr\ntrellan::Client exclude", "trellan::Client", TraceMode::none},
            {"trellan::* stderr\ntrellan::Client exclude", "trellan::ReadBuffer", TraceMode::stderr},
            {"trellan::Client exclude\n* stdout", "trellan::ClientConnectionState", TraceMode::stdout},
            {"trellan::* stderr\ntrellan::Client stdout", "trellan::Client", TraceMode::stdout},
            {"* exclude\ntrellan::Client stdout\n* stdout", "trellan::Client", TraceMode::none},
            {"apps::* exclude\n* stdout", "apps::TrellanImpl", TraceMode::none},
            {"apps::* exclude\n* stdout", "ipc_tools::RequestBroker", TraceMode::stdout},
            // The longest prefix wins, with no regard for "::" boundaries.
            {"trellan::* stderr\ntrellan::Read* stdout", "trellan::ReadBuffer", TraceMode::stdout},
            {"trellan::* stderr\ntrellan::Read* stdout", "trellan::ReadProcessingProtocol", TraceMode::stdout},
            {"trellan::* stderr\ntrellan::Read* stdout", "trellan::Client", TraceMode::stderr},
            // The first rule for a key stands; a prefix and an exact rule of one text are two keys.
            {"trellan::* stdout\ntrellan::* stderr", "trellan::Client", TraceMode::stdout},
            {"trellan::Client stderr\ntrellan::Client* stdout", "trellan::Client", TraceMode::stderr},
            {"trellan::Client stderr\ntrellan::Client* stdout", "trellan::ClientConnectionState", TraceMode::stdout},
            // Only a final "*" makes a prefix.
            {"ipc_tools::Req*uest stdout", "ipc_tools::Req*uest", TraceMode::stdout},
            {"ipc_tools::Req*uest stdout", "ipc_tools::Request", TraceMode::none},
            // Keys compare case-sensitively.
            {"Trellan::* stdout", "trellan::Client", TraceMode::none},
            // Every mode keyword; a missing mode or a trailing comment gives the default.
            {"a win_dbg_out\nb custom\nc verbose_log\nd trace_file", "a", TraceMode::win_dbg_out},
            {"a win_dbg_out\nb custom\nc verbose_log\nd trace_file", "b", TraceMode::custom},
            {"a win_dbg_out\nb custom\nc verbose_log\nd trace_file", "c", TraceMode::verbose_log},
            {"a win_dbg_out\nb custom\nc verbose_log\nd trace_file", "d", TraceMode::trace_file},
            {"trellan::ReadBuffer", "trellan::ReadBuffer", TraceMode::verbose_log},
            {"trellan::ReadBuffer # note", "trellan::ReadBuffer", TraceMode::verbose_log},
            {"trellan::Client stdout and more words", "trellan::Client", TraceMode::stdout},
            // Ignored lines: unknown or mis-cased mode words, comments, blank lines.
            {"trellan::Client bogus", "trellan::Client", TraceMode::none},
            {"trellan::Client STDOUT", "trellan::Client", TraceMode::none},
            {"# trellan::Client stdout", "trellan::Client", TraceMode::none},
            {"#trellan::Client stdout", "#trellan::Client", TraceMode::none},
            {" \t \n\n  trellan::Client\t stdout  \r\n", "trellan::Client", TraceMode::stdout},
    };
    for (const auto& c : cases) {
        // A failure names both the rule text and the domain, because the same domain recurs under
        // many texts.
        SCOPED_TRACE(std::string("rules \"") + c.rules + "\", domain " + c.domain);
        use_rules(c.rules);
        EXPECT_EQ(mode_of(c.domain), c.expected);
    }
}

// Setting an enabled-domain list drops the earlier rules and gives each listed domain the default
// mode.
TEST(TraceRules, EnabledDomainListReplacesRulesWithTheDefaultMode) {
    // This rule is dropped by the list below, so trellan::ReadBuffer ends up at none.
    use_rules("trellan::ReadBuffer stdout");
    // The listed domains get this default mode, stderr.
    testability::set_default_trace_mode(TraceMode::stderr);
    // Entries are split at commas and trimmed of spaces and tabs. Empty entries add nothing, and
    // "ipc_tools::*" becomes a prefix rule.
    testability::set_enabled_trace_domains(" trellan::Client ,\tipc_tools::* ,, ");

    EXPECT_EQ(mode_of("trellan::Client"), TraceMode::stderr);
    EXPECT_EQ(mode_of("ipc_tools::RequestBroker"), TraceMode::stderr);
    EXPECT_EQ(mode_of("trellan::ReadBuffer"), TraceMode::none);
    // Entries were trimmed, so a name asked for with its padding matches no rule.
    EXPECT_EQ(mode_of(" trellan::Client "), TraceMode::none);
}

TEST(TraceRules, DefaultModeNoneMakesRulesThatDecideNothing) {
    // With a default of none, each listed entry gets the mode none.
    testability::set_default_trace_mode(TraceMode::none);
    testability::set_enabled_trace_domains("x,y*");
    // An empty-prefix rule, added after the list, which the next checks fall back to.
    TraceConfiguration::instance().add_trace_domain_mode("*", TraceMode::stdout);

    // An exact rule of mode none is passed over, so "x" falls through to the "*" prefix.
    EXPECT_EQ(mode_of("x"), TraceMode::stdout);  // its exact rule decides nothing
    // A prefix rule of mode none is not passed over: it still beats the shorter "*".
    EXPECT_EQ(mode_of("yes"), TraceMode::none);  // the longest prefix, "y", leaves it off
    EXPECT_EQ(mode_of("other"), TraceMode::stdout);

    // A line without a mode would give none, so it is skipped, and trellan::Client falls to "*
    // stderr".
    use_rules("trellan::Client\n* stderr");  // a line without mode is now ignored
    EXPECT_EQ(mode_of("trellan::Client"), TraceMode::stderr);
}

TEST(TraceRules, EmptyDomainIsRejected) {
    // An empty domain throws std::out_of_range. Rules for every domain use the "*" key instead.
    EXPECT_THROW(TraceConfiguration::instance().add_trace_domain_mode("", TraceMode::stdout), std::out_of_range);
}

TEST(TraceRules, RuleFileByPath) {
    trace_test::TemporaryFolder folder;
    const auto path = (folder.path() / "domains.cfg").string();
    // The rule file lives in a temporary folder that is removed with its contents at the end of
    // the test.
    std::ofstream(path) << "trellan::* stdout\n";
    use_rules("ipc_tools::* stderr");

    testability::configure_trace_domains(std::string());  // empty path: nothing changes
    EXPECT_EQ(mode_of("ipc_tools::RequestBroker"), TraceMode::stderr);

    // The file's rules replace the stream's rules, so the ipc_tools prefix is gone.
    testability::configure_trace_domains(path);  // replaces the rules
    EXPECT_EQ(mode_of("trellan::Client"), TraceMode::stdout);
    EXPECT_EQ(mode_of("ipc_tools::RequestBroker"), TraceMode::none);
}

TEST(TraceRules, MissingRuleFileIsLoggedAndLeavesNoRule) {
    // This rule would turn trellan::Client on, so it shows that the failed load below clears it.
    use_rules("* stdout");
    trace_test::LogCapture log;
    const std::string missing = "/nonexistent-folder/domains.cfg";

    // Unlike the builder in trace_builder_missing_file_test, which keeps its rules, this call
    // drops every rule when the file cannot be opened.
    testability::configure_trace_domains(missing);

    EXPECT_EQ(mode_of("trellan::Client"), TraceMode::none);
    // One info record carries the path. Its Function attribute is the signature of
    // configure_trace_domains.
    EXPECT_EQ(log.text(),
              "info|void common::diagnostics::tracing::testability::configure_trace_domains(const string&)|"
              "Could not read trace configuration file: " +
                      missing + "\n");
}

}  // namespace
