#pragma once

/// @file
/// The call guard of every function and method the module defines (the
/// enumerations' operators, which pybind11 makes, have none): a caller's
/// thread makes its copy of the C++ runtime's thread-local storage on its
/// first call, while there is memory for it, so that a std::bad_alloc the
/// thread meets later becomes MemoryError instead of ending the process
/// (common/thread_storage.h says why it would).

#include <pybind11/pybind11.h>

#include "common/thread_storage.h"

namespace pelmora {

struct ThreadStoragePrepared {
    ThreadStoragePrepared() noexcept { common::prepare_thread_storage(); }
};

/// Given to every def of the module; the guard runs once the arguments are
/// converted, before the function.
using prepares_thread = pybind11::call_guard<ThreadStoragePrepared>;

}  // namespace pelmora
