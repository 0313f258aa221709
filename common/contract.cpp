#include "common/contract.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/logger.h"
#include "common/never_destroyed.h"

namespace common::contract {

namespace {

// The record of a violation names this routine rather than the check site: the
// check site is already part of the text.
constexpr const char* HANDLER_FUNCTION =
        "void {anonymous}::ContractViolationHandler::handle_violation(const string&, bool)";

constexpr const char* VIOLATION_PREFIX = "Contract violation. ";

class ContractViolationHandler {
public:
    // Never destroyed: a library thread still running while the process
    // exits may check a contract.
    static ContractViolationHandler& instance() {
        static NeverDestroyed<ContractViolationHandler> handler;
        return handler.get();
    }

    ContractViolationPolicy exchange_policy(ContractViolationPolicy policy) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto previous = m_policy;
        m_policy = policy;
        return previous;
    }

    bool violation_occurred() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_violation_occurred;
    }

    void set_violation_flag(bool value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_violation_occurred = value;
    }

    // The policy is read after the record has been written, so a change made
    // meanwhile by another thread applies to this violation.
    void handle_violation(const std::string& text) {
        COMMON_LOG_WITH_FUNCTION(common::logging::error, HANDLER_FUNCTION) << '\n'
                                                                           << VIOLATION_PREFIX << text << std::endl;

        switch (current_policy()) {
            case ContractViolationPolicy::terminate:
                std::terminate();
            case ContractViolationPolicy::throw_exception:
                throw ContractViolation();
            case ContractViolationPolicy::report_and_throw:
                std::cerr << '\n' << VIOLATION_PREFIX << text << std::endl;
                set_violation_flag(true);
                throw ContractViolation();
        }
    }

private:
    friend class NeverDestroyed<ContractViolationHandler>;
    ContractViolationHandler() = default;

    ContractViolationPolicy current_policy() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_policy;
    }

    std::mutex m_mutex;
    ContractViolationPolicy m_policy = ContractViolationPolicy::terminate;
    bool m_violation_occurred = false;
};

std::string build_message(std::string_view condition, std::string_view message, std::string_view file, int line) {
    std::ostringstream text;
    text << message << '\n' << file << ':' << line << ' ' << '"' << condition << '"';
    return text.str();
}

}  // namespace

ContractViolationPolicy set_contract_violation_policy(ContractViolationPolicy policy) {
    return ContractViolationHandler::instance().exchange_policy(policy);
}

namespace testability {
bool contract_violation_occured() {
    return ContractViolationHandler::instance().violation_occurred();
}

void clear_violation_flag() {
    ContractViolationHandler::instance().set_violation_flag(false);
}
}  // namespace testability

namespace detail {
void contract_failed(std::string_view condition, std::string_view message, std::string_view file, int line) {
    auto& handler = ContractViolationHandler::instance();
    handler.handle_violation(build_message(condition, message, file, line));
}
}  // namespace detail

}  // namespace common::contract
