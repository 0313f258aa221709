#include "python/interpreter_lock.h"

#include <unistd.h>

#include <cxxabi.h>

namespace py = pybind11;

namespace pelmora {

namespace {

bool interpreter_is_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

[[noreturn]] void wait_for_the_process_to_end() {
    for (;;) {
        pause();
    }
}

}  // namespace

UnlockedInterpreter::UnlockedInterpreter() noexcept : m_thread_state(PyEval_SaveThread()) {}

// The unwinding that ends a thread carries no exception object, so catching it
// binds a reference that the undefined-behaviour sanitizer reports; nothing
// reads that reference.
__attribute__((no_sanitize("undefined"))) UnlockedInterpreter::~UnlockedInterpreter() {
    try {
        PyEval_RestoreThread(m_thread_state);
    } catch (abi::__forced_unwind&) {
        wait_for_the_process_to_end();
    }
}

// The check above keeps the lock untaken once shutting down has begun; the
// catch is for a shutdown that begins while the lock is being taken.
__attribute__((no_sanitize("undefined"))) bool python_wants_to_stop() {
    if (interpreter_is_finalizing()) {
        return false;
    }
    try {
        py::gil_scoped_acquire locked;
        return PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0;
    } catch (abi::__forced_unwind&) {
        wait_for_the_process_to_end();
    }
}

}  // namespace pelmora
