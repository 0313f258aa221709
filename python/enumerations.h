#pragma once

/// @file
/// The enumerations nested in the class `Trellan`.

#include <pybind11/pybind11.h>

namespace pelmora {

/// Defines `status`, `result`, `pass_read_result` and `read_priority` in
/// @p scope, in that order, and copies each one's members into @p scope right
/// after defining it (so `Trellan.success` is `Trellan.result.success`).
///
/// They are plain enumerations: no arithmetic and no implicit conversion to
/// int, so a member equals only a member of its own enumeration with the same
/// value.
void add_enumerations(pybind11::handle scope);

}  // namespace pelmora
