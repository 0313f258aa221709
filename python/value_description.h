#pragma once

/// @file
/// A Python value as the texts of refused reads and parameters name it.

#include <limits>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace pelmora {

/// What an int of type T must be, for the texts of refusals.
template <typename T>
std::string int_range_text() {
    return "an int from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
}

/// The value's repr, cut to 100 characters; a numpy array by its dtype and
/// dimensions instead. A long str, bytes, list or tuple has only its first
/// 100 items written out, which gives the same cut text at a bounded cost.
/// Runs with the interpreter lock held; never raises.
inline std::string describe_value(pybind11::handle value) {
    constexpr size_t longest = 100;
    const std::string type_name = Py_TYPE(value.ptr())->tp_name;
    try {
        if (pybind11::isinstance<pybind11::array>(value)) {
            const auto array = pybind11::reinterpret_borrow<pybind11::array>(value);
            return "a numpy array of dtype " + pybind11::str(array.dtype()).cast<std::string>() + " with " +
                   std::to_string(array.ndim()) + " dimensions";
        }
        const bool sequence = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyList_Check(value.ptr()) ||
                              PyTuple_Check(value.ptr());
        // Each item writes at least one character, so the first 100 items
        // already write more than are kept.
        const pybind11::object shown = sequence && pybind11::len(value) > longest
                                               ? value[pybind11::slice(0, longest, 1)]
                                               : pybind11::reinterpret_borrow<pybind11::object>(value);
        std::string text = pybind11::repr(shown).cast<std::string>();
        return text.size() <= longest ? text : text.substr(0, longest - 3) + "...";
    } catch (const std::exception&) {
        // A __repr__ that raised, or whose text is not UTF-8.
        PyErr_Clear();
        return "a value of type " + type_name;
    }
}

}  // namespace pelmora
