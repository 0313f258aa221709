#pragma once

/// @file
/// A Python value as the texts of refused reads and parameters name it.

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace pelmora {

/// The value's repr, cut to 100 characters; a numpy array by its dtype and
/// dimensions instead. Runs with the interpreter lock held; never raises.
inline std::string describe_value(pybind11::handle value) {
    constexpr size_t longest = 100;
    try {
        if (pybind11::isinstance<pybind11::array>(value)) {
            const auto array = pybind11::reinterpret_borrow<pybind11::array>(value);
            return "a numpy array of dtype " + pybind11::str(array.dtype()).cast<std::string>() + " with " +
                   std::to_string(array.ndim()) + " dimensions";
        }
        std::string text = pybind11::repr(value).cast<std::string>();
        return text.size() <= longest ? text : text.substr(0, longest - 3) + "...";
    } catch (const pybind11::error_already_set&) {
        return "a value of type " + std::string(Py_TYPE(value.ptr())->tp_name);
    }
}

}  // namespace pelmora
