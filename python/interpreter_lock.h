#pragma once

/// @file
/// The interpreter lock around the library's calls: released while a call
/// waits, taken by the interruption check the call asks meanwhile.
///
/// Once the interpreter has begun to shut down, Python ends a thread that
/// takes its lock (a daemon thread whose call returns, or asks the check,
/// during the exit) by unwinding it. That unwinding cannot pass a destructor,
/// would run the call's destructors of Python objects without the lock, and
/// must not run through the library. Both ways of taking the lock here catch
/// it, and the thread waits for the process to end instead, holding what it
/// holds.

#include <pybind11/pybind11.h>

namespace pelmora {

/// Releases the interpreter lock for its scope and takes it back at the end,
/// as pybind11::gil_scoped_release does, but for a thread that the interpreter
/// ends.
class UnlockedInterpreter {
public:
    UnlockedInterpreter() noexcept;
    ~UnlockedInterpreter();
    UnlockedInterpreter(const UnlockedInterpreter&) = delete;
    UnlockedInterpreter& operator=(const UnlockedInterpreter&) = delete;

private:
    PyThreadState* m_thread_state;
};

/// The library's interruption check, asked by its waiting calls on the
/// calling thread, with the interpreter lock released: stop once a Python
/// exception is pending there, or a signal handler raises one (as Ctrl-C's
/// does). Python runs signal handlers on the main thread only, so only that
/// thread is interrupted. While the interpreter shuts down it says go on
/// without taking the lock: a daemon thread's call waits on untouched, as it
/// would without a check, until the process exits.
bool python_wants_to_stop();

}  // namespace pelmora
