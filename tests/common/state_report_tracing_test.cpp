// The trace domains of the state report, in a process of its own (a domain's
// context is decided once per process).

#include <gtest/gtest.h>

#include "common/state_context.h"
#include "common/state_formatter.h"
#include "common/trace_builder.h"
#include "common/trace_configuration.h"
#include "trace_test_support.h"

namespace {

using namespace common::diagnostics::state;
namespace tracing = common::diagnostics::tracing;

// Opening one child section makes the report trace a second section constructor, besides the one
// for the provider's own section.
class Provider : public StateProvider {
public:
    void report_state(StateLogger& logger) const override {
        auto section = logger.create_child_section("S");
        logger.log("x", 1L);
    }
};

// Each line without its time stamp and thread.
std::vector<std::string> texts(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const auto& line : lines) {
        // The text kept starts after the first space that follows " thread:"; if that marker is
        // absent, find returns npos and npos + 1 wraps to 0, so the text after the line's first
        // space is kept.
        const auto thread = line.find(" thread:");
        result.push_back(line.substr(line.find(' ', thread + 1) + 1));
    }
    return result;
}

TEST(StateReportTracing, ReportTracesInTheDomainsOfItsClasses) {
    trace_test::LineCollector collector;
    tracing::testability::set_custom_trace_writer(collector.writer());
    // Only domains under the state namespace are traced, so collector lines come from these
    // classes alone.
    tracing::testability::set_enabled_trace_domains("common::diagnostics::state::*");
    Provider provider;

    context::register_provider(&provider, "P");
    context::request_state(JsonFormatter());
    // Formatting an empty list directly traces only the formatter's enter and leave, with no
    // get_state around it.
    IndentationFormatter()({});
    context::unregister_provider(&provider, "P");

    const std::string state = "common::diagnostics::state::";
    // Logging values and closing sections trace nothing; the two section traces belong to P and S,
    // and each traced message follows its level tag after two spaces.
    EXPECT_EQ(texts(collector.lines()), (std::vector<std::string>{
                                                state + "context::StateLogging::register_provider [ENTER] ",
                                                state + "context::StateLogging::register_provider [TRACE]  P",
                                                state + "context::StateLogging::register_provider [LEAVE] ",
                                                state + "context::StateLogging::get_state [ENTER] ",
                                                state + "detail::ConcreteStateLogger::ConcreteStateLogger [TRACE]  ",
                                                state + "detail::ScopedSection::ScopedSection [TRACE]  ",
                                                state + "detail::ScopedSection::ScopedSection [TRACE]  ",
                                                state + "context::StateLogging::get_state [LEAVE] ",
                                                state + "JsonFormatter::operator() [ENTER] ",
                                                state + "JsonFormatter::operator() [LEAVE] ",
                                                state + "IndentationFormatter::operator() [ENTER] ",
                                                state + "IndentationFormatter::operator() [LEAVE] ",
                                                state + "context::StateLogging::unregister_provider [ENTER] ",
                                                state + "context::StateLogging::unregister_provider [TRACE]  P",
                                                state + "context::StateLogging::unregister_provider [LEAVE] ",
                                        }));
}

}  // namespace
