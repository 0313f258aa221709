/*
 * Tests the step from engine values and exceptions to the public codes. to_connection_status and
 * to_pass_read_result keep the number, to_result maps each ConnectionError by name because the
 * numbers differ, and get_result runs a query function. get_result turns any exception derived
 * from std::exception into a Result and hands the exception's text to an error function. The run
 * helper gathers those texts, so each test can check the code and that exactly one text was
 * reported. The last test checks that the engine's broker adapter and get_result classify each
 * messaging exception alike.
 */
#include "apps/result_translation.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc_tools/broker_errors.h"
#include "trellan/messaging_error_state.h"
#include "trellan/request_broker_adapter.h"

using apps::ConnectionStatus;
using apps::Result;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

TEST(ToConnectionStatus, KeepsTheNumberAndRefusesUnknownValues) {
    // ClientStatus values 0 to 7 must come out with the same integer, which is why a cast is
    // enough to compare them.
    for (int value = 0; value <= 7; ++value) {
        EXPECT_EQ(static_cast<int>(apps::to_connection_status(trellan::ClientStatus(value))), value);
    }
    // One named pair confirms that the shared number also lines up by name, not only by position.
    EXPECT_EQ(apps::to_connection_status(trellan::ClientStatus::loading_bed_file), ConnectionStatus::loading_bed_file);
    // 8 is one past the eight statuses, and -1 is below them.
    for (const int value : {8, -1}) {
        EXPECT_THAT([&] { apps::to_connection_status(trellan::ClientStatus(value)); },
                    ThrowsMessage<std::runtime_error>(StrEq("unrecognised trellan::ClientStatus value")))
                << value;
    }
}

// Holds what one get_result call produced: its code and every text given to the error function, in
// the order reported.
struct Outcome {
    Result result;
    std::vector<std::string> errors;
};

Outcome run(const std::function<Result()>& query) {
    Outcome outcome{};
    // The lambda appends into outcome by reference while get_result runs, and the returned code is
    // stored only after the call, so both parts belong to the same call.
    outcome.result = apps::get_result(query, [&](std::string text) { outcome.errors.push_back(std::move(text)); });
    return outcome;
}

TEST(GetResult, MapsEachExceptionKindAndReportsItsTextOnce) {
    // Each query throws before its return, so the success return is never reached and the code
    // must come from the exception alone; out_of_range is a logic_error, not a runtime_error, yet
    // it still maps to failed.
    const struct {
        std::function<void()> raise;
        Result expected;
    } cases[] = {
            {[] { throw ipc_tools::TimeoutError("text"); }, Result::timed_out},
            {[] { throw ipc_tools::BadRequest("text"); }, Result::bad_request},
            {[] { throw ipc_tools::BadReply("text"); }, Result::bad_reply},
            {[] { throw ipc_tools::InvalidResponse("text"); }, Result::invalid_response},
            {[] { throw std::out_of_range("text"); }, Result::failed},
            {[] { throw std::runtime_error("text"); }, Result::failed},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run([&]() -> Result {
            c.raise();
            return Result::success;
        });
        EXPECT_EQ(outcome.result, c.expected) << apps::to_string(c.expected);
        // ElementsAre with a single element fails if the text was reported twice or not at all.
        EXPECT_THAT(outcome.errors, ElementsAre("text"));
    }
}

// The queries report every failure as a code: one of the platform is `failed`.
TEST(GetResult, PlatformFailuresAreFailedWithTheirText) {
    // The expected text is read from what() rather than written out, because system_error combines
    // the "lock" prefix with the platform's message for the error code.
    const std::system_error lock_failure(std::make_error_code(std::errc::resource_deadlock_would_occur), "lock");
    const struct {
        std::function<void()> raise;
        std::string text;
    } cases[] = {
            {[] { throw std::bad_alloc(); }, std::bad_alloc().what()},
            {[&] { throw lock_failure; }, lock_failure.what()},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run([&]() -> Result {
            c.raise();
            return Result::success;
        });
        EXPECT_EQ(outcome.result, Result::failed) << c.text;
        EXPECT_THAT(outcome.errors, ElementsAre(c.text));
    }
}

TEST(GetResult, AnErrorFunctionThatFailsLeavesTheCode) {
    // This error function throws every time; get_result must still return the code from the
    // original exception and must not let the logging failure escape.
    const auto failing_log = [](std::string) { throw std::bad_alloc(); };
    EXPECT_EQ(apps::get_result([]() -> Result { throw ipc_tools::BadReply("text"); }, failing_log), Result::bad_reply);
    EXPECT_EQ(apps::get_result([]() -> Result { throw std::runtime_error("text"); }, failing_log), Result::failed);
}

TEST(GetResult, ReturnsTheQueryResultWithoutReportingAnError) {
    // A normal return passes through as is, even a code other than success, and nothing is
    // reported.
    const Outcome outcome = run([] { return Result::not_ready; });
    EXPECT_EQ(outcome.result, Result::not_ready);
    EXPECT_THAT(outcome.errors, IsEmpty());
}

