#pragma once

/**
 * @file thread_storage.h
 * @brief Makes a thread's copy of the C++ runtime's thread-local storage
 *        before the thread needs it.
 *
 * A process that loads the C++ runtime after it has started (an interpreter
 * that imports the Python module) makes each thread's copy of the runtime's
 * thread-local storage (the state of the exceptions in flight) when that
 * thread first throws, and glibc ends the process ("cannot allocate memory
 * for thread-local data") when it cannot allocate that copy: the thread's
 * first std::bad_alloc would end the process instead of being thrown.
 *
 * The library's own thread_locals need nothing: each is declared with the
 * initial-exec model, which puts it in the static thread-local block that
 * every thread gets when it starts. (Not for the whole library: code that
 * refers to the runtime's own thread_locals under that model would force
 * them into the static block too, which fails once a thread has used them.)
 */

namespace common {

/**
 * Makes the calling thread's copy of the C++ runtime's thread-local storage
 * if it has none yet; once it has, only a look-up. Called first by every
 * thread the library starts, and on entry to every call of the Python module.
 * Should memory already be gone, the process ends here, as it would have at
 * the thread's first exception.
 */
void prepare_thread_storage() noexcept;

}  // namespace common
