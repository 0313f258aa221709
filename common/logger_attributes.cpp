/*
 * Maps severity levels to and from their names through one table indexed by the enum's numeric
 * value, and provides the cached name of the Function attribute.
 */
#include "common/logger_attributes.h"

#include <array>
#include <stdexcept>

namespace common::logging::attributes {

namespace {
// The order must follow the enum values, trace 0 to error 5, because both lookups use the index as
// the level.
constexpr std::array<const char*, 6> SEVERITY_NAMES = {"trace", "verbose", "message", "info", "warning", "error"};
}  // namespace

const char* to_string(SeverityLevel level) {
    const auto index = static_cast<size_t>(level);
    return index < SEVERITY_NAMES.size() ? SEVERITY_NAMES[index] : "unknown";
}

SeverityLevel get_severity_by_name(const std::string& name) {
    for (size_t index = 0; index < SEVERITY_NAMES.size(); ++index) {
        if (name == SEVERITY_NAMES[index]) {
            return static_cast<SeverityLevel>(index);
        }
    }
    throw std::runtime_error("unable to find severity for string: " + name);
}

std::ostream& operator<<(std::ostream& stream, SeverityLevel level) {
    return stream << to_string(level);
}

namespace names {
boost::log::attribute_name function() {
    // A function-local static, constructed once, thread-safely, on the first call.
    static const boost::log::attribute_name name("Function");
    return name;
}
}  // namespace names

}  // namespace common::logging::attributes
