// The trace builder's one-time set-up, in a process of its own.

#include "common/trace_builder.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "common/trace.h"
#include "common/trace_configuration.h"
#include "common/trace_writer.h"
#include "trace_test_support.h"

namespace builder_test {

namespace tracing = common::diagnostics::tracing;
using tracing::TraceMode;
using tracing::details::TraceConfiguration;

struct ToFile {};
struct ToCustom {};

TEST(TraceBuilder, FirstInitialiseAppliesTheSetUpOnce) {
    trace_test::TemporaryFolder folder;
    trace_test::TemporaryFolder later_folder;
    trace_test::LineCollector earlier_writer;
    tracing::testability::set_custom_trace_writer(earlier_writer.writer());
    tracing::testability::set_enabled_trace_domains("builder_test::ToCustom");
    TraceConfiguration::instance().add_trace_domain_mode("builder_test::ToFile", TraceMode::trace_file);

    // No folder known yet: the line is dropped.
    tracing::TraceDomain<ToFile>::write_trace("line", "before initialise");
    tracing::TraceDomain<ToCustom>::write_trace("line", "before initialise");
    tracing::flush();

    // The builder's rule file counts only while no rule exists.
    const auto rules = (folder.path() / "domains.cfg").string();
    std::ofstream(rules) << "builder_test::* stderr\n";
    std::istringstream no_rules;
    tracing::testability::configure_trace_domains(no_rules);

    tracing::context()
            .using_trace_output_folder(folder.string())
            .with_trace_domains_file(rules)
            .with_trace_file_unique_id("run.1_a-b")
            .with_trace_file_unique_id("has blank")  // not portable: ignored
            .with_trace_file_unique_id("slash/")     // ignored
            .with_trace_file_unique_id(-1)           // ignored
            .initialise();

    tracing::TraceDomain<ToFile>::write_trace("line", "after initialise");
    tracing::TraceDomain<ToCustom>::write_trace("line", "after initialise");

    // A second initialise changes nothing.
    trace_test::LineCollector second_writer;
    tracing::context()
            .using_trace_output_folder(later_folder.string())
            .with_trace_file_unique_id(7)
            .with_custom_trace_writer(second_writer.writer())
            .initialise();
    tracing::TraceDomain<ToFile>::write_trace("line", "after second initialise");
    tracing::flush();

    // The builder's writer, which does nothing, replaced the earlier one.
    const auto custom_lines = earlier_writer.lines();
    ASSERT_EQ(custom_lines.size(), 1u);
    EXPECT_NE(custom_lines[0].find("before initialise"), std::string::npos);
    EXPECT_TRUE(second_writer.lines().empty());

    const auto names = trace_test::file_names(folder.path());
    ASSERT_EQ(names.size(), 2u);  // the rule file and one trace file
    EXPECT_EQ(names[0], "domains.cfg");
    EXPECT_TRUE(std::regex_match(
            names[1], std::regex(R"(trace_builder_test_run\.1_a-b_\d{4}-\d{2}-\d{2}_T\d{2}-\d{2}-\d{2}_0\.trace)")))
            << names[1];
    const auto lines = trace_test::read_lines(folder.path() / names[1]);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" builder_test::ToFile::line [TRACE]  after initialise"), std::string::npos);
    EXPECT_NE(lines[1].find(" builder_test::ToFile::line [TRACE]  after second initialise"), std::string::npos);
    EXPECT_TRUE(trace_test::file_names(later_folder.path()).empty());

    // The rule file was read, and the default mode is back to verbose_log.
    EXPECT_EQ(TraceConfiguration::instance().get_domain_trace_mode("builder_test::Other"), TraceMode::stderr);
    tracing::testability::set_enabled_trace_domains("any");
    EXPECT_EQ(TraceConfiguration::instance().get_domain_trace_mode("any"), TraceMode::verbose_log);
}

}  // namespace builder_test
