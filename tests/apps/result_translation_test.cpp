#include "apps/result_translation.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc_tools/broker_errors.h"

using apps::ConnectionStatus;
using apps::Result;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

TEST(ToConnectionStatus, KeepsTheNumberAndRefusesUnknownValues) {
    for (int value = 0; value <= 7; ++value) {
        EXPECT_EQ(static_cast<int>(apps::to_connection_status(trellan::ClientStatus(value))), value);
    }
    EXPECT_EQ(apps::to_connection_status(trellan::ClientStatus::loading_bed_file), ConnectionStatus::loading_bed_file);
    for (const int value : {8, -1}) {
        EXPECT_THAT([&] { apps::to_connection_status(trellan::ClientStatus(value)); },
                    ThrowsMessage<std::runtime_error>(StrEq("unrecognised trellan::ClientStatus value")))
                << value;
    }
}

struct Outcome {
    Result result;
    std::vector<std::string> errors;
};

Outcome run(const std::function<Result()>& query) {
    Outcome outcome{};
    outcome.result = apps::get_result(query, [&](std::string text) { outcome.errors.push_back(std::move(text)); });
    return outcome;
}

TEST(GetResult, MapsEachExceptionKindAndReportsItsTextOnce) {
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
        EXPECT_THAT(outcome.errors, ElementsAre("text"));
    }
}

TEST(GetResult, ReturnsTheQueryResultWithoutReportingAnError) {
    const Outcome outcome = run([] { return Result::not_ready; });
    EXPECT_EQ(outcome.result, Result::not_ready);
    EXPECT_THAT(outcome.errors, IsEmpty());
}

TEST(GetResult, LetsExceptionsNotDerivedFromStdExceptionThrough) {
    std::vector<std::string> errors;
    EXPECT_THROW(apps::get_result([]() -> Result { throw 42; }, [&](std::string text) { errors.push_back(text); }),
                 int);
    EXPECT_THAT(errors, IsEmpty());
}

TEST(GetResult, EmptyFunctionsFailBeforeAnythingRuns) {
    bool ran = false;
    EXPECT_THROW(apps::get_result({}, [](std::string) {}), std::bad_function_call);
    EXPECT_THROW(apps::get_result(
                         [&] {
                             ran = true;
                             return Result::success;
                         },
                         {}),
                 std::bad_function_call);
    EXPECT_FALSE(ran);
}

}  // namespace
