// Trace scopes, trace domains and the trace line they write.

#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/logger_utils.h"
#include "common/trace.h"
#include "common/trace_builder.h"
#include "common/trace_writer.h"
#include "trace_test_support.h"

namespace scope_test {

using namespace std::chrono_literals;
namespace tracing = common::diagnostics::tracing;

// Inheriting TraceDomain<Connection> privately lets member functions call create_trace in the
// domain scope_test::Connection.
struct Connection : private tracing::TraceDomain<Connection> {
    void connect(bool fail) {
        // The scope writes [ENTER] now and [LEAVE] when it is destroyed, which also happens when
        // connect throws.
        auto trace = create_trace("connect");
        trace.message("hello");
        if (fail) {
            throw std::runtime_error("refused");
        }
    }
};

// The nested type checks that domain names keep the enclosing class, as scope_test::Outer::Inner.
struct Outer {
    struct Inner {};
};

// Each test has its own tag type, and so its own domain.
struct Timed {};
struct Lazy {};
struct Throwing {};
struct OffA {};
struct OffB {};
struct Concurrent {};
struct QueryTag {};
struct Verbose {};
struct VerboseUnderDefaults {};

// Sends lines of the listed domains to a fresh collector.
trace_test::LineCollector trace_domains(const std::string& list) {
    trace_test::LineCollector collector;
    // Each call replaces the custom writer, so only the newest collector gets lines. Older writers
    // stay callable because they share their storage.
    tracing::testability::set_custom_trace_writer(collector.writer());
    tracing::testability::set_enabled_trace_domains(list);
    return collector;
}

std::string this_thread_text() {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return id.str();
}

// A stamp, the thread, and the text: everything of a line before its tag.
std::string line_start(const std::string& text) {
    // Matches any number of whole milliseconds with exactly three decimals, then two spaces.
    return R"(\d+\.\d{3}ms  thread:)" + this_thread_text() + " " + text + " ";
}

TEST(TraceLine, LayoutOfTheLine) {
    using tracing::details::format_trace_line;
    // 123456789 ns in all. It prints as 123.456ms, with the 789 ns cut off.
    const auto stamp = 123ms + 456us + 789ns;

    // The tag passed in brings its own trailing space, so the line ends in "[ENTER] ".
    EXPECT_EQ(format_trace_line(stamp, "thread:42", "[ENTER] ", "trellan::Client::connect"),
              "123.456ms  thread:42 trellan::Client::connect [ENTER] ");
    // A timestamp given as the last argument follows the tag after one more space, giving "[LEAVE]
    // 1.500ms ".
    EXPECT_EQ(format_trace_line(stamp, "thread:42", "[LEAVE] ", "trellan::Client::connect",
                                tracing::details::create_timestamp(1500us)),
              "123.456ms  thread:42 trellan::Client::connect [LEAVE]  1.500ms ");
    EXPECT_EQ(tracing::details::create_timestamp(7us), "0.007ms ");
    EXPECT_EQ(tracing::details::create_timestamp(0ns), "0.000ms ");
    // 86400123999999 ns is 86400123.999999 ms. The fraction is truncated, not rounded, and the
    // whole milliseconds have no upper cap.
    EXPECT_EQ(tracing::details::create_timestamp(86400123999999ns), "86400123.999ms ");
    // The thread text is "thread:" followed by std::thread::id as it streams.
    EXPECT_EQ(tracing::details::current_thread_id(), "thread:" + this_thread_text());
}

TEST(TraceScope, WritesEnterMessageAndLeaveLines) {
    auto collector = trace_domains("scope_test::Connection");

    // The temporary's connect writes enter, message and leave.
    Connection().connect(false);

    const auto lines = collector.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(line_start("scope_test::Connection::connect") + R"(\[ENTER\] )")))
            << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex(line_start("scope_test::Connection::connect") + R"(\[TRACE\]  hello)")))
            << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(line_start("scope_test::Connection::connect") + R"(\[LEAVE\] )")))
            << lines[2];
}

TEST(TraceScope, ExceptionLeavingTheScopeStillWritesLeave) {
    auto collector = trace_domains("scope_test::Connection");

    // The exception unwinds the trace scope, and its destruction still writes the leave line.
    EXPECT_THROW(Connection().connect(true), std::runtime_error);

    const auto lines = collector.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("scope_test::Connection::connect [LEAVE] "), std::string::npos) << lines[2];
}

