#pragma once

/// @file
/// The Python class `Trellan`: its methods, static methods and the four
/// enumerations nested in it.

#include <pybind11/pybind11.h>

namespace pelmora {

/// Defines `Trellan` in @p module: the enumerations `status`, `result`,
/// `pass_read_result` and `read_priority`, each member also reachable as a
/// class attribute (`Trellan.success`), then the methods and static methods,
/// whose signatures name those enumerations (`-> pelmora.Trellan.result`).
void add_trellan_class(pybind11::module_& module);

}  // namespace pelmora
