#pragma once

/// @file
/// The module's test functions: each runs one conversion on fixed input, so
/// that Python tests can check the conversions without a server.

#include <pybind11/pybind11.h>

namespace pelmora {

/// Adds test_metadata_to_dict, test_datasets_to_dict, test_dict_to_readholder,
/// test_readholder_to_dict, test_str_list_concat and
/// test_config_details_to_dict to @p module, in that order.
void add_test_functions(pybind11::module_& module);

}  // namespace pelmora
