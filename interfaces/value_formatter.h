#pragma once

/// @file
/// Settings that turn one metadata value into text.

#include <string>
#include <type_traits>

namespace common {

/// Plain settings, read and written directly; the `format` overloads apply
/// them. A default-constructed formatter prints strings unchanged, bools as
/// "1"/"0", integers in decimal and floating-point values with "%f".
class ValueFormatter {
public:
    virtual ~ValueFormatter() = default;

    /// Digits for float values; negative selects the "%f" form.
    int float_precision = -1;
    /// Digits for double values; negative selects the "%f" form.
    int double_precision = -1;
    /// Texts for NaN and the infinities; empty means "format as a number".
    std::string nan_text;
    std::string positive_infinity_text;
    std::string negative_infinity_text;
    /// Text for an empty string value.
    std::string empty_text;
    /// Texts for bools; empty means "1" and "0".
    std::string true_text;
    std::string false_text;
    /// Fixed-point notation when a precision is set.
    bool fixed = false;

    std::string format(const std::string& value) const;
    std::string format(bool value) const;
    std::string format(float value) const;
    std::string format(double value) const;

    /// Decimal, as `std::to_string` prints it; 8-bit values print as numbers.
    template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    std::string format(I value) const {
        return std::to_string(+value);
    }

private:
    template <typename F>
    std::string format_floating(F value, int precision) const;
};

}  // namespace common
