#pragma once

/// @file
/// A read's data sets as numpy arrays and strings.

#include <stdexcept>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "python/skipped_items.h"
#include "vorn/data_wrappers/data_set.h"

namespace pelmora {

/// A data set whose element size or shape disagrees with its type, so that
/// it cannot be shown as an array (RuntimeError in Python).
class DataSetMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A new dictionary of the data sets with ids 0 to 5, in ascending id, under
/// "raw_data", "sequence", "qstring", "movement", "base_mod_probs" and
/// "align_results"; data sets of other ids are left out. Owned strings become
/// `str` (strictly decoded UTF-8), every other data set `dataset_to_array`.
///
/// Runs with the interpreter lock held.
/// @param on_skip when given, a data set that cannot be converted (a
///        DataSetMismatch, an owned string that is not valid UTF-8) is left
///        out and reported to it; otherwise the error is raised.
/// @throws the errors of `dataset_to_array`, and pybind11::error_already_set
///         (UnicodeDecodeError) for an owned string that is not valid UTF-8.
pybind11::dict datasets_to_dict(const DatasetMap& datasets, const SkippedItemHandler& on_skip = {});

/// A new C-contiguous array holding a copy of the data set's elements:
/// numeric codes 0 to 9 as the matching dtype, of shape (rows, cols) for a
/// two-dimensional data set and (count,) otherwise; a table whose first field
/// is "Genome" as an `apps::AlignResults` record array of shape (count,);
/// anything else as an empty float64 array of shape (0,).
///
/// Runs with the interpreter lock held.
/// @throws DataSetMismatch "Python data type size (<itemsize>) for DataType
///         <code> does not match input data size (<element size>)".
/// @throws DataSetMismatch "Data set shape (<rows> x <cols>) does not match
///         its element count (<count>)" for a two-dimensional data set whose
///         count is not rows × cols; nothing is copied.
pybind11::array dataset_to_array(const vorn::data_wrappers::v2::DataSetData& data_set);

}  // namespace pelmora
