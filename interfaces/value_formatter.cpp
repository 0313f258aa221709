/*
 * Applies a ValueFormatter's settings to one string, bool or floating-point value; float and
 * double share one template that checks the special-value texts before printing the number.
 */
#include "interfaces/value_formatter.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace common {

std::string ValueFormatter::format(const std::string& value) const {
    return value.empty() ? empty_text : value;
}

std::string ValueFormatter::format(bool value) const {
    if (value) {
        // An empty setting falls back to "1" or "0", so a default formatter still prints bools.
        return true_text.empty() ? "1" : true_text;
    }
    return false_text.empty() ? "0" : false_text;
}

std::string ValueFormatter::format(float value) const {
    return format_floating(value, float_precision);
}

std::string ValueFormatter::format(double value) const {
    return format_floating(value, double_precision);
}

template <typename F>
std::string ValueFormatter::format_floating(F value, int precision) const {
    constexpr F largest = std::numeric_limits<F>::max();
    if (!nan_text.empty() && std::isnan(value)) {
        return nan_text;
    }
    // Infinity shows as a magnitude above the largest finite value; a set text applies only for
    // the matching sign, otherwise the number is printed normally.
    if (value > 0 && !positive_infinity_text.empty() && std::fabs(value) > largest) {
        return positive_infinity_text;
    }
    if (value < 0 && !negative_infinity_text.empty() && std::fabs(value) > largest) {
        return negative_infinity_text;
    }
    if (precision < 0) {
        // Negative precision: std::to_string uses "%f", so 1.5 gives "1.500000".
        return std::to_string(static_cast<double>(value));
    }
    std::ostringstream out;
    out.precision(precision);
    if (fixed) {
        out << std::fixed;
    }
    out << static_cast<double>(value);
    return out.str();
}

}  // namespace common
