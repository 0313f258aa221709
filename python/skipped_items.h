#pragma once

/// @file
/// How a lenient conversion reports the items it leaves out.

#include <functional>
#include <string>

#include <pybind11/pybind11.h>

namespace pelmora {

/// Told about each item (a metadata key or a data-set name) that could not be
/// converted and was left out, with the reason. Conversions given none raise
/// instead of leaving anything out.
///
/// An item is left out only for what its own data causes; a failure of memory
/// (MemoryError, std::bad_alloc) or of the interpreter (a KeyboardInterrupt)
/// is raised whether a handler is given or not.
using SkippedItemHandler = std::function<void(const std::string& item, const std::string& reason)>;

/// Whether @p error is text from the library that is not valid UTF-8
/// (UnicodeDecodeError): the item's own fault, not the interpreter's.
inline bool is_undecodable_text(const pybind11::error_already_set& error) {
    return error.matches(PyExc_UnicodeDecodeError);
}

}  // namespace pelmora
