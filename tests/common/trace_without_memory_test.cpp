// Tracing when memory has run out: whatever fails to allocate, a trace scope,
// its messages and a one-off line neither throw nor write a broken line; the
// lines that could be made are written whole, and tracing goes on once memory
// is back. Its own process, as its allocations fail on request.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace.h"
#include "common/trace_builder.h"
#include "common/trace_writer.h"
#include "testing/failing_allocations.h"
#include "trace_test_support.h"

namespace trace_without_memory_test {

namespace tracing = common::diagnostics::tracing;

struct Watched : private tracing::TraceDomain<Watched> {
    // The names are longer than a string keeps without allocating.
    static void operation() noexcept {
        auto trace = create_trace("operation_with_a_long_name");
        trace.message([] { return std::string("a message built only when traced"); });
        write_trace("a_one_off_line_with_a_long_name", std::string());
        write_hftrace("a_per_read_line_with_a_long_name", [] { return std::string("per read"); });
    }
};

struct Unwatched : private tracing::TraceDomain<Unwatched> {
    static void operation() noexcept {
        auto trace = create_trace("operation_with_a_long_name");
        write_trace("a_one_off_line_with_a_long_name", std::string());
    }
};

TEST(TraceWithoutMemory, NeverThrowsAndWritesOnlyWholeLines) {
    trace_test::LineCollector collector;
    tracing::testability::set_custom_trace_writer(collector.writer());
    tracing::testability::set_enabled_trace_domains("trace_without_memory_test::Watched");
    Watched::operation();  // the domain is set up while memory lasts
    const size_t lines_of_an_operation = collector.lines().size();
    ASSERT_EQ(lines_of_an_operation, 4u);  // entry, message, one-off line, exit

    for (uint64_t allowed = 0; allowed < 64; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        const size_t before = collector.lines().size();
        {
            testkit::FailingAllocations no_memory(testkit::AfterAllocations{allowed});
            Watched::operation();
        }
        const std::vector<std::string> lines = collector.lines();
        ASSERT_LE(lines.size() - before, lines_of_an_operation);
        for (size_t line = before; line < lines.size(); ++line) {
            EXPECT_NE(lines[line].find("trace_without_memory_test::Watched::"), std::string::npos) << lines[line];
        }
    }
    const size_t before = collector.lines().size();
    Watched::operation();
    EXPECT_EQ(collector.lines().size() - before, lines_of_an_operation);
}

TEST(TraceWithoutMemory, ADomainThatIsOffAllocatesNothing) {
    tracing::testability::set_enabled_trace_domains("");
    Unwatched::operation();  // the domain is decided while memory lasts
    testkit::FailingAllocations no_memory(testkit::AfterAllocations{0});
    Unwatched::operation();
    EXPECT_EQ(no_memory.failures(), 0u);
}

}  // namespace trace_without_memory_test
