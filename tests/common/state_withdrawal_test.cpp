// Withdrawing a state provider while other threads ask for the report: no
// report may call a provider after its withdrawal has returned. Also run under
// AddressSanitizer and ThreadSanitizer.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/state_context.h"
#include "common/state_formatter.h"
#include "common/synchronisation.h"

namespace {

using namespace common::diagnostics::state;
using common::synchronisation::Flag;

// Reports a value of its own; when blocking, waits inside report_state until released.
class Provider : public StateProvider {
public:
    explicit Provider(long value, bool blocking = false) : m_value(value), m_blocking(blocking) {}

    void report_state(StateLogger& logger) const override {
        if (m_blocking) {
            m_entered.signal();
            m_release.wait();
        }
        logger.log("value", m_value);
    }

    void wait_until_asked() { m_entered.wait(); }
    void release() { m_release.signal(); }

private:
    long m_value;
    bool m_blocking;
    mutable Flag m_entered;
    mutable Flag m_release;
};

std::string json_report() {
    return context::request_state(JsonFormatter());
}

TEST(StateProviderWithdrawal, WaitsForTheReportAskingTheProvider) {
    auto provider = std::make_unique<Provider>(17, true);
    context::register_provider(provider.get(), "blocking");

    std::string report;
    std::thread reporter([&report] { report = json_report(); });
    provider->wait_until_asked();

    std::atomic<bool> withdrawn{false};
    std::thread owner([&] {
        context::unregister_provider(provider.get(), "blocking");
        withdrawn = true;
        provider.reset();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(withdrawn.load());  // still asked: the owner must wait

    provider->release();
    reporter.join();
    owner.join();

    EXPECT_TRUE(withdrawn.load());
    EXPECT_EQ(report, "\n{\n    \"blocking\": {\n        \"value\": 17\n    }\n}");
    EXPECT_EQ(json_report(), "\n{}");
}

TEST(StateProviderWithdrawal, ReportInProgressSkipsAProviderWithdrawnBeforeItsTurn) {
    Provider first(1, true);
    auto second = std::make_unique<Provider>(2);
    context::register_provider(&first, "a");
    context::register_provider(second.get(), "b");

    std::string report;
    std::thread reporter([&report] { report = json_report(); });
    first.wait_until_asked();

    // Not being asked: the withdrawal returns at once, and the provider goes.
    context::unregister_provider(second.get(), "b");
    second.reset();
    first.release();
    reporter.join();

    EXPECT_EQ(report, "\n{\n    \"a\": {\n        \"value\": 1\n    }\n}");
    context::unregister_provider(&first, "a");
}

TEST(StateProviderWithdrawal, ProvidersComingAndGoingWhileReportsRun) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int i = 0; i < 3; ++i) {
        reporters.emplace_back([&stop] {
            while (!stop.load()) {
                const auto report = json_report();
                ASSERT_EQ(report.front(), '\n');
            }
        });
    }
    std::vector<std::thread> owners;
    for (int i = 0; i < 3; ++i) {
        owners.emplace_back([i] {
            // Owners share one name, so entries are also replaced under each other.
            const std::string name = i == 0 ? "own" : "shared";
            for (long n = 0; n < 2000; ++n) {
                auto provider = std::make_unique<Provider>(n);
                context::register_provider(provider.get(), name);
                context::unregister_provider(provider.get(), name);
            }
        });
    }
    for (auto& owner : owners) {
        owner.join();
    }
    stop = true;
    for (auto& reporter : reporters) {
        reporter.join();
    }
    EXPECT_EQ(json_report(), "\n{}");
}

}  // namespace
