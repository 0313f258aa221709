// Trace-domain rules read from the file that QEL_BASECALL_TRACE_CONFIG names
// (tests/common/data/trace_domains.cfg), in a process of their own.

#include <cstdlib>

#include <gtest/gtest.h>

#include "common/trace_builder.h"
#include "common/trace_configuration.h"

namespace {

using common::diagnostics::tracing::TraceMode;
using common::diagnostics::tracing::details::TraceConfiguration;
namespace testability = common::diagnostics::tracing::testability;

// Reads the process-wide configuration, which holds the rules the environment's file set up when
// the process started.
TraceMode mode_of(const std::string& domain) {
    return TraceConfiguration::instance().get_domain_trace_mode(domain);
}

TEST(TraceRulesFromEnvironment, FileNamedByTheEnvironmentGivesTheRules) {
    // Every expected mode below depends on that file's contents, so without it the test stops
    // here.
    ASSERT_TRUE(testability::environment_config_exists());

    const struct {
        const char* domain;
        TraceMode expected;
    } cases[] = {
            {"trellan::Client", TraceMode::none},  // excluded
            {"trellan::ClientConnectionState", TraceMode::stderr},
            {"trellan::ReadBuffer", TraceMode::stdout},  // longest prefix
            {"ipc_tools::RequestBroker", TraceMode::trace_file},
            {"ipc_tools::ConnectionInfo", TraceMode::none},
            {"hftrace::trellan::ReadBuffer", TraceMode::custom},  // exact rule only
            {"hftrace::trellan::Client", TraceMode::none},
            {"apps::TrellanImpl", TraceMode::verbose_log},   // no mode: the default
            {"apps::server_query::Trace", TraceMode::none},  // line with an unknown mode ignored
    };
    for (const auto& c : cases) {
        // A failing case is then labelled with its domain.
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(mode_of(c.domain), c.expected);
    }
}

TEST(TraceRulesFromEnvironment, BuilderFileIsIgnoredOnceTheEnvironmentGaveRules) {
    // The environment file already gave rules, so this builder rule file is not read. The excluded
    // domain and the domain whose line was ignored both stay at none.
    common::diagnostics::tracing::context().with_trace_domains_file(TRACE_DOMAINS_ALL_STDOUT).initialise();

    EXPECT_EQ(mode_of("apps::server_query::Trace"), TraceMode::none);
    EXPECT_EQ(mode_of("trellan::Client"), TraceMode::none);
}

}  // namespace
