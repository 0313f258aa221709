#pragma once

/// @file
/// The scope in which a call lets other Python threads run while it waits.

#include <pybind11/pybind11.h>

namespace pelmora {

/**
 * Releases the interpreter lock for its scope and takes it back at the end,
 * as pybind11::gil_scoped_release does, but for a thread that the interpreter
 * ends as it takes the lock back. Once the interpreter has begun to shut down,
 * Python ends such a thread (a daemon thread whose call returns during the
 * exit) by unwinding it, which cannot pass a destructor and would run the
 * call's destructors of Python objects without the lock: the thread waits for
 * the process to end instead, holding what it holds.
 */
class UnlockedInterpreter {
public:
    UnlockedInterpreter() noexcept;
    ~UnlockedInterpreter();
    UnlockedInterpreter(const UnlockedInterpreter&) = delete;
    UnlockedInterpreter& operator=(const UnlockedInterpreter&) = delete;

private:
    PyThreadState* m_thread_state;
};

}  // namespace pelmora
