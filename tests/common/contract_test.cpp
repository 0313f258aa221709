/*
 * Checks CONTRACT_CHECK under each violation policy: how often the condition is evaluated, what
 * record reaches standard error, which exception escapes and whether the process ends. Each test
 * installs its policy through PolicyScope, which puts the previous one back on exit. The fixture
 * also resets logging to the default set-up and clears the violation flag, so the tests do not
 * depend on their order in the shared process. Expected texts are built from RECORD_HEAD and
 * violation_text, so the file, line and condition must match exactly what the macro reports.
 */
#include "common/contract.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger_utils.h"

namespace {

using common::contract::ContractViolation;
using common::contract::ContractViolationPolicy;
using common::contract::set_contract_violation_policy;
namespace testability = common::contract::testability;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The record prefix the default log set-up writes before a violation; a full expected record is
// this, then violation_text, then two newlines.
constexpr const char* RECORD_HEAD =
        "[qel/error] {anonymous}::ContractViolationHandler::handle_violation: \nContract violation. ";

std::string violation_text(const std::string& message, int line, const std::string& condition) {
    return message + "\n" + __FILE__ + ":" + std::to_string(line) + " \"" + condition + "\"";
}

// Sets a policy for one test and puts the previous one back.
class PolicyScope {
public:
    // Keeps the policy the setter hands back, so the destructor restores it even when an assertion
    // ends the test early.
    explicit PolicyScope(ContractViolationPolicy policy) : m_previous(set_contract_violation_policy(policy)) {}
    ~PolicyScope() { set_contract_violation_policy(m_previous); }
    PolicyScope(const PolicyScope&) = delete;
    PolicyScope& operator=(const PolicyScope&) = delete;

private:
    ContractViolationPolicy m_previous;
};

class ContractCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // Every expected record assumes the default set-up's prefix, so each test starts from it.
        common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
        // The flag outlives a test, so it is cleared before any test reads it.
        testability::clear_violation_flag();
    }
};

// Assumes terminate is in force at the start. The third call sets terminate again, so the process
// is left as this test found it.
TEST_F(ContractCheck, PolicySetterReturnsThePreviousPolicy) {
    // Every test restores the policy it set, so the first setting is still in force.
    EXPECT_EQ(set_contract_violation_policy(ContractViolationPolicy::throw_exception),
              ContractViolationPolicy::terminate);
    EXPECT_EQ(set_contract_violation_policy(ContractViolationPolicy::report_and_throw),
              ContractViolationPolicy::throw_exception);
    EXPECT_EQ(set_contract_violation_policy(ContractViolationPolicy::terminate),
              ContractViolationPolicy::report_and_throw);
}

TEST_F(ContractCheck, HoldingConditionDoesNothing) {
    PolicyScope policy(ContractViolationPolicy::report_and_throw);
    CaptureStderr();
    // Counting shows the condition is evaluated exactly once, and that a holding check writes
    // nothing and leaves the flag clear.
    int evaluations = 0;
    CONTRACT_CHECK(++evaluations == 1, "never reported");
    EXPECT_THAT(GetCapturedStderr(), IsEmpty());
    EXPECT_EQ(evaluations, 1);
    EXPECT_FALSE(testability::contract_violation_occured());
}

TEST_F(ContractCheck, ThrowExceptionLogsTheRecordAndThrowsPastStdExceptionHandlers) {
    PolicyScope policy(ContractViolationPolicy::throw_exception);
    CaptureStderr();
    int line = 0;
    bool caught_as_std_exception = false;
    bool caught_as_violation = false;
    try {
        try {
            // Records the line of the check below, which the macro puts into the record.
            line = __LINE__ + 1;
            CONTRACT_CHECK(1 + 1 == 3, "arithmetic is broken");
        } catch (const std::exception&) {
            caught_as_std_exception = true;
        }
    } catch (const ContractViolation&) {
        caught_as_violation = true;
    }
    EXPECT_EQ(GetCapturedStderr(), RECORD_HEAD + violation_text("arithmetic is broken", line, "1 + 1 == 3") + "\n\n");
    // The inner std::exception handler does not catch the violation, so code that catches
    // std::exception cannot swallow a contract failure.
    EXPECT_FALSE(caught_as_std_exception);
    EXPECT_TRUE(caught_as_violation);
    // throw_exception logs and throws but leaves the flag clear; only report_and_throw sets it.
    EXPECT_FALSE(testability::contract_violation_occured());
}

