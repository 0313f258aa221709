#pragma once

/// @file
/// Metadata of any kind (a read's, a data set's, the basecalling
/// configuration) as a Python dictionary.

#include <pybind11/pybind11.h>

#include "python/skipped_items.h"
#include "vorn/data_wrappers/metadata.h"

namespace pelmora {

/// A new dictionary with one entry per key, in key order: bool as `bool`,
/// the integer types as `int`, float and double as `float`, strings as `str`.
///
/// Runs with the interpreter lock held.
/// @param on_skip when given, a key or string value that is not valid UTF-8
///        is left out and reported to it; otherwise the error is raised.
/// @throws pybind11::error_already_set (UnicodeDecodeError) for a string that
///         is not valid UTF-8.
pybind11::dict metadata_to_dict(const vorn::data_wrappers::v2::Metadata& metadata,
                                const SkippedItemHandler& on_skip = {});

}  // namespace pelmora
