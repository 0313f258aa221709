#pragma once

/// @file
/// Python values as text and numbers, telling a value that cannot be
/// converted from a failure that is not the value's.
///
/// The binding library's casters clear every Python error they meet and
/// report a value they cannot convert, so a MemoryError, or a
/// KeyboardInterrupt raised by a signal handler while a value's `__index__`
/// ran, would pass for a bad value. These conversions accept what those
/// casters accept; they refuse a value only for a conversion error (TypeError,
/// ValueError with UnicodeError, OverflowError) and raise every other error
/// as it is (pybind11::error_already_set).
///
/// Everything here runs with the interpreter lock held.

#include <optional>
#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

namespace pelmora {

/// After a Python call failed: clears its error when it is a conversion error,
/// so that the caller can refuse the value.
/// @throws pybind11::error_already_set with any other error.
void clear_conversion_error();

/// The binding library's own error for a value it cannot convert, with its
/// text ("Unable to cast Python instance to C++ type ...").
[[noreturn]] void throw_cast_error();

/// The UTF-8 text of the str @p str; none when it cannot be encoded (a lone
/// surrogate such as "\ud800"). Contract: @p str is a str.
std::optional<std::string> utf8_of(pybind11::handle str);

/// @p value as text, as the binding library converts an argument to a string:
/// a str as UTF-8, bytes and bytearray byte for byte. None for any other value
/// and for a str that cannot be encoded.
std::optional<std::string> text_of(pybind11::handle value);

namespace detail {

/// What the binding library's number caster converts @p value through, with
/// implicit conversion allowed: an int (or, with @p floating, a float) made by
/// calling the value's `__index__`, `__int__` or `__float__`; null when no
/// such conversion exists or it fails with a conversion error. A float is
/// never an integer.
pybind11::object plain_number(pybind11::handle value, bool floating);

/// The truth of @p value as the binding library's bool caster takes it with
/// implicit conversion allowed: True, False, None as false, and a value whose
/// type defines `__bool__`; none for any other value.
std::optional<bool> truth_of(pybind11::handle value);

}  // namespace detail

/**
 * @p value as T (bool, an integer or a floating-point type), accepting what
 * the binding library's caster accepts with implicit conversion allowed: no
 * float for an integer, nothing out of T's range.
 * @throws pybind11::cast_error for a value that cannot be converted.
 * @throws pybind11::error_already_set for any other failure.
 */
template <typename T>
T number_of(pybind11::handle value) {
    static_assert(std::is_arithmetic_v<T>);
    if constexpr (std::is_same_v<T, bool>) {
        if (const std::optional<bool> truth = detail::truth_of(value)) {
            return *truth;
        }
    } else {
        const pybind11::object number = detail::plain_number(value, std::is_floating_point_v<T>);
        pybind11::detail::make_caster<T> caster;
        // A plain int or float runs no Python code: only its range is checked here.
        if (number && caster.load(number, false)) {
            return pybind11::detail::cast_op<T>(std::move(caster));
        }
    }
    throw_cast_error();
}

}  // namespace pelmora
