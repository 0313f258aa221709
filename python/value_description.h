#pragma once

/// @file
/// A Python value as the texts of refused reads and parameters name it.

#include <limits>
#include <optional>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "python/value_conversion.h"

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
/// A value whose `__repr__` (or `__len__`, `__getitem__`) raises an Exception,
/// or whose text cannot be encoded, is described by its type.
/// Runs with the interpreter lock held.
/// @throws pybind11::error_already_set for what is not the value's fault: a
///         MemoryError, or an exception that is no Exception (a
///         KeyboardInterrupt raised by a signal handler, SystemExit).
inline std::string describe_value(pybind11::handle value) {
    constexpr size_t longest = 100;
    const std::string type_name = Py_TYPE(value.ptr())->tp_name;
    try {
        if (pybind11::isinstance<pybind11::array>(value)) {
            const auto array = pybind11::reinterpret_borrow<pybind11::array>(value);
            if (const std::optional<std::string> dtype = utf8_of(pybind11::str(array.dtype()))) {
                return "a numpy array of dtype " + *dtype + " with " + std::to_string(array.ndim()) + " dimensions";
            }
        }
        const bool sequence = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyList_Check(value.ptr()) ||
                              PyTuple_Check(value.ptr());
        // Each item writes at least one character, so the first 100 items
        // already write more than are kept.
        const pybind11::object shown = sequence && pybind11::len(value) > longest
                                               ? value[pybind11::slice(0, longest, 1)]
                                               : pybind11::reinterpret_borrow<pybind11::object>(value);
        const std::optional<std::string> text = utf8_of(pybind11::repr(shown));
        if (text) {
            return text->size() <= longest ? *text : text->substr(0, longest - 3) + "...";
        }
    } catch (const pybind11::error_already_set& error) {
        if (error.matches(PyExc_MemoryError) || !error.matches(PyExc_Exception)) {
            throw;
        }
    }
    return "a value of type " + type_name;
}

}  // namespace pelmora