TEST_F(ContractCheck, EmptyAndRunTimeBuiltMessages) {
    PolicyScope policy(ContractViolationPolicy::throw_exception);
    int line = 0;
    CaptureStderr();
    EXPECT_THROW(
            {
                line = __LINE__ + 1;
                CONTRACT_CHECK(false, "");
            },
            ContractViolation);
    EXPECT_EQ(GetCapturedStderr(), RECORD_HEAD + violation_text("", line, "false") + "\n\n");

    // A message built at run time by concatenation is accepted as well as a literal.
    const std::string name = "read_7";
    CaptureStderr();
    EXPECT_THROW(
            {
                line = __LINE__ + 1;
                CONTRACT_CHECK(name.empty(), "unexpected name " + name);
            },
            ContractViolation);
    EXPECT_EQ(GetCapturedStderr(),
              RECORD_HEAD + violation_text("unexpected name read_7", line, "name.empty()") + "\n\n");
}

TEST_F(ContractCheck, ReportAndThrowAlsoWritesTheTextAndSetsTheFlag) {
    PolicyScope policy(ContractViolationPolicy::report_and_throw);
    int line = 0;
    CaptureStderr();
    EXPECT_THROW(
            {
                line = __LINE__ + 1;
                CONTRACT_CHECK(2 < 1, "order");
            },
            ContractViolation);
    const auto text = violation_text("order", line, "2 < 1");
    // report_and_throw first writes the logged record, then the same text once more on its own: a
    // newline, "Contract violation. ", the text and a single newline.
    EXPECT_EQ(GetCapturedStderr(), RECORD_HEAD + text + "\n\n" + "\nContract violation. " + text + "\n");

    EXPECT_TRUE(testability::contract_violation_occured());
    EXPECT_TRUE(testability::contract_violation_occured()) << "reading does not clear it";
    testability::clear_violation_flag();
    EXPECT_FALSE(testability::contract_violation_occured());
}

TEST_F(ContractCheck, UnknownPolicyValueLogsAndReturnsToTheCheckSite) {
    // 7 is none of the named policies. The check then only logs: execution continues past the
    // macro, nothing is thrown and the flag stays clear.
    PolicyScope policy(static_cast<ContractViolationPolicy>(7));
    CaptureStderr();
    bool carried_on = false;
    CONTRACT_CHECK(false, "carry on");
    carried_on = true;
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Contract violation. carry on\n"));
    EXPECT_TRUE(carried_on);
    EXPECT_FALSE(testability::contract_violation_occured());
}

using ContractCheckDeathTest = ContractCheck;

TEST_F(ContractCheckDeathTest, DefaultPolicyLogsTheRecordAndEndsTheProcess) {
    PolicyScope policy(ContractViolationPolicy::terminate);
    const int line = __LINE__ + 1;
    // The child process must write the whole record before it dies.
    EXPECT_DEATH(CONTRACT_CHECK(1 > 2, "must not hold"),
                 HasSubstr(RECORD_HEAD + violation_text("must not hold", line, "1 > 2") + "\n\n"));
}

TEST_F(ContractCheckDeathTest, DefaultPolicyEndsTheProcessWithLoggingSwitchedOff) {
    PolicyScope policy(ContractViolationPolicy::terminate);
    // Logs are switched off inside the death statement, so only the child is affected; it must
    // still end, with no violation text on standard error.
    EXPECT_DEATH(
            {
                common::logging::LoggerOptionsUtils::DisableAllLogs();
                CONTRACT_CHECK(false, "silent");
            },
            Not(HasSubstr("Contract violation")));
}

}  // namespace
