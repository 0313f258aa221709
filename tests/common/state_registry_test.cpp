// The state-provider registry and the records of a report.

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/contract.h"
#include "common/state_context.h"
#include "common/state_formatter.h"

namespace {

using namespace common::diagnostics::state;

// Reports whatever its function writes.
class Provider : public StateProvider {
public:
    explicit Provider(std::function<void(StateLogger&)> report) : m_report(std::move(report)) {}
    // Exceptions thrown by the function pass straight into the registry's report.
    void report_state(StateLogger& logger) const override { m_report(logger); }

private:
    std::function<void(StateLogger&)> m_report;
};

// Registered for the scope of a test, withdrawn at its end.
class Registration {
public:
    // Registration and withdrawal are process-wide, so the destructor withdraws the provider
    // before the next test, even after a failed expectation.
    Registration(StateProvider& provider, std::string name) : m_provider(provider), m_name(std::move(name)) {
        context::register_provider(&m_provider, m_name);
    }
    ~Registration() { context::unregister_provider(&m_provider, m_name); }
    // Copying is deleted so each registration is withdrawn exactly once.
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    // Only a reference is kept: the provider must outlive this object, which is why the tests
    // declare providers before their registrations.
    StateProvider& m_provider;
    std::string m_name;
};

Provider logging_long(const std::string& name, long v) {
    return Provider([name, v](StateLogger& logger) { logger.log(name, v); });
}

std::string json_report() {
    // request_state gathers the records of every registered provider and returns whatever the
    // given formatter makes of them.
    return context::request_state(JsonFormatter());
}

TEST(StateRegistry, NoProviderGivesAnEmptyObject) {
    EXPECT_EQ(json_report(), "\n{}");
}

TEST(StateRegistry, ProvidersReportInByteWiseNameOrder) {
    auto b = logging_long("v", 3);
    auto upper_a = logging_long("v", 1);
    auto lower_a = logging_long("v", 2);
    Registration rb(b, "b");
    Registration rA(upper_a, "A");
    Registration ra(lower_a, "a");

    // Names are compared byte by byte, and uppercase ASCII letters sort before lowercase, so A
    // comes before a, and a before b.
    EXPECT_EQ(json_report(),
              "\n{\n"
              "    \"A\": {\n        \"v\": 1\n    },\n"
              "    \"a\": {\n        \"v\": 2\n    },\n"
              "    \"b\": {\n        \"v\": 3\n    }\n"
              "}");
}

TEST(StateRegistry, RecordsOfSectionsAndValues) {
    Provider provider([](StateLogger& logger) {
        logger.log("x", 1L);
        // While the returned section object lives, logged values go inside S; its destruction at
        // the end of the lambda emits the end of S after text and before the end of A.
        auto section = logger.create_child_section("S");
        logger.log("y", true);
        // A string literal would otherwise convert to bool; the logger stores it as a std::string,
        // as the cast below confirms.
        logger.log("text", "chars");  // a string, not a bool
    });
    Registration registration(provider, "A");

    // get_state returns the raw records, with each provider's output bracketed by a section named
    // after its registration.
    const auto records = context::StateLogging::context().get_state();

    ASSERT_EQ(records.size(), 7u);
    const std::pair<StateRecordType, const char*> expected[] = {
            {StateRecordType::section_start, "A"}, {StateRecordType::value, "x"},
            {StateRecordType::section_start, "S"}, {StateRecordType::value, "y"},
            {StateRecordType::value, "text"},      {StateRecordType::section_end, "S"},
            {StateRecordType::section_end, "A"},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, expected[i].first) << i;
        EXPECT_EQ(records[i].name, expected[i].second) << i;
    }
    EXPECT_EQ(boost::any_cast<long>(records[1].value), 1L);
    EXPECT_EQ(boost::any_cast<bool>(records[3].value), true);
    EXPECT_EQ(boost::any_cast<std::string>(records[4].value), "chars");
    // Section start and end records carry an empty value.
    EXPECT_TRUE(records[0].value.empty());
    EXPECT_TRUE(records[6].value.empty());
}

