// The trace writer's outputs, its flush, its exit drain and a writer that fails.

#include "common/trace_writer.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/trace.h"
#include "common/trace_builder.h"
#include "trace_test_support.h"

namespace writer_test {

namespace tracing = common::diagnostics::tracing;

// Each empty struct is only a type tag. TraceDomain<T> traces under the domain named after T, for
// example "writer_test::ToStdout", so each test routes its own domain by its own rule and does not
// disturb the others.
struct ToStdout {};
struct ToStderr {};
struct Slow {};
struct Custom {};
struct AtExit {};
struct Failing {};

// Adds a rule to the process-wide configuration instance. Rules added here stay for the rest of
// the process, which is why every test below uses a domain of its own.
void add_rule(const std::string& domain, tracing::TraceMode mode) {
    tracing::details::TraceConfiguration::instance().add_trace_domain_mode(domain, mode);
}

TEST(TraceWriter, StandardStreamModesWriteTheLineWithAnEndOfLine) {
    add_rule("writer_test::ToStdout", tracing::TraceMode::stdout);
    add_rule("writer_test::ToStderr", tracing::TraceMode::stderr);

    // Both streams are captured before anything is written and read back only after
    // tracing::flush, so lines the writer had not yet passed on are still counted.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tracing::TraceDomain<ToStdout>::write_trace("out", "to standard output");
    tracing::TraceDomain<ToStderr>::write_trace("err", "to standard error");
    tracing::flush();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    // The expected text starts at the space before the domain, leaving the prefix of the line
    // unpinned. The second check also demands that the stderr domain's line never reaches stdout.
    EXPECT_NE(out.find(" writer_test::ToStdout::out [TRACE]  to standard output\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("writer_test::ToStderr"), std::string::npos) << out;
    EXPECT_NE(err.find(" writer_test::ToStderr::err [TRACE]  to standard error\n"), std::string::npos) << err;
}

TEST(TraceWriter, FlushWaitsForEveryLineQueuedBeforeIt) {
    trace_test::LineCollector collector;
    const auto store = collector.writer();
    // Every stored line is delayed by 20 ms, so five lines take about 100 ms. A count that did not
    // wait for the queued lines would come up short of 5.
    tracing::testability::set_custom_trace_writer([store](const std::string& line) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        store(line);
    });
    add_rule("writer_test::Slow", tracing::TraceMode::custom);

    for (int i = 0; i < 5; ++i) {
        tracing::TraceDomain<Slow>::write_trace("line", std::to_string(i));
    }

    EXPECT_EQ(collector.lines().size(), 5u);
}

TEST(TraceWriter, EmptyCustomWriterDiscardsLinesAndKeepsTheThread) {
    add_rule("writer_test::Custom", tracing::TraceMode::custom);
    // In custom mode a null writer must drop the line without stopping the writer thread. The
    // second write, after a real writer is set, proves the thread is still serving.
    tracing::testability::set_custom_trace_writer(nullptr);
    tracing::TraceDomain<Custom>::write_trace("line", "discarded");

    trace_test::LineCollector collector;
    tracing::testability::set_custom_trace_writer(collector.writer());
    tracing::TraceDomain<Custom>::write_trace("line", "kept");

    const auto lines = collector.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[TRACE]  kept"), std::string::npos) << lines[0];
}

TEST(TraceWriter, LinesQueuedBeforeExitAreWritten) {
    // The "threadsafe" style runs the child as a fresh run of the test binary instead of a plain
    // fork of a process whose tracing thread is already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                add_rule("writer_test::AtExit", tracing::TraceMode::stderr);
                for (int i = 0; i < 500; ++i) {
                    // 500 lines are queued and std::exit runs at once. The regex needs both
                    // "number 0" and "number 499" on stderr, so the exit path must drain every
                    // queued line.
                    tracing::TraceDomain<AtExit>::write_trace("line", "number " + std::to_string(i));
                }
                std::exit(0);
            },
            testing::ExitedWithCode(0), "number 0\n.*number 499\n");
}

// Last: a failing writer ends the tracing thread for the rest of the process.
TEST(TraceWriter, ThrowingWriterEndsTracingAndLaterLinesAreDropped) {
    trace_test::LogCapture log;
    trace_test::LineCollector collector;
    const auto store = collector.writer();
    // The line is stored before the throw, so the collector records exactly the lines that were
    // handed to the writer.
    tracing::testability::set_custom_trace_writer([store](const std::string& line) {
        store(line);
        throw std::runtime_error("writer failed");
    });
    add_rule("writer_test::Failing", tracing::TraceMode::custom);

    tracing::TraceDomain<Failing>::write_trace("line", "first");
    tracing::flush();
    tracing::TraceDomain<Failing>::write_trace("line", "second");
    tracing::flush();  // returns although no worker is left

    const auto lines = collector.lines();
    // Only "first" reached the writer. Its throw ended the worker, so "second" was dropped instead
    // of being written.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[TRACE]  first"), std::string::npos);
    // The failure must be logged as an error entry whose text ends with the exception's message.
    EXPECT_NE(log.text().find("error|"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("|writer failed\n"), std::string::npos) << log.text();
}

}  // namespace writer_test
