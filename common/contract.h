#pragma once

/**
 * @file contract.h
 * @brief Contract checks: guards against programming errors.
 *
 * A failed check logs one error record ("Contract violation. ", the message,
 * the file, line and condition) and then acts on the process-wide policy,
 * which by default ends the process.
 */

#include <cstdint>
#include <string_view>

namespace common::contract {

/** What a failed contract check does after its record has been logged. */
enum class ContractViolationPolicy : int32_t {
    terminate = 0,         ///< call std::terminate() (the default)
    throw_exception = 1,   ///< throw ContractViolation
    report_and_throw = 2,  ///< also write the text to standard error, set the violation flag, throw
};

/** Thrown by a failed check under the throwing policies. Deliberately not a
 *  std::exception, so that ordinary error handlers do not swallow it. */
class ContractViolation {};

/** Stores @p policy for the whole process and returns the one it replaces. */
ContractViolationPolicy set_contract_violation_policy(ContractViolationPolicy policy);

namespace testability {
/** True once a check has failed under report_and_throw, until cleared. */
bool contract_violation_occured();
void clear_violation_flag();
}  // namespace testability

namespace detail {
/** Reports one failed check. Returns only under a policy value outside the
 *  three named ones. */
void contract_failed(std::string_view condition, std::string_view message, std::string_view file, int line);
}  // namespace detail

}  // namespace common::contract

/** Checks @p condition; when it is false, reports its source text with
 *  @p message (any text convertible to std::string_view) and the location. */
#define CONTRACT_CHECK(condition, message)                                                          \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            ::common::contract::detail::contract_failed(#condition, (message), __FILE__, __LINE__); \
        }                                                                                           \
    } while (false)