TEST(TraceScope, TimedScopeCarriesElapsedTimes) {
    auto collector = trace_domains("scope_test::Timed");
    const auto context = tracing::TraceDomain<Timed>::get_trace_context();
    {
        // The last argument, true, makes both timed_message and the leave line carry an elapsed
        // time. With false, neither has one.
        tracing::Trace timed(context, "timed", true);
        timed.timed_message("halfway");
    }
    {
        tracing::Trace untimed(context, "untimed", false);
        untimed.timed_message("halfway");
    }

    const auto lines = collector.lines();
    // Each scope writes enter, message and leave, so there are six lines.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(std::regex_match(
            lines[1], std::regex(line_start("scope_test::Timed::timed") + R"(\[TRACE\]  halfway \d+\.\d{3}ms )")))
            << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2],
                                 std::regex(line_start("scope_test::Timed::timed") + R"(\[LEAVE\]  \d+\.\d{3}ms )")))
            << lines[2];
    EXPECT_TRUE(
            std::regex_match(lines[4], std::regex(line_start("scope_test::Timed::untimed") + R"(\[TRACE\]  halfway)")))
            << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(line_start("scope_test::Timed::untimed") + R"(\[LEAVE\] )")))
            << lines[5];
}

TEST(TraceScope, LazyMessagesRunOnlyForEnabledDomains) {
    auto collector = trace_domains("scope_test::Lazy");
    // Counts the runs of the message function, which is only called for an active domain.
    int calls = 0;
    const auto message = [&calls] {
        ++calls;
        return std::string("computed");
    };

    // The class's domain is on, its high-frequency domain is not.
    tracing::TraceDomain<Lazy>::write_hftrace("per_read", message);
    {
        auto trace = tracing::TraceDomain<Lazy>::create_hftrace("per_read_scope");
        trace.message(message);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(tracing::TraceDomain<Lazy>::get_hftrace_context()->is_active());

    {
        auto trace = tracing::TraceDomain<Lazy>::create_trace("scope");
        trace.message(message);
    }
    // The ordinary domain is on, so its scope computed the message exactly once.
    EXPECT_EQ(calls, 1);
    const auto lines = collector.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("scope_test::Lazy::scope [TRACE]  computed"), std::string::npos) << lines[1];
}

TEST(TraceScope, WhatALazyMessageThrowsReachesTheCaller) {
    // Both domains are on, so both message functions are really called.
    auto collector = trace_domains("scope_test::Throwing,hftrace::scope_test::Throwing");
    const std::function<std::string()> throwing = []() -> std::string { throw std::logic_error("no text"); };
    // Calling an empty std::function throws std::bad_function_call, which reaches the caller just
    // as the lambda's exception does.
    const std::function<std::string()> empty;

    {
        auto trace = tracing::TraceDomain<Throwing>::create_trace("scope");
        EXPECT_THROW(trace.message(throwing), std::logic_error);
        EXPECT_THROW(trace.message(empty), std::bad_function_call);
    }
    EXPECT_THROW(tracing::TraceDomain<Throwing>::write_hftrace("per_read", throwing), std::logic_error);
    EXPECT_THROW(tracing::TraceDomain<Throwing>::write_hftrace("per_read", empty), std::bad_function_call);

    const auto lines = collector.lines();
    // Only the scope's enter and leave lines exist. The four failed messages wrote nothing.
    ASSERT_EQ(lines.size(), 2u) << "no [TRACE] line for a message that failed";
    EXPECT_NE(lines[0].find("scope_test::Throwing::scope [ENTER] "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("scope_test::Throwing::scope [LEAVE] "), std::string::npos) << lines[1];
}

TEST(TraceScope, DomainsWithoutRuleShareTheDisabledContextAndWriteNothing) {
    // An empty list gives no rule, so every domain is off.
    auto collector = trace_domains("");
    bool called = false;
    {
        auto trace = tracing::TraceDomain<OffA>::create_trace("scope");
        trace.message("text");
        // This function is never called, because the domain is off.
        trace.message([&called] {
            called = true;
            return std::string();
        });
        tracing::TraceDomain<OffA>::write_trace("line", "text");
    }

    EXPECT_FALSE(called);
    EXPECT_TRUE(collector.lines().empty());
    EXPECT_FALSE(tracing::TraceDomain<OffA>::get_trace_context()->is_active());
    // Domains without a rule all share one inactive context, whether ordinary or high-frequency,
    // and whatever their tag type.
    EXPECT_EQ(tracing::TraceDomain<OffA>::get_trace_context(), tracing::TraceDomain<OffB>::get_trace_context());
    EXPECT_EQ(tracing::TraceDomain<OffA>::get_trace_context(), tracing::TraceDomain<OffB>::get_hftrace_context());
}

TEST(TraceScope, NestedClassDomainAndItsHighFrequencyDomain) {
    // domain_name gives the namespace-qualified name, built from the type information.
    EXPECT_EQ(tracing::details::domain_name(typeid(Outer::Inner)), "scope_test::Outer::Inner");
    // Only the high-frequency domain is listed, so the same class's ordinary domain writes
    // nothing.
    auto collector = trace_domains("hftrace::scope_test::Outer::Inner");

    tracing::TraceDomain<Outer::Inner>::write_hftrace("per_read", [] { return std::string("read 7"); });
    tracing::TraceDomain<Outer::Inner>::write_trace("ordinary", "not written");

    const auto lines = collector.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" hftrace::scope_test::Outer::Inner::per_read [TRACE]  read 7"), std::string::npos)
            << lines[0];
}

