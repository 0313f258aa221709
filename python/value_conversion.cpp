/*
 * Converts Python values to text and numbers while keeping a value the conversion refuses apart
 * from any other Python failure. Each failed CPython call passes through clear_conversion_error,
 * which clears a TypeError, ValueError or OverflowError and rethrows anything else as
 * error_already_set. utf8_of and text_of give strings, while plain_number and truth_of reduce a
 * value to a plain int, float or bool that number_of then range-checks.
 */
#include "python/value_conversion.h"

namespace py = pybind11;

namespace pelmora {

void clear_conversion_error() {
    // UnicodeError is a ValueError.
    if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
        PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        return;
    }
    // error_already_set fetches the pending error, so a MemoryError or KeyboardInterrupt
    // propagates as it was raised.
    throw py::error_already_set();
}

void throw_cast_error() {
    // The text the binding library gives when built with NDEBUG, as the module is.
    throw py::cast_error(
            "Unable to cast Python instance to C++ type (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug "
            "mode for details)");
}

std::optional<std::string> utf8_of(py::handle str) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (text == nullptr) {
        clear_conversion_error();
        return std::nullopt;
    }
    // The explicit size keeps embedded NUL characters, which a NUL-terminated copy would cut
    // short.
    return std::string(text, static_cast<size_t>(size));
}

std::optional<std::string> text_of(py::handle value) {
    PyObject* object = value.ptr();
    if (PyUnicode_Check(object)) {
        return utf8_of(value);
    }
    if (PyBytes_Check(object)) {
        return std::string(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object)));
    }
    if (PyByteArray_Check(object)) {
        return std::string(PyByteArray_AS_STRING(object), static_cast<size_t>(PyByteArray_GET_SIZE(object)));
    }
    return std::nullopt;
}

namespace detail {

namespace {

// The result of a conversion call, or null when it failed with a conversion error.
py::object converted(PyObject* result) {
    if (result == nullptr) {
        clear_conversion_error();
    }
    // A null result stays null after stealing, so the returned object tests false and callers take
    // it as a refused value.
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace

py::object plain_number(py::handle value, bool floating) {
    PyObject* object = value.ptr();
    if (floating) {
        if (PyFloat_Check(object)) {
            return py::reinterpret_borrow<py::object>(value);
        }
        // Any other number goes through float(), so an int 3 becomes 3.0; a non-number is refused
        // without calling any Python code.
        return PyNumber_Check(object) ? converted(PyNumber_Float(object)) : py::object();
    }
    // A float is refused for an integer even though int() accepts it, so 2.5 is never truncated to
    // 2.
    if (PyFloat_Check(object)) {
        return {};
    }
    if (PyLong_Check(object)) {
        return py::reinterpret_borrow<py::object>(value);
    }
    // The caster first reads the value through __index__, then, failing that,
    // through int().
    if (PyIndex_Check(object)) {
        if (py::object index = converted(PyNumber_Index(object))) {
            return index;
        }
    }
    return PyNumber_Check(object) ? converted(PyNumber_Long(object)) : py::object();
}

std::optional<bool> truth_of(py::handle value) {
    PyObject* object = value.ptr();
    if (object == Py_True || object == Py_False || object == Py_None) {
        return object == Py_True;
    }
    const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
    // Only the type's nb_bool slot counts, so a value that defines just __len__ is refused rather
    // than taken as true.
    if (number == nullptr || number->nb_bool == nullptr) {
        return std::nullopt;
    }
    const int truth = number->nb_bool(object);
    if (truth < 0) {
        clear_conversion_error();
        return std::nullopt;
    }
    return truth != 0;
}

}  // namespace detail

}  // namespace pelmora
