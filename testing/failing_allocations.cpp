/*
 * Replaces the global operator new and delete with malloc and free wrappers that fail on request,
 * but only on a thread that has armed them. Thread-local switches chosen by arm select size mode,
 * where each request of at least fail_from_bytes fails, or count mode, where
 * allocations_to_succeed requests pass before the failures start. fails() decides each request;
 * allocate() counts failures and disarms itself after the first one when fail_once is set. In
 * count mode a failure can be skipped while libzmq's code is on the stack, which is found once
 * with dl_iterate_phdr and checked by unwinding. FailingAllocations arms in its constructor and
 * disarms in its destructor.
 */
#include "testing/failing_allocations.h"

#include <link.h>
#include <unwind.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Size mode tests size >= fail_from_bytes, so this maximum leaves ordinary requests unaffected.
constexpr size_t NOT_ARMED = std::numeric_limits<size_t>::max();

// Constant-initialised, so that reading them needs no thread-local set-up,
// which could allocate itself.
thread_local size_t fail_from_bytes = NOT_ARMED;
// Allocations of any size still to succeed before they fail, when counting.
thread_local bool counting = false;
thread_local uint64_t allocations_to_succeed = 0;
thread_local bool fail_once = false;
thread_local bool fail_inside_libzmq = true;
// Reset by each arm, so failures() counts only the current arming.
thread_local uint64_t failed_allocations = 0;

void disarm() {
    fail_from_bytes = NOT_ARMED;
    counting = false;
}

// Each arming overwrites all the switches, so any earlier arming on the thread ends here.
void arm(size_t min_bytes, bool by_count, uint64_t count, bool once, bool inside_libzmq_too = true) {
    failed_allocations = 0;
    fail_inside_libzmq = inside_libzmq_too;
    fail_once = once;
    fail_from_bytes = min_bytes;
    counting = by_count;
    allocations_to_succeed = count;
}

// The addresses of libzmq's code, found once; empty when it is not loaded.
struct CodeRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

int find_libzmq(dl_phdr_info* info, size_t, void* data) {
    // Returning 0 moves dl_iterate_phdr on to the next loaded object, and the 1 below stops it at
    // the first libzmq found.
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libzmq.so") == nullptr) {
        return 0;
    }
    auto& range = *static_cast<CodeRange*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            range.begin = info->dlpi_addr + segment.p_vaddr;
            range.end = range.begin + segment.p_memsz;
        }
    }
    return 1;
}

_Unwind_Reason_Code stop_in_libzmq(_Unwind_Context* context, void* data) {
    // Set up once per process. When libzmq is not loaded the range stays 0 to 0, and no address
    // falls in it.
    static const CodeRange libzmq = [] {
        CodeRange range;
        dl_iterate_phdr(find_libzmq, &range);
        return range;
    }();
    const uintptr_t address = _Unwind_GetIP(context);
    if (address >= libzmq.begin && address < libzmq.end) {
        *static_cast<bool*>(data) = true;
        // Stops unwinding at the first libzmq frame, since one frame is enough.
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

// Whether libzmq's code is on the calling thread's stack.
bool inside_libzmq() {
    bool inside = false;
    _Unwind_Backtrace(stop_in_libzmq, &inside);
    return inside;
}

bool fails(size_t size) {
    if (counting) {
        // Count mode: with count 2, the first two requests succeed and the third fails, whatever
        // the sizes.
        if (allocations_to_succeed > 0) {
            --allocations_to_succeed;
            return false;
        }
        // The unwind runs only when libzmq's own allocations are spared. A request spared this way
        // succeeds without using up the count.
        return fail_inside_libzmq || !inside_libzmq();
    }
    return size >= fail_from_bytes;
}

void* allocate(size_t size) noexcept {
    if (fails(size)) {
        ++failed_allocations;
        if (fail_once) {
            disarm();
        }
        return nullptr;
    }
    // malloc(0) may return null, so a request for 0 bytes asks for 1, leaving null to mean only a
    // deliberate failure.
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
    arm(min_bytes, false, 0, once);
}

FailingAllocations::FailingAllocations(AfterAllocations after, bool once) {
    // Count mode leaves the size threshold at NOT_ARMED, so size never decides.
    arm(NOT_ARMED, true, after.count, once, after.inside_libzmq_too);
}

FailingAllocations::~FailingAllocations() {
    disarm();
}

uint64_t FailingAllocations::failures() const {
    return failed_allocations;
}

// No object holds this arming, so nothing disarms it except a failure with @p once or a later
// arming on the same thread.
void FailingAllocations::arm_this_thread(AfterAllocations after, bool once) {
    arm(NOT_ARMED, true, after.count, once, after.inside_libzmq_too);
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

// The nothrow forms share the same failure rule but return null instead of throwing.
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

// The sized forms ignore the size, because free needs only the pointer.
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