TEST(TraceScope, HelperOffersTheDomainToFreeFunctions) {
    // TraceDomainHelper offers create_trace to code outside a class. The domain is named after the
    // tag.
    auto collector = trace_domains("scope_test::QueryTag");

    { auto trace = tracing::TraceDomainHelper<QueryTag>::create_trace("get_barcode_kits"); }

    const auto lines = collector.lines();
    // The braces end the scope at once, so there is an enter line and a leave line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" scope_test::QueryTag::get_barcode_kits [ENTER] "), std::string::npos) << lines[0];
}

TEST(TraceScope, ThreadsAskingAtOnceGetTheSameContext) {
    // The returned collector is not kept. Only the context is checked.
    trace_domains("scope_test::Concurrent");
    // Each thread writes only its own slot, so the vector needs no lock.
    std::vector<std::shared_ptr<tracing::details::TraceContext>> contexts(8);
    std::vector<std::thread> threads;
    for (auto& context : contexts) {
        // All eight threads may ask for the domain's context at the same time.
        threads.emplace_back([&context] { context = tracing::TraceDomain<Concurrent>::get_trace_context(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& context : contexts) {
        // Every thread got the same shared pointer, not a context of its own.
        EXPECT_EQ(context, contexts.front());
    }
    EXPECT_TRUE(contexts.front()->is_active());
}

// Before any log set-up: a sink that takes verbose records switches the domain on.
TEST(TraceScope, VerboseLogDomainWritesAVerboseRecordWhenASinkTakesIt) {
    // The capture's sink takes every record, verbose ones included, and that is what makes the
    // verbose_log domain active.
    trace_test::LogCapture log;
    tracing::details::TraceConfiguration::instance().add_trace_domain_mode("scope_test::Verbose",
                                                                           tracing::TraceMode::verbose_log);

    tracing::TraceDomain<Verbose>::write_trace("line", "to the log");
    // flush waits until the queued line has been passed to the log.
    tracing::flush();

    EXPECT_TRUE(tracing::TraceDomain<Verbose>::get_trace_context()->is_active());
    // The record is on the verbose channel. Its Function attribute names a lambda in
    // ActiveTraceContext, and its message is the whole trace line.
    EXPECT_TRUE(std::regex_search(
            log.text(),
            std::regex(
                    R"(verbose\|\{anonymous\}::ActiveTraceContext::<lambda\(const string&\)>\|\d+\.\d{3}ms  thread:\d+ scope_test::Verbose::line \[TRACE\]  to the log)")))
            << log.text();
}

// Last: the default set-up cannot be undone within the process.
TEST(TraceScope, VerboseLogDomainIsOffUnderTheDefaultLogSetUp) {
    // This set-up cannot be undone, so this test must run after every test that needs verbose
    // records.
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
    tracing::details::TraceConfiguration::instance().add_trace_domain_mode("scope_test::VerboseUnderDefaults",
                                                                           tracing::TraceMode::verbose_log);

    // Under the default set-up the verbose_log domain's context is inactive.
    EXPECT_FALSE(tracing::TraceDomain<VerboseUnderDefaults>::get_trace_context()->is_active());
}

}  // namespace scope_test
