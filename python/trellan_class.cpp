/*
 * Registers the Python class Trellan around TrellanPy. Its enumerations are added first, then the
 * instance methods, then the static server queries. Every instance method except __init__ goes
 * through checked. That wrapper first makes initialised confirm that __init__ registered the
 * object, then calls the member function. An object made by __new__ alone therefore raises
 * TypeError instead of using raw memory. The static methods are free functions that need no
 * instance, so they are not wrapped.
 */
#include "python/trellan_class.h"

#include <utility>

#include "python/docstrings.h"
#include "python/enumerations.h"
#include "python/server_queries.h"
#include "python/thread_preparation.h"
#include "python/trellan_py.h"

namespace py = pybind11;
using apps::TrellanPy;

namespace pelmora {

namespace {

// An object made by Trellan.__new__ without __init__ holds no TrellanPy: the
// binding hands its methods raw memory in its place, which must not be used.
// Only an object that __init__ completed is registered with the binding.
template <typename Self>
Self& initialised(Self* self) {
    // This is looked up once, on the first call, with thread-safe static initialisation.
    // get_object_handle finds the Python object registered for this C++ pointer under TrellanPy's
    // type, so a null handle means __init__ never completed for it.
    static const py::detail::type_info* const type = py::detail::get_type_info(typeid(TrellanPy));
    if (!py::detail::get_object_handle(self, type)) {
        throw py::type_error("Trellan.__init__() must be called before any other method");
    }
    return *self;
}

// Turns a pointer to a non-const member function into a lambda taking self plus the method's own
// parameter types. pybind11 therefore sees the same Python signature, and the py::arg names and
// defaults given at each def still apply. With set_params(const py::dict&), Args is const
// py::dict&, so the dict is passed by reference, not copied.
template <typename Return, typename... Args>
auto checked(Return (TrellanPy::*method)(Args...)) {
    return [method](TrellanPy* self, Args... args) { return (initialised(self).*method)(std::forward<Args>(args)...); };
}

// A pointer to a const member function does not match the overload above, so get_status,
// get_error_message, get_internal_state and repr come here. Self is deduced as const TrellanPy.
template <typename Return, typename... Args>
auto checked(Return (TrellanPy::*method)(Args...) const) {
    return [method](const TrellanPy* self, Args... args) {
        return (initialised(self).*method)(std::forward<Args>(args)...);
    };
}

// Every def prepares the calling thread (thread_preparation.h).
void add_methods(py::class_<TrellanPy>& trellan) {
    // __init__ is not wrapped in checked, because completing it is what registers the object;
    // num_threads defaults to 1. The chain returns the same class_ each time, so every def adds to
    // trellan.
    trellan.def(py::init<const std::string&, const std::string&, int>(), py::arg("address"), py::arg("config"),
                py::arg("num_threads") = 1, prepares_thread(), docstrings::init)
            .def("set_params", checked(&TrellanPy::set_params), py::arg("params"), prepares_thread(),
                 docstrings::set_params)
            .def("get_status", checked(&TrellanPy::get_status), prepares_thread(), docstrings::get_status)
            .def("get_error_message", checked(&TrellanPy::get_error_message), prepares_thread(),
                 docstrings::get_error_message)
            .def("get_internal_state", checked(&TrellanPy::get_internal_state), prepares_thread(),
                 docstrings::get_internal_state)
            .def("connect", checked(&TrellanPy::connect), prepares_thread(), docstrings::connect)
            .def("pass_read", checked(&TrellanPy::pass_read), py::arg("read"), py::arg("wait_duration_ms") = 0,
                 prepares_thread(), docstrings::pass_read)
            .def("pass_reads", checked(&TrellanPy::pass_reads), py::arg("reads"), py::arg("wait_duration_ms") = 0,
                 prepares_thread(), docstrings::pass_read)
            .def("get_completed_reads", checked(&TrellanPy::get_completed_reads), prepares_thread(),
                 docstrings::get_completed_reads)
            .def("finish", checked(&TrellanPy::finish), py::arg("timeout") = 0, prepares_thread(), docstrings::finish)
            .def("disconnect", checked(&TrellanPy::disconnect), prepares_thread(), docstrings::disconnect)
            .def("get_basecalling_config", checked(&TrellanPy::get_basecalling_config), prepares_thread(),
                 docstrings::get_basecalling_config)
            .def("get_alignment_sam_header", checked(&TrellanPy::get_alignment_sam_header), prepares_thread(),
                 docstrings::get_alignment_sam_header)
            .def("__repr__", checked(&TrellanPy::repr), prepares_thread());
    // Positional only: the query arguments have no keyword names.
    trellan.def_static("get_barcode_kits", &get_barcode_kits, prepares_thread(), docstrings::get_barcode_kits)
            .def_static("get_server_stats", &get_server_stats, prepares_thread(), docstrings::get_server_stats)
            .def_static("get_server_information", &get_server_information, prepares_thread(),
                        docstrings::get_server_information)
            .def_static("get_server_internal_state", &get_server_internal_state, prepares_thread(),
                        docstrings::get_server_internal_state)
            .def_static("get_software_version", &get_software_version, prepares_thread(),
                        docstrings::get_software_version)
            .def_static("get_protocol_version", &get_protocol_version, prepares_thread(),
                        docstrings::get_protocol_version);
}

}  // namespace

// Binds TrellanPy under the Python name "Trellan" in @p module; the enumerations and methods are
// then added to this class object.
void add_trellan_class(py::module_& module) {
    py::class_<TrellanPy> trellan(module, "Trellan");
    // Before the methods: a signature names the Python type of a result only
    // when that type is registered by then (else it shows the C++ name).
    add_enumerations(trellan);
    add_methods(trellan);
}

}  // namespace pelmora
