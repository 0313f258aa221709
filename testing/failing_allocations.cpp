#include "testing/failing_allocations.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr size_t NOT_ARMED = std::numeric_limits<size_t>::max();

// Constant-initialised, so that reading them needs no thread-local set-up,
// which could allocate itself.
thread_local size_t fail_from_bytes = NOT_ARMED;
thread_local bool fail_once = false;
thread_local uint64_t failed_allocations = 0;

void* allocate(size_t size) noexcept {
    if (size >= fail_from_bytes) {
        ++failed_allocations;
        if (fail_once) {
            fail_from_bytes = NOT_ARMED;
        }
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(size_t size) {
    if (void* memory = allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace testkit {

FailingAllocations::FailingAllocations(size_t min_bytes, bool once) {
    failed_allocations = 0;
    fail_once = once;
    fail_from_bytes = min_bytes;
}

FailingAllocations::~FailingAllocations() {
    fail_from_bytes = NOT_ARMED;
}

uint64_t FailingAllocations::failures() const {
    return failed_allocations;
}

}  // namespace testkit

// Every form that allocates or frees without an alignment of its own, so that
// what one form allocates another may free (sanitizers check that pairing).
void* operator new(size_t size) {
    return allocate_or_throw(size);
}

void* operator new[](size_t size) {
    return allocate_or_throw(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, size_t) noexcept {
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
