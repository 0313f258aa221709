#pragma once

// The interpreter's memory running out on purpose, as the test kit's operator
// new does for C++: hooks around its own allocators fail the allocations of
// the thread that armed them.

#include <cstdint>

namespace pelmora_test {

/**
 * While alive, allocations of the interpreter's memory and object domains
 * (PyMem_Malloc, PyObject_Malloc and their calloc and realloc) on the
 * constructing thread are counted: the first @p succeeding succeed, those
 * after fail (return null, which the interpreter raises as MemoryError); only
 * the first failing one with @p once. Other threads allocate as usual. One
 * at a time; construct and destroy it with the interpreter lock held.
 */
class FailingPythonAllocations {
public:
    FailingPythonAllocations(uint64_t succeeding, bool once);
    ~FailingPythonAllocations();
    FailingPythonAllocations(const FailingPythonAllocations&) = delete;
    FailingPythonAllocations& operator=(const FailingPythonAllocations&) = delete;

    /// How many allocations have failed so far.
    uint64_t failures() const;
};

}  // namespace pelmora_test
