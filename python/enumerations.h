#pragma once

/// @file
/// The enumerations nested in the class `Trellan`.

#include <pybind11/pybind11.h>

#include "apps/read.h"

namespace pelmora {

/// Defines `status`, `result`, `pass_read_result` and `read_priority` in
/// @p scope, in that order, and copies each one's members into @p scope right
/// after defining it (so `Trellan.success` is `Trellan.result.success`).
///
/// They are plain enumerations: no arithmetic and no implicit conversion to
/// int, so a member equals only a member of its own enumeration with the same
/// value.
void add_enumerations(pybind11::handle scope);

/// The registered member of `read_priority` for @p priority (a new instance
/// only for a value that has none): pybind11 makes an instance without
/// checking that the interpreter had memory for it, so where memory runs out
/// a cast crashes instead of raising MemoryError.
pybind11::object priority_member(apps::Read::Priority priority);

}  // namespace pelmora
