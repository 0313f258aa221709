// The entry point of the pelmora extension module. PYBIND11_MODULE refuses an
// interpreter of another version than the one the module was built for, and
// turns a failure of the registrations into ImportError.

#include <string>

#include <pybind11/pybind11.h>

#include "apps/trellan_version.h"
#include "common/thread_storage.h"
#include "python/align_results.h"
#include "python/test_functions.h"
#include "python/trellan_class.h"

PYBIND11_MODULE(pelmora, module) {
    // The importing thread (the main thread, usually): the C++ runtime reads
    // its thread-local storage at exit, whether or not it calls the module.
    common::prepare_thread_storage();
    // The first use of numpy: imports it, so without numpy the import fails here.
    apps::register_align_results_dtype();
    pelmora::add_trellan_class(module);
    pelmora::add_test_functions(module);
    // The version of the sources the module was built from, as pip reports it.
    module.attr("__version__") = std::to_string(TRELLAN_VERSION_MAJOR) + "." + std::to_string(TRELLAN_VERSION_MINOR) +
                                 "." + std::to_string(TRELLAN_VERSION_PATCH);
}