TEST(StateRegistry, NullTextIsAContractViolation) {
    // Violations must throw for the registry to catch them; the previous policy is restored at the
    // end of the test.
    const auto previous =
            common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    Provider provider([](StateLogger& logger) { logger.log("text", static_cast<const char*>(nullptr)); });
    Registration registration(provider, "A");

    // Not a std::exception: the registry records it as an unknown error.
    EXPECT_EQ(json_report(), "\n{\n    \"A\": {\n        \"error reporting state\": \"unknown\"\n    }\n}");
    common::contract::set_contract_violation_policy(previous);
}

TEST(StateRegistry, ThrowingProvidersCostOnlyTheirOwnRecords) {
    Provider throws_error([](StateLogger& logger) {
        logger.log("before", 1L);
        auto section = logger.create_child_section("inner");
        logger.log("deep", 2L);
        // Records logged before the throw are kept, unwinding closes inner, and the exception's
        // message is added to the provider's own section.
        throw std::runtime_error("state unavailable");
    });
    // A thrown value that is not a std::exception is reported as an unknown error; the providers
    // after it are still asked.
    Provider throws_int([](StateLogger&) { throw 42; });
    auto healthy = logging_long("fine", 3);
    Registration r1(throws_error, "a");
    Registration r2(throws_int, "b");
    Registration r3(healthy, "c");

    EXPECT_EQ(json_report(),
              "\n{\n"
              "    \"a\": {\n"
              "        \"before\": 1,\n"
              "        \"inner\": {\n"
              "            \"deep\": 2\n"
              "        },\n"
              "        \"exception reporting state\": \"state unavailable\"\n"
              "    },\n"
              "    \"b\": {\n"
              "        \"error reporting state\": \"unknown\"\n"
              "    },\n"
              "    \"c\": {\n"
              "        \"fine\": 3\n"
              "    }\n"
              "}");
}

TEST(StateRegistry, LaterRegistrationUnderTheSameNameReplacesTheEntry) {
    auto first = logging_long("which", 1);
    auto second = logging_long("which", 2);
    context::register_provider(&first, "Trellan");
    // The second registration under the same name replaces the first, so only the value 2 is
    // reported.
    context::register_provider(&second, "Trellan");

    EXPECT_EQ(json_report(), "\n{\n    \"Trellan\": {\n        \"which\": 2\n    }\n}");

    // Withdrawing the replaced provider leaves the entry of its successor.
    context::unregister_provider(&first, "Trellan");
    EXPECT_EQ(json_report(), "\n{\n    \"Trellan\": {\n        \"which\": 2\n    }\n}");
    context::unregister_provider(&second, "Trellan");
    EXPECT_EQ(json_report(), "\n{}");
}

TEST(StateRegistry, ProviderRegisteredDuringAReportJoinsOnlyLaterReports) {
    auto late = logging_long("late", 2);
    Provider registers_late([&late](StateLogger& logger) {
        logger.log("early", 1L);
        // Registered while the report is running: that report does not include it.
        context::register_provider(&late, "b");
    });
    Registration registration(registers_late, "a");

    EXPECT_EQ(json_report(), "\n{\n    \"a\": {\n        \"early\": 1\n    }\n}");
    // The next report does include it, so only that entry is looked for instead of the whole text.
    EXPECT_NE(json_report().find("\"late\": 2"), std::string::npos);
    // No Registration owns this one, so it is withdrawn by hand before late goes out of scope.
    context::unregister_provider(&late, "b");
}

TEST(StateRegistry, FormatterErrorsReachTheCaller) {
    auto provider = logging_long("x", 1);
    Registration registration(provider, "a");

    // Unlike provider exceptions, a formatter's exception is not caught: it leaves request_state.
    EXPECT_THROW(context::request_state([](const std::vector<StateRecord>&) -> std::string {
                     throw std::runtime_error("formatter failed");
                 }),
                 std::runtime_error);
}

}  // namespace
