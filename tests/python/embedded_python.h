#pragma once

// The interpreter the conversion tests run in: one per test executable,
// started before the first test, with the module's record type and
// enumerations registered.

#include <pybind11/embed.h>

namespace pelmora_test {

/// The value of the Python `expression`, evaluated with `locals` added to the
/// globals (numpy is available as np).
pybind11::object python_eval(const char* expression, pybind11::dict locals = pybind11::dict());

}  // namespace pelmora_test
