/*
 * Puts hooks in front of the interpreter's memory and object allocators so that allocations on one
 * thread fail on cue. The constructor installs them the first time, keeping each domain's previous
 * allocator, then arms thread-local counters; every hooked malloc, calloc and realloc asks
 * fails(), which passes the first succeeding calls through, then returns null, disarming after one
 * failure when once is set. free always passes through. The destructor only disarms.
 */
#include "tests/python/failing_python_allocations.h"

#include <cstddef>

#include <Python.h>

namespace pelmora_test {

namespace {

// The allocators the hooks stand in front of, one per domain, and whether the
// hooks are in place.
PyMemAllocatorEx memory_domain{};
PyMemAllocatorEx object_domain{};
bool hooked = false;

thread_local bool armed = false;
thread_local uint64_t to_succeed = 0;
thread_local bool fail_once = false;
thread_local uint64_t failed = 0;

bool fails() {
    if (!armed) {
        return false;
    }
    if (to_succeed > 0) {
        --to_succeed;
        return false;
    }
    ++failed;
    armed = !fail_once;
    return true;
}

PyMemAllocatorEx& next_of(void* context) {
    return *static_cast<PyMemAllocatorEx*>(context);
}

void* hooked_malloc(void* context, size_t size) {
    return fails() ? nullptr : next_of(context).malloc(next_of(context).ctx, size);
}

void* hooked_calloc(void* context, size_t count, size_t size) {
    return fails() ? nullptr : next_of(context).calloc(next_of(context).ctx, count, size);
}

void* hooked_realloc(void* context, void* memory, size_t size) {
    return fails() ? nullptr : next_of(context).realloc(next_of(context).ctx, memory, size);
}

void hooked_free(void* context, void* memory) {
    next_of(context).free(next_of(context).ctx, memory);
}

void hook(PyMemAllocatorDomain domain, PyMemAllocatorEx& next) {
    PyMem_GetAllocator(domain, &next);
    // The saved allocator is the hooks' context, which next_of casts back to reach the original
    // functions.
    PyMemAllocatorEx hooks{&next, hooked_malloc, hooked_calloc, hooked_realloc, hooked_free};
    PyMem_SetAllocator(domain, &hooks);
}

}  // namespace

FailingPythonAllocations::FailingPythonAllocations(uint64_t succeeding, bool once) {
    // Installed once, for the rest of the process: they pass every call on
    // while disarmed.
    if (!hooked) {
        hook(PYMEM_DOMAIN_MEM, memory_domain);
        hook(PYMEM_DOMAIN_OBJ, object_domain);
        hooked = true;
    }
    to_succeed = succeeding;
    fail_once = once;
    failed = 0;
    armed = true;
}

FailingPythonAllocations::~FailingPythonAllocations() {
    armed = false;
}

uint64_t FailingPythonAllocations::failures() const {
    return failed;
}

}  // namespace pelmora_test