TEST(GetResult, LetsExceptionsNotDerivedFromStdExceptionThrough) {
    std::vector<std::string> errors;
    // A thrown int is not a std::exception, so it must reach the caller unchanged, and the error
    // function is never called.
    EXPECT_THROW(apps::get_result([]() -> Result { throw 42; }, [&](std::string text) { errors.push_back(text); }),
                 int);
    EXPECT_THAT(errors, IsEmpty());
}

TEST(GetResult, EmptyFunctionsFailBeforeAnythingRuns) {
    bool ran = false;
    // An empty query function must throw std::bad_function_call.
    EXPECT_THROW(apps::get_result({}, [](std::string) {}), std::bad_function_call);
    // With an empty error function, the query must not run at all, which ran staying false proves:
    // the check happens before the query is called.
    EXPECT_THROW(apps::get_result(
                         [&] {
                             ran = true;
                             return Result::success;
                         },
                         {}),
                 std::bad_function_call);
    EXPECT_FALSE(ran);
}

// connect() reports the engine's error code under the public name of the same
// kind; the numbers differ, so each row is checked.
TEST(ToResult, EachEngineErrorHasItsPublicCode) {
    using trellan::ConnectionError;
    // Twelve ConnectionError names, each paired with the Result of the same name; the integer
    // values are not compared because they differ between the two enums.
    const std::pair<ConnectionError, Result> rows[] = {
            {ConnectionError::no_error, Result::success},
            {ConnectionError::bad_request, Result::bad_request},
            {ConnectionError::bad_reply, Result::bad_reply},
            {ConnectionError::timed_out, Result::timed_out},
            {ConnectionError::invalid_response, Result::invalid_response},
            {ConnectionError::basecall_config_unavailable, Result::basecall_config_unavailable},
            {ConnectionError::barcode_kit_unavailable, Result::barcode_kit_unavailable},
            {ConnectionError::align_index_unavailable, Result::align_index_unavailable},
            {ConnectionError::bed_file_unavailable, Result::bed_file_unavailable},
            {ConnectionError::invalid_aligner_options, Result::invalid_aligner_options},
            {ConnectionError::file_load_timeout, Result::file_load_timeout},
            {ConnectionError::failed, Result::failed},
    };
    for (const auto& [code, result] : rows) {
        EXPECT_EQ(apps::to_result(code), result) << trellan::to_string(code);
    }
    // ConnectionError(12) is expected to be outside the known values and to throw.
    EXPECT_THAT([] { apps::to_result(ConnectionError(12)); },
                ThrowsMessage<std::runtime_error>(StrEq("unrecognised ConnectionError value")));
}

TEST(ToPassReadResult, KeepsTheNumberAndNamesTheOperationOfAnUnknownValue) {
    for (int value = 0; value <= 3; ++value) {
        // Values 0 to 3 keep their number; the second argument only names the operation in the
        // error text.
        EXPECT_EQ(static_cast<int>(apps::to_pass_read_result(trellan::PassReadResult(value), "pass_read")), value);
    }
    // The message is built from the operation name and the raw number, so "pass_reads" and 4 both
    // appear in it.
    EXPECT_THAT([] { apps::to_pass_read_result(trellan::PassReadResult(4), "pass_reads"); },
                ThrowsMessage<std::runtime_error>(StrEq("Unrecognised pass_reads result: 4")));
}

// The engine's broker adapter and the query functions catch the messaging
// exceptions by their common base and map them the same way.
TEST(MessagingErrors, BothEdgesMapEachKindAlike) {
    // Compile-time check that MessagingError derives from std::runtime_error, so get_result's
    // handling of std::exception also covers these types.
    static_assert(std::is_base_of_v<std::runtime_error, ipc_tools::MessagingError>);
    const struct {
        std::function<void()> raise;
        trellan::ConnectionError code;
        Result result;
    } cases[] = {
            {[] { throw ipc_tools::TimeoutError("t"); }, trellan::ConnectionError::timed_out, Result::timed_out},
            {[] { throw ipc_tools::BadRequest("t"); }, trellan::ConnectionError::bad_request, Result::bad_request},
            {[] { throw ipc_tools::BadReply("t"); }, trellan::ConnectionError::bad_reply, Result::bad_reply},
            {[] { throw ipc_tools::InvalidResponse("t"); }, trellan::ConnectionError::invalid_response,
             Result::invalid_response},
    };
    // One adapter serves all cases, so each invoke must overwrite the error state left by the case
    // before it.
    trellan::RequestBrokerAdapter adapter;
    for (const auto& c : cases) {
        // First path: catching by the common base and converting with to_error_state must give the
        // engine code and keep the message "t".
        try {
            c.raise();
        } catch (const ipc_tools::MessagingError& error) {
            const trellan::ErrorState state = trellan::to_error_state(error);
            EXPECT_EQ(state.code, c.code);
            EXPECT_EQ(state.message, "t");
        }
        // invoke returns false when the callable throws and records the error state; the same
        // thrower then goes through get_result, so all three paths see the same exception.
        EXPECT_FALSE(adapter.invoke(c.raise));
        EXPECT_EQ(adapter.error_state().code, c.code);
        EXPECT_EQ(run([&] {
                      c.raise();
                      return Result::success;
                  }).result,
                  c.result);
    }
}

}  // namespace
