#include "testing/failing_thread_starts.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace {

thread_local bool armed = false;
thread_local uint64_t starts_allowed = 0;
thread_local uint64_t failed_starts = 0;

using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The definition this one stands in front of: the C library's, or a
// sanitizer's, which calls the C library's in turn.
ThreadStart next_thread_start() {
    static const auto next = reinterpret_cast<ThreadStart>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

}  // namespace

namespace testkit {

FailingThreadStarts::FailingThreadStarts(uint64_t allowed) {
    failed_starts = 0;
    starts_allowed = allowed;
    armed = true;
}

FailingThreadStarts::~FailingThreadStarts() {
    armed = false;
}

uint64_t FailingThreadStarts::failures() const {
    return failed_starts;
}

}  // namespace testkit

// Visible, against the project's hidden default, so that the C++ runtime's
// thread starts find it first.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attributes,
                                                                     void* (*start)(void*), void* argument) {
    if (armed) {
        if (starts_allowed == 0) {
            ++failed_starts;
            return EAGAIN;
        }
        --starts_allowed;
    }
    return next_thread_start()(thread, attributes, start, argument);
}
