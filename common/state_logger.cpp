/*
 * Checks a C-string value for null, then logs it as a std::string through the virtual string
 * overload.
 */
#include "common/state_logger.h"

#include "common/contract.h"

namespace common::diagnostics::state {

void StateLogger::log(std::string name, const char* value) {
    CONTRACT_CHECK(value != nullptr, "A state value text must not be null.");
    log(std::move(name), std::string(value));
}

}  // namespace common::diagnostics::state
