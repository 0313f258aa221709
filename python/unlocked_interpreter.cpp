#include "python/unlocked_interpreter.h"

#include <unistd.h>

#include <cxxabi.h>

namespace pelmora {

UnlockedInterpreter::UnlockedInterpreter() noexcept : m_thread_state(PyEval_SaveThread()) {}

// The unwinding that ends a thread carries no exception object, so catching it
// binds a reference that the undefined-behaviour sanitizer reports; nothing
// reads that reference.
__attribute__((no_sanitize("undefined"))) UnlockedInterpreter::~UnlockedInterpreter() {
    try {
        PyEval_RestoreThread(m_thread_state);
    } catch (abi::__forced_unwind&) {
        for (;;) {
            pause();
        }
    }
}

}  // namespace pelmora
