// The trace builder with a rule file that does not open, in a process of its own.

#include <gtest/gtest.h>

#include "common/trace_builder.h"
#include "common/trace_configuration.h"
#include "trace_test_support.h"

namespace {

namespace tracing = common::diagnostics::tracing;

TEST(TraceBuilder, UnreadableRuleFileIsLoggedAndTheRulesStay) {
    tracing::testability::set_enabled_trace_domains("trellan::Client");
    trace_test::LogCapture log;
    const std::string missing = "/nonexistent-folder/domains.cfg";

    tracing::context().with_trace_domains_file(missing).initialise();

    EXPECT_EQ(log.text(), "info|virtual void ContextBuilder::initialise()|Could not read trace configuration file: " +
                                  missing + "\n");
    EXPECT_EQ(tracing::details::TraceConfiguration::instance().get_domain_trace_mode("trellan::Client"),
              tracing::TraceMode::verbose_log);
}

}  // namespace
